// gemmora tags: a PDF of tags, one for each piece in the stock's order (an item of Quantity 3
// gets three), or one for each code named, in the order named. The stock is read whole first and
// every code named found in it before anything is written; the PDF is then written whole or not
// at all, where export writes its CSV.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/commands/code_lines.h"
#include "app/commands/commands.h"
#include "app/commands/file_output.h"
#include "app/commands/tag_drawing.h"
#include "app/commands/wording.h"
#include "console/cp437.h"
#include "stock/code_table.h"
#include "stock/stock_state.h"

namespace gemmora::commands {

namespace {

// A bound on one run, far above a shop's whole stock: a Quantity mistyped as 2000000000 asks
// for a PDF no printer takes, which is refused before anything is written.
constexpr std::int64_t kMostTags = 100'000;
constexpr std::size_t kShownProblems = 20;
constexpr std::size_t kWriteBytes = std::size_t{1} << 20;

// The tags to print: each record once, and the order of their tags.
struct Tags {
  std::vector<stock::staff> records;
  std::vector<std::uint32_t> order;  // indices into `records`
};

int fail(const Output& io, const std::string& what, const stock::IoStatus& why) {
  tell(io, what + ": " + why.describe() + "; nothing written");
  return 1;
}

int refuse(const Output& io, const std::string& why) {
  tell(io, why + "; nothing written");
  return 1;
}

// The codes a file names, one a line; false, each bad line told, when a line is not a code.
bool read_codes_file(const Shop& shop, const std::string& file, const Output& io,
                     std::vector<std::int32_t>& codes, stock::IoStatus& read) {
  stock::File opened;
  if (read = open_named_file(shop.files, file, opened); !read.ok()) return false;
  std::size_t bad = 0;
  CodeLines lines([&](const CodeLine& line) {
    if (line.code) {
      if (static_cast<std::int64_t>(codes.size()) <= kMostTags) codes.push_back(*line.code);
      return;
    }
    if (++bad <= kShownProblems) {
      tell(io, file + ":" + std::to_string(line.number), "not an item code: " + quoted_line(line));
    }
  });
  read = read_to_end(shop.files, opened.fd(), [&](std::string_view bytes) { lines.feed(bytes); });
  lines.finish();
  if (bad > kShownProblems) {
    tell(io, "and " + counted(bad - kShownProblems, "more line") + " that are not item codes");
  }
  return read.ok() && bad == 0;
}

// One tag for each piece: each record of a positive Quantity, that many times.
stock::IoStatus tags_for_every_piece(stock::StockState& st, const stock::OpenStock& stock_file,
                                     Tags& tags, std::int64_t& pieces) {
  pieces = 0;
  stock::scan_records(st, stock_file, [&](const stock::staff& record) {
    if (record.Quantity <= 0) return;
    pieces += record.Quantity;
    if (pieces > kMostTags) return;
    tags.records.push_back(record);
    tags.order.insert(tags.order.end(), static_cast<std::size_t>(record.Quantity),
                      static_cast<std::uint32_t>(tags.records.size() - 1));
  });
  return stock_file.scanned();
}

// One tag for each code named, the first record of the code; the codes not in the stock are
// left in `missing`, in the order named, each once.
stock::IoStatus tags_for_codes(stock::StockState& st, const stock::OpenStock& stock_file,
                               const std::vector<std::int32_t>& codes, Tags& tags,
                               std::vector<std::int32_t>& missing) {
  // Each code named, with 1 + the index of its record once the scan meets it (0 before). A
  // record's code is looked up in a table, not searched for: the stock may hold millions.
  constexpr std::uint32_t kToldMissing = UINT32_MAX;
  stock::CodeTable<std::uint32_t> named(codes.size() * 4);
  for (const std::int32_t code : codes) named.insert(code);
  stock::scan_records(st, stock_file, [&](const stock::staff& record) {
    std::uint32_t* const met = named.find(record.id);
    if (met == nullptr || *met != 0) return;  // not named, or met before
    tags.records.push_back(record);
    *met = static_cast<std::uint32_t>(tags.records.size());
  });
  if (stock::IoStatus scanned = stock_file.scanned(); !scanned.ok()) return scanned;
  for (const std::int32_t code : codes) {
    std::uint32_t& met = *named.find(code);
    if (met == 0) {
      missing.push_back(code);
      met = kToldMissing;
    } else if (met != kToldMissing) {
      tags.order.push_back(met - 1);
    }
  }
  return {};
}

int tell_missing(const Output& io, const std::vector<std::int32_t>& missing) {
  for (std::size_t i = 0; i < missing.size() && i < kShownProblems; ++i) {
    tell(io, "code " + std::to_string(missing[i]) + " is not in the stock");
  }
  if (missing.size() > kShownProblems) {
    tell(io, "and " + counted(missing.size() - kShownProblems, "more code") + " not in the stock");
  }
  return refuse(io, counted(missing.size(), "code") + " named not in the stock");
}

// The PDF of the tags into the destination, buffered into large writes.
stock::IoStatus write_pdf(const TagsModuleTable& drawing, const TagLayout& layout, const Tags& tags,
                          CsvDestination& sink) {
  std::string pending;
  const std::unique_ptr<TagDrawing> sheet =
      drawing.begin(layout, [&](std::string_view bytes) -> stock::IoStatus {
        pending += bytes;
        if (pending.size() < kWriteBytes) return {};
        stock::IoStatus written = sink.write(pending);
        pending.clear();
        return written;
      });
  for (const std::uint32_t index : tags.order) {
    if (stock::IoStatus drawn = sheet->add(tags.records[index]); !drawn.ok()) return drawn;
  }
  if (stock::IoStatus finished = sheet->finish(); !finished.ok()) return finished;
  if (stock::IoStatus written = sink.write(pending); !written.ok()) return written;
  return sink.finish();
}

long pages_of(const TagLayout& layout, std::size_t tags) {
  const auto per_page = static_cast<std::size_t>(layout.columns * layout.rows);
  return static_cast<long>((tags + per_page - 1) / per_page);
}

}  // namespace

int print_tags(const Shop& shop, const TagsAsked& asked, const Output& io) {
  const std::optional<TagLayout> layout =
      tag_layout_named(asked.layout.empty() ? kDefaultTagLayout : asked.layout);
  if (!layout) {
    tell(io, "no layout '" + asked.layout + "'; the layouts: " + tag_layout_names());
    return 2;
  }
  std::vector<std::int32_t> codes = asked.codes;
  if (!asked.codes_file.empty()) {
    stock::IoStatus read;
    if (!read_codes_file(shop, asked.codes_file, io, codes, read)) {
      return read.ok() ? refuse(io, asked.codes_file + " holds lines that are not item codes")
                       : fail(io, "cannot read " + asked.codes_file, read);
    }
    if (codes.empty()) return refuse(io, asked.codes_file + " names no item code");
  }
  if (static_cast<std::int64_t>(codes.size()) > kMostTags) {
    return refuse(io, "more than " + std::to_string(kMostTags) + " codes named");
  }
  const bool to_standard_output = asked.output == kStandardOutput;
  if (to_standard_output && io.out_fd >= 0 && ::isatty(io.out_fd)) {
    return refuse(io, "a PDF is no text for a terminal: name its file with -o FILE.pdf");
  }
  if (!to_standard_output) {
    if (const auto own = shop_file_at(shop.files, shop.folder, asked.output)) {
      return refuse(io, *own + " is the shop's own file; the PDF goes elsewhere");
    }
  }

  stock::StockState st(shop.engine);
  Tags tags;
  {
    const stock::OpenStock stock_file(st, stock::OpenMode::read);
    if (!stock_file.is_open())
      return fail(io, "cannot read " + shop.engine.name(), stock_file.opened());
    std::vector<std::int32_t> missing;
    std::int64_t pieces = 0;
    const stock::IoStatus read = codes.empty()
                                     ? tags_for_every_piece(st, stock_file, tags, pieces)
                                     : tags_for_codes(st, stock_file, codes, tags, missing);
    if (!read.ok()) return fail(io, shop.engine.name() + " cannot be read to its end", read);
    if (!missing.empty()) return tell_missing(io, missing);
    if (pieces > kMostTags) {
      return refuse(io, "the stock holds " + std::to_string(pieces) + " pieces, more than " +
                            std::to_string(kMostTags) + " tags in one run; name the codes");
    }
  }
  if (tags.order.empty()) return refuse(io, "the stock holds no piece to tag");

  const TagsModuleTable* drawing = nullptr;
  if (stock::IoStatus loaded =
          stock::load_module_table(stock::module_path(kTagsModuleFile), kTagsModule, drawing);
      !loaded.ok()) {
    tell(io, loaded.describe());
    return 2;
  }
  CsvDestination sink(shop.files, asked.output, io.out_fd, "PDF");
  if (stock::IoStatus opened = sink.open(); !opened.ok()) {
    return fail(io, "cannot write " + asked.output, opened);
  }
  if (stock::IoStatus written = write_pdf(*drawing, *layout, tags, sink); !written.ok()) {
    return fail(io, "cannot write " + asked.output, written);
  }
  if (!to_standard_output) {
    std::fprintf(
        io.out, "%s on %s: %s\n", counted(tags.order.size(), "tag").c_str(),
        counted(static_cast<std::size_t>(pages_of(*layout, tags.order.size())), "page").c_str(),
        console::printable(asked.output).c_str());
  }
  return 0;
}

}  // namespace gemmora::commands
