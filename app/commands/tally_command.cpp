// gemmora tally: the stock counted by its scanned tags. One view of the stock is taken first (on
// the database, one snapshot), then the scans are read, one code a line, and set against it:
// the items with fewer scans than their Quantity, those with more, the codes the stock does not
// hold, and the totals. Nothing is changed. Standard input that is a terminal is read as the
// scans come, with a running count on one line.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "app/commands/code_lines.h"
#include "app/commands/commands.h"
#include "app/commands/stock_csv.h"
#include "app/commands/wording.h"
#include "console/cp437.h"
#include "stock/code_table.h"
#include "stock/huge_pages.h"
#include "stock/stock_state.h"

namespace gemmora::commands {

namespace {

constexpr int kAccountedFor = 0;
constexpr int kNotAccountedFor = 1;
constexpr int kCannotCount = 2;
constexpr std::size_t kShownProblems = 20;
constexpr char kStandardInput[] = "standard input";

// An item of the stock: its code's first record, and the Quantity of every record of the code.
// Its name and material lie in the tally's pool of texts, back to back, from `texts`.
// Laid out in 32 bytes: a million of them are memory the system zeroes first.
struct Item {
  std::int64_t quantity = 0;
  std::uint64_t texts = 0;
  std::int32_t code = 0;
  std::uint32_t records = 0;
  std::uint32_t scans = 0;
  std::uint8_t name_length = 0;
  std::uint8_t material_length = 0;

  std::int64_t expected() const { return std::max<std::int64_t>(quantity, 0); }
  std::int64_t missing() const { return std::max<std::int64_t>(expected() - scans, 0); }
  std::int64_t extra() const { return std::max<std::int64_t>(scans - expected(), 0); }
};

static_assert(sizeof(Item) == 32);

struct Unknown {
  std::int32_t code = 0;
  std::int64_t scans = 0;
};

// The scans set against the stock. A code's slot in the table says where it is counted: an
// item's index, or with kUnknownMark an unknown code's; 0 for a code met for the first time.
class Tally {
 public:
  // Room for the records of a stock of `records`, so that nothing grows while it is read.
  void expect(std::size_t records) {
    slots_ = stock::CodeIndex(records);
    items_.reserve(records);
    // Room for the longest texts: only the pages written to are taken.
    texts_.reserve(records * 2 * stock::kMaxText);
  }
  void add_record(const stock::staff& record);
  void add_scan(std::int32_t code);
  void add_line_that_is_no_code(const CodeLine& line);

  std::span<const Item> items() const { return items_; }
  std::string_view name_of(const Item& item) const {
    return std::string_view(texts_).substr(item.texts, item.name_length);
  }
  std::string_view material_of(const Item& item) const {
    return std::string_view(texts_).substr(item.texts + item.name_length, item.material_length);
  }
  const std::vector<Unknown>& unknown() const { return unknown_; }
  const std::vector<std::pair<std::int64_t, std::string>>& bad_lines() const { return bad_lines_; }
  std::int64_t scans() const { return scans_; }
  std::int64_t bad_line_count() const { return bad_line_count_; }
  std::size_t distinct() const { return distinct_; }
  std::int64_t unknown_scans() const { return unknown_scans_; }
  bool last_scan_known() const { return last_known_; }

 private:
  static constexpr std::uint32_t kUnknownMark = 0x80000000u;

