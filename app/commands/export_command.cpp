// gemmora export: every whole record of the stock file as one CSV row, in file order.
#include <sys/stat.h>

#include "app/commands/commands.h"
#include "app/commands/file_output.h"
#include "app/commands/stock_csv.h"
#include "stock/stock_state.h"

namespace gemmora::commands {

namespace {

// A full chunk goes to the sink while the scan is still running, so the whole CSV is never held in
// memory.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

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
  // Checked before the sink is opened, so a refused name is left untouched; "-" names no file and
  // skips this.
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
  CsvRows rows(kChunkBytes);
  rows.add_header();
  // Carries the first failed write out of the scan's callback, which cannot itself return from the
  // export.
  stock::IoStatus put;
  stock::scan_records(st, stock_file, [&](const stock::staff& record) {
    if (!put.ok()) return;  // the CSV cannot be whole: the rest of the scan adds nothing
    rows.add(record);
    if (!rows.full()) return;
    put = sink.write(rows.text());
    rows.clear();
  });
  if (!put.ok()) return fail(io, "cannot write " + file, put);
  // A read failure shows only here, and must be ruled out before finish() puts a regular file in
  // place, or a partial CSV would replace it.
  if (stock::IoStatus scanned = stock_file.scanned(); !scanned.ok()) {
    return fail(io, shop.engine.name() + " cannot be read to its end", scanned);
  }
  // The rows since the last full chunk; for an empty stock, just the header.
  if (put = sink.write(rows.text()); !put.ok()) return fail(io, "cannot write " + file, put);
  if (put = sink.finish(); !put.ok()) return fail(io, "cannot write " + file, put);
  const std::int64_t size = shop.engine.size_hint();
  // With 108-byte records, 250 bytes are two records and a piece of 34; the export still returns
  // 0.
  if (const std::int64_t piece = size % static_cast<std::int64_t>(stock::kRecordSize); piece > 0) {
    tell(io, shop.engine.name() + ": skipped a trailing piece of " + std::to_string(piece) +
                 " bytes, no whole record");
  }
  return 0;
}

}  // namespace gemmora::commands
