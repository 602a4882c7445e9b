// gemmora export: every whole record of the stock file as one CSV row, in file order.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "app/commands/commands.h"
#include "app/commands/file_output.h"
#include "app/commands/stock_csv.h"
#include "console/cp437.h"
#include "stock/categories.h"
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
  console::append_cp437_as_utf8(utf8, cp437);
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

int fail(const Output& io, const std::string& what, const stock::IoStatus& why) {
  tell(io, what + ": " + why.describe());
  return 1;
}

}  // namespace

int export_stock(const Shop& shop, const std::string& file, const Output& io) {
  stock::StockState st(shop.engine);
  const stock::OpenStock stock_file(st, stock::OpenMode::read);
  if (!stock_file.is_open()) {
    return fail(io, "cannot read " + shop.engine.name(), stock_file.opened());
  }
  if (file != kStandardOutput) {
    if (const auto own = shop_file_at(shop.files, shop.folder, file)) {
      tell(io, *own + " is the shop's own file; the CSV goes elsewhere");
      return 1;
    }
  }
  CsvDestination sink(shop.files, file, io.out_fd);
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
    return fail(io, shop.engine.name() + " cannot be read to its end", scanned);
  }
  if (put = sink.write(chunk); !put.ok()) return fail(io, "cannot write " + file, put);
  if (put = sink.finish(); !put.ok()) return fail(io, "cannot write " + file, put);
  const std::int64_t size = shop.engine.size_hint();
  if (const std::int64_t piece = size % static_cast<std::int64_t>(stock::kRecordSize); piece > 0) {
    tell(io, shop.engine.name() + ": skipped a trailing piece of " + std::to_string(piece) +
                 " bytes, no whole record");
  }
  return 0;
}

}  // namespace gemmora::commands