  stock::CodeIndex slots_;
  std::vector<Item, stock::HugePageAllocator<Item>> items_;
  std::basic_string<char, std::char_traits<char>, stock::HugePageAllocator<char>> texts_;
  std::vector<Unknown> unknown_;
  // The first kShownProblems lines that are no code: their numbers and what they hold.
  std::vector<std::pair<std::int64_t, std::string>> bad_lines_;
  std::int64_t scans_ = 0;
  std::int64_t bad_line_count_ = 0;
  std::int64_t unknown_scans_ = 0;
  std::size_t distinct_ = 0;
  bool last_known_ = true;
};

void Tally::add_record(const stock::staff& record) {
  std::uint32_t& slot = slots_[record.id];
  if (slot == 0) {
    // Made where it stays: an item put together aside and copied in would be read back whole
    // while its last bytes were still on their way to memory.
    Item& item = items_.emplace_back();
    item.code = record.id;
    const std::string_view name = stock::field_text(record.name);
    const std::string_view material = stock::field_text(record.Material);
    item.texts = texts_.size();
    item.name_length = static_cast<std::uint8_t>(name.size());
    item.material_length = static_cast<std::uint8_t>(material.size());
    texts_.append(name).append(material);
    slot = static_cast<std::uint32_t>(items_.size());
  }
  Item& item = items_[slot - 1];
  item.quantity += record.Quantity;
  ++item.records;
}

void Tally::add_scan(std::int32_t code) {
  ++scans_;
  std::uint32_t& slot = slots_[code];
  if (slot == 0) {
    unknown_.push_back({code, 0});
    slot = kUnknownMark | static_cast<std::uint32_t>(unknown_.size() - 1);
  }
  last_known_ = (slot & kUnknownMark) == 0;
  if (last_known_) {
    std::uint32_t& scans = items_[slot - 1].scans;
    scans += scans < UINT32_MAX ? 1 : 0;
    distinct_ += scans == 1 ? 1 : 0;
  } else {
    std::int64_t& scans = unknown_[slot & ~kUnknownMark].scans;
    distinct_ += ++scans == 1 ? 1 : 0;
    ++unknown_scans_;
  }
}

void Tally::add_line_that_is_no_code(const CodeLine& line) {
  if (++bad_line_count_ <= static_cast<std::int64_t>(kShownProblems)) {
    bad_lines_.emplace_back(line.number, quoted_line(line));
  }
}

std::string utf8_of(std::string_view cp437) {
  std::string utf8;
  console::append_cp437_as_utf8(utf8, cp437);
  return utf8;
}

struct Totals {
  std::int64_t pieces = 0;
  std::int64_t found = 0;
  std::int64_t missing = 0;
  std::int64_t extra = 0;
  std::size_t items_missing = 0;
  std::size_t items_extra = 0;
};

Totals totals_of(const Tally& tally) {
  Totals totals;
  for (const Item& item : tally.items()) {
    totals.pieces += item.expected();
    totals.missing += item.missing();
    totals.extra += item.extra();
    totals.found += item.expected() - item.missing();
    totals.items_missing += item.missing() > 0 ? 1 : 0;
    totals.items_extra += item.extra() > 0 ? 1 : 0;
  }
  return totals;
}

bool all_accounted_for(const Tally& tally, const Totals& totals) {
  return totals.missing == 0 && totals.extra == 0 && tally.unknown_scans() == 0 &&
         tally.bad_line_count() == 0;
}

std::string pieces(std::int64_t count) {
  return counted(static_cast<std::size_t>(count), "piece");
}

// --- the report in words ----------------------------------------------------------------------

std::string item_words(const Tally& tally, const Item& item) {
  return std::to_string(item.code) + " " + utf8_of(tally.name_of(item)) + ", " +
         utf8_of(tally.material_of(item));
}

void write_text_report(std::string& out, const Tally& tally, const Totals& totals) {
  if (totals.missing > 0) {
    out += "Missing: " + pieces(totals.missing) + " of " + counted(totals.items_missing, "item") +
           "\n";
    for (const Item& item : tally.items()) {
      if (item.missing() == 0) continue;
      out += "  " + item_words(tally, item) + ": " + std::to_string(item.missing()) + " missing, " +
             std::to_string(item.scans) + " of " + std::to_string(item.quantity) + " scanned\n";
    }
  }
  if (totals.extra > 0) {
    out += "Extra: " + pieces(totals.extra) + " of " + counted(totals.items_extra, "item") + "\n";
    for (const Item& item : tally.items()) {
      if (item.extra() == 0) continue;
      out += "  " + item_words(tally, item) + ": " + std::to_string(item.extra()) + " extra, " +
             std::to_string(item.scans) + " scanned of " + std::to_string(item.quantity) + "\n";
    }
  }
  if (!tally.unknown().empty()) {
    out += "Not in the stock: " + counted(static_cast<std::size_t>(tally.unknown_scans()), "scan") +
           " of " + counted(tally.unknown().size(), "code") + "\n";
    for (const Unknown& code : tally.unknown()) {
      out += "  " + std::to_string(code.code) + ": scanned " +
             (code.scans == 1 ? std::string("once") : std::to_string(code.scans) + " times") + "\n";
    }
  }
  out += "Counted " + counted(static_cast<std::size_t>(tally.scans()), "scan") + " against " +
         pieces(totals.pieces) + " of " + counted(tally.items().size(), "item") + ": ";
  if (all_accounted_for(tally, totals)) {
    out += "every piece accounted for\n";
    return;
  }
  out += std::to_string(totals.found) + " found, " + std::to_string(totals.missing) + " missing, " +
         std::to_string(totals.extra) + " extra, " + std::to_string(tally.unknown_scans()) +
         " not in the stock";
  if (tally.bad_line_count() > 0) {
    out += ", " + counted(static_cast<std::size_t>(tally.bad_line_count()), "line") + " not a code";
  }
  out += "\n";
}

// --- the report as CSV ------------------------------------------------------------------------

constexpr std::array<std::string_view, 8> kTallyColumns = {
    "Finding", "Item Code", "Item Name", "Material", "Quantity", "Scanned", "Missing", "Extra"};

void append_csv_row(std::string& out, const std::array<std::string, 8>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    append_csv_field(out, fields[i]);
  }
  out += "\r\n";
}

void append_item_row(std::string& out, std::string_view finding, const Tally& tally,
                     const Item& item) {
  append_csv_row(out, {std::string(finding), std::to_string(item.code),
                       utf8_of(tally.name_of(item)), utf8_of(tally.material_of(item)),
                       std::to_string(item.quantity), std::to_string(item.scans),
                       std::to_string(item.missing()), std::to_string(item.extra())});
}

void write_csv_report(std::string& out, const Tally& tally, const Totals& totals) {
  std::array<std::string, 8> header;
  std::copy(kTallyColumns.begin(), kTallyColumns.end(), header.begin());
  append_csv_row(out, header);
  for (const Item& item : tally.items()) {
    if (item.missing() > 0) append_item_row(out, "missing", tally, item);
  }
  for (const Item& item : tally.items()) {
    if (item.extra() > 0) append_item_row(out, "extra", tally, item);
  }
  for (const Unknown& code : tally.unknown()) {
    const std::string scans = std::to_string(code.scans);
    append_csv_row(out,
                   {"not in the stock", std::to_string(code.code), "", "", "0", scans, "0", scans});
  }
  append_csv_row(
      out, {"total", "", "", "", std::to_string(totals.pieces), std::to_string(tally.scans()),
            std::to_string(totals.missing), std::to_string(totals.extra + tally.unknown_scans())});
}

// --- the scans as they come, on a terminal ----------------------------------------------------

// The count on one line of the terminal, rewritten after each read. The terminal echoes what is
// typed, each line end moving the cursor down a row: the count goes back up over them.
class RunningCount {
 public:
  explicit RunningCount(const Output& io)
      : io_(io), shown_(::isatty(::fileno(io.err)) != 0), moves_(moves_cursor()) {}

