// gemmora export: every whole record of the stock file as one CSV row, in file order.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "app/commands/commands.h"
#include "app/commands/file_output.h"
#include "app/commands/stock_csv.h"
#include "stock/categories.h"
#include "stock/password_store.h"
#include "stock/rollback_journal.h"
#include "stock/stock_state.h"

namespace gemmora::commands {

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

void append_number(std::string& out, std::int32_t value) {
  char digits[12];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// A text field's bytes as CSV: most names are plain ASCII and go as they are.
void append_text(std::string& out, std::string_view cp437) {
  bool plain = true;
  for (const char c : cp437) {
    const auto byte = static_cast<unsigned char>(c);
    plain &= byte >= 0x20 && byte < 0x7F && byte != ',' && byte != '"';
  }
  if (plain) {
    out += cp437;
    return;
  }
  std::string utf8;
  append_cp437_as_utf8(utf8, cp437);
  append_csv_field(out, utf8);
}

void append_row(std::string& out, const stock::staff& r) {
  append_csv_field(out, stock::category_name(r.cat));
  out += ',';
  append_number(out, r.id);
  out += ',';
  append_text(out, stock::field_text(r.name));
  out += ',';
  append_text(out, stock::field_text(r.Material));
  out += ',';
  append_number(out, r.Quantity);
  out += ',';
  append_number(out, r.weight);
  out += ',';
  append_number(out, r.karat);
  out += "\r\n";
}

void append_header(std::string& out) {
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    if (i > 0) out += ',';
    append_csv_field(out, kColumnNames[i]);
  }
  out += "\r\n";
}

// The CSV's destination: standard output, or a file that appears only when it is whole.
class CsvSink {
 public:
  CsvSink(const std::string& file, int out_fd) : file_(file), out_fd_(out_fd) {}
  stock::IoStatus open() {
    if (to_stdout()) return {};
    return ReplacingFile::create_beside(replacing_, file_);
  }
  stock::IoStatus write(std::string_view bytes) {
    return to_stdout() ? write_all(out_fd_, bytes) : replacing_.write(bytes);
  }
  stock::IoStatus finish() {
    if (to_stdout()) return {};
    return replacing_.put_in_place(mode_for_new_file(file_));
  }
  bool to_stdout() const { return file_ == "-"; }

 private:
  std::filesystem::path file_;
  int out_fd_;
  ReplacingFile replacing_;
};

// The shop folder's own file that `file` names, if it names one: an export never takes its place.
std::optional<std::string> shop_file_named(const std::filesystem::path& folder,
                                           const std::string& file) {
  std::error_code ignored;
  const auto target = std::filesystem::weakly_canonical(std::filesystem::absolute(file), ignored);
  const std::string own[] = {stock::kStockFile, stock::kTempFile,
                             std::string(stock::kStockFile) + stock::kJournalSuffix,
                             kLoginHashFile};
  for (const std::string& name : own) {
    if (target == std::filesystem::weakly_canonical(folder / name, ignored)) return name;
  }
  return std::nullopt;
}

int fail(const Output& io, const std::string& what, const stock::IoStatus& why) {
  std::fprintf(io.err, "gemmora: %s: %s\n", what.c_str(), why.describe().c_str());
  return 1;
}

}  // namespace

int export_stock(const std::filesystem::path& folder, const std::string& file, const Output& io) {
  stock::StockState st;
  st.folder = folder;
  const stock::OpenStock stock_file(st, stock::OpenMode::read);
  if (!stock_file.is_open()) {
    return fail(io, std::string("cannot read ") + stock::kStockFile, stock_file.opened());
  }
  if (file != "-") {
    if (const auto own = shop_file_named(folder, file)) {
      std::fprintf(io.err, "gemmora: %s is the shop's own file; the CSV goes elsewhere\n",
                   own->c_str());
      return 1;
    }
  }
  CsvSink sink(file, io.out_fd);
  if (stock::IoStatus opened = sink.open(); !opened.ok()) {
    return fail(io, "cannot write " + file, opened);
  }
  std::string chunk;
  chunk.reserve(kChunkBytes + 4096);
  append_header(chunk);
  stock::IoStatus put;
  stock::scan_records(st, stock_file, [&](const stock::staff& record) {
    append_row(chunk, record);
    if (chunk.size() < kChunkBytes || !put.ok()) return;
    put = sink.write(chunk);
    chunk.clear();
  });
  if (!put.ok()) return fail(io, "cannot write " + file, put);
  if (stock::IoStatus scanned = stock_file.scanned(); !scanned.ok()) {
    return fail(io, std::string(stock::kStockFile) + " cannot be read to its end", scanned);
  }
  const std::int64_t size = std::max<std::int64_t>(file_length(folder / stock::kStockFile), 0);
  const std::int64_t piece = size % static_cast<std::int64_t>(stock::kRecordSize);
  if (st.fp.tell() != size - piece) {
    return fail(io, std::string(stock::kStockFile) + " cannot be read to its end",
                stock::IoStatus::failure(EIO));
  }
  if (put = sink.write(chunk); !put.ok()) return fail(io, "cannot write " + file, put);
  if (put = sink.finish(); !put.ok()) return fail(io, "cannot write " + file, put);
  if (piece > 0) {
    std::fprintf(io.err, "gemmora: %s: skipped a trailing piece of %lld bytes, no whole record\n",
                 stock::kStockFile, static_cast<long long>(piece));
  }
  return 0;
}

}  // namespace gemmora::commands