  void show(const Tally& tally, std::string_view read, bool ring) {
    if (!shown_) return;
    std::string line;
    const auto rows = std::count(read.begin(), read.end(), '\n');
    if (moves_) {
      for (std::ptrdiff_t i = 0; i < rows; ++i) line += "\x1b[A";
      line += "\r\x1b[J";
    }
    if (ring) line += '\a';
    line += status(tally);
    std::fputs(line.c_str(), io_.err);
    std::fflush(io_.err);
  }
  void end() {
    if (!shown_) return;
    std::fputs("\n", io_.err);
    std::fflush(io_.err);
  }

 private:
  static bool moves_cursor() {
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
  }
  static std::string status(const Tally& tally) {
    std::string text = std::to_string(tally.scans()) + " scanned, " +
                       std::to_string(tally.distinct()) + " distinct, " +
                       std::to_string(tally.unknown().size()) + " unknown";
    if (tally.bad_line_count() > 0) {
      text += ", " + std::to_string(tally.bad_line_count()) + " not a code";
    }
    return text + " (Ctrl-D ends) > ";
  }

  const Output& io_;
  bool shown_;
  bool moves_;
};

// --- reading --------------------------------------------------------------------------------

stock::IoStatus read_stock(stock::StockEngine& engine, Tally& tally) {
  stock::StockState st(engine);
  const stock::OpenStock stock_file(st, stock::OpenMode::read);
  if (!stock_file.is_open()) return stock_file.opened();
  tally.expect(static_cast<std::size_t>(engine.size_hint()) / stock::kRecordSize);
  stock::scan_records(st, stock_file,
                      [&](const stock::staff& record) { tally.add_record(record); });
  return stock_file.scanned();
}

void tell_codes_held_twice(const Output& io, const Tally& tally) {
  std::size_t told = 0;
  for (const Item& item : tally.items()) {
    if (item.records < 2 || ++told > kShownProblems) continue;
    tell(io, "code " + std::to_string(item.code) + " is held by " + std::to_string(item.records) +
                 " records; counted as one item of their Quantity together");
  }
}

stock::IoStatus read_scans(stock::ShopFiles& files, int fd, bool on_terminal, const Output& io,
                           Tally& tally) {
  bool ring = false;
  CodeLines lines([&](const CodeLine& line) {
    if (line.code) {
      tally.add_scan(*line.code);
      ring |= !tally.last_scan_known();
    } else {
      tally.add_line_that_is_no_code(line);
      ring = true;
    }
  });
  std::optional<RunningCount> count;
  if (on_terminal) {
    count.emplace(io);
    count->show(tally, {}, false);
  }
  const stock::IoStatus read = read_to_end(files, fd, [&](std::string_view bytes) {
    ring = false;
    lines.feed(bytes);
    if (count) count->show(tally, bytes, ring);
  });
  lines.finish();
  if (count) count->end();
  return read;
}

}  // namespace

int tally_stock(const Shop& shop, const std::string& file, bool csv, const Output& io) {
  if (io.out_fd < 0) {
    tell(io, "standard output is closed; the tally would be lost");
    return kCannotCount;
  }
  const bool from_standard_input = file.empty() || file == "-";
  const std::string source = from_standard_input ? kStandardInput : file;
  // A closed standard input holds no scans: counted, it would tell every piece as missing.
  if (from_standard_input && io.in_fd < 0) {
    tell(io, "standard input is closed; no scans to count");
    return kCannotCount;
  }
  stock::File named;
  if (!from_standard_input) {
    if (stock::IoStatus opened = open_named_file(shop.files, file, named); !opened.ok()) {
      tell(io, "cannot read " + file + ": " + opened.describe());
      return kCannotCount;
    }
  }
  Tally tally;
  if (stock::IoStatus read = read_stock(shop.engine, tally); !read.ok()) {
    tell(io, "cannot read " + shop.engine.name() + ": " + read.describe());
    return kCannotCount;
  }
  tell_codes_held_twice(io, tally);
  const int fd = from_standard_input ? io.in_fd : named.fd();
  const bool on_terminal = from_standard_input && ::isatty(io.in_fd) != 0;
  const stock::IoStatus scanned = read_scans(shop.files, fd, on_terminal, io, tally);
  for (const auto& [number, text] : tally.bad_lines()) {
    tell(io, source + ":" + std::to_string(number), "not an item code: " + text);
  }
  if (tally.bad_line_count() > static_cast<std::int64_t>(kShownProblems)) {
    tell(io, "and " +
                 counted(static_cast<std::size_t>(tally.bad_line_count()) - kShownProblems,
                         "more line") +
                 " that are not item codes");
  }
  if (!scanned.ok()) {
    tell(io, "cannot read " + source + " to its end: " + scanned.describe() + "; no tally");
    return kCannotCount;
  }
  const Totals totals = totals_of(tally);
  std::string report;
  if (csv) {
    write_csv_report(report, tally, totals);
  } else {
    write_text_report(report, tally, totals);
  }
  if (stock::IoStatus written = stock::write_whole(shop.files, io.out_fd, stock::bytes_of(report),
                                                   stock::kAtStreamPosition);
      !written.ok()) {
    tell(io, "cannot write the tally: " + written.describe());
    return kCannotCount;
  }
  return all_accounted_for(tally, totals) ? kAccountedFor : kNotAccountedFor;
}

}  // namespace gemmora::commands
