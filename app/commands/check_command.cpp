// gemmora check: what is unsound in the stock, read once from start to end. Only a trailing
// piece of a stock file has a sound repair (cutting it); everything else is reported and left as
// it is.
#include <cinttypes>
#include <cstddef>

#include "app/commands/commands.h"
#include "app/commands/wording.h"
#include "console/cp437.h"
#include "stock/stock_engine.h"

namespace gemmora::commands {

namespace {

constexpr std::size_t kShown = 20;

using Report = stock::CheckReport;

void print_records(const Output& io, const char* stock_name,
                   const Report::Findings<Report::RecordFinding>& findings, const char* more) {
  for (const Report::RecordFinding& f : findings.first) {
    std::fprintf(io.out, "%s: record %" PRId64 " (code %" PRId32 "): %s\n", stock_name, f.record,
                 f.code, f.what.c_str());
  }
  if (findings.total > static_cast<std::int64_t>(kShown)) {
    std::fprintf(io.out, "%s: and %" PRId64 " more %s\n", stock_name,
                 findings.total - static_cast<std::int64_t>(kShown), more);
  }
}

void print_held_twice(const Output& io, const char* stock_name,
                      const Report::Findings<Report::HeldTwice>& held_twice) {
  for (const Report::HeldTwice& h : held_twice.first) {
    std::fprintf(io.out, "%s: code %" PRId32 " is held by %" PRId64 " records\n", stock_name,
                 h.code, h.records);
  }
  if (held_twice.total > static_cast<std::int64_t>(kShown)) {
    std::fprintf(io.out, "%s: and %" PRId64 " more codes held by more than one record\n",
                 stock_name, held_twice.total - static_cast<std::int64_t>(kShown));
  }
}

// What the scan found besides a trailing piece; true when it found something.
bool print_findings(const Output& io, const char* stock_name, const Report& scan) {
  print_held_twice(io, stock_name, scan.held_twice);
  print_records(io, stock_name, scan.no_category,
                "records whose category reference names no category");
  print_records(io, stock_name, scan.no_nul, "text fields without a NUL");
  print_records(io, stock_name, scan.damaged, "damaged rows");
  return scan.found_in_records();
}

// Cuts the trailing piece; true once the cut is durable.
bool cut_piece(const Output& io, stock::StockEngine& engine, const Report& report) {
  const std::string name = engine.report_name();
  const long long piece = report.trailing_piece;
  if (const stock::IoStatus done = engine.cut_trailing_piece(report); !done.ok()) {
    std::fprintf(io.out, "%s: the trailing piece of %lld bytes could not be cut: %s\n",
                 name.c_str(), piece, console::printable(done.describe()).c_str());
    return false;
  }
  std::fprintf(io.out, "%s: cut the trailing piece of %lld bytes\n", name.c_str(), piece);
  return true;
}

}  // namespace

int check_stock(const Shop& shop, bool repair, const Output& io) {
  stock::StockEngine& engine = shop.engine;
  const std::string name = engine.report_name();
  Report report;
  if (const stock::IoStatus checked = engine.check(report, kShown); !checked.ok()) {
    if (checked.reason() == stock::Reason::no_stock) {
      // No stock yet holds no records: nothing is unsound.
      std::fprintf(io.out, "%s: %s\n", name.c_str(), checked.describe().c_str());
      return 0;
    }
    tell(io, engine.name() + " cannot be read: " + checked.describe());
    return 2;
  }
  std::fprintf(io.out, "%s: %s\n", name.c_str(),
               counted(static_cast<std::size_t>(report.records), "record").c_str());
  bool piece_left = false;
  if (report.trailing_piece > 0) {
    std::fprintf(io.out, "%s: a trailing piece of %lld bytes after the last record\n", name.c_str(),
                 static_cast<long long>(report.trailing_piece));
    piece_left = !(repair && cut_piece(io, engine, report));
  }
  const bool rest = print_findings(io, name.c_str(), report);
  if (!rest && !piece_left) {
    std::fprintf(io.out, "%s: %s\n", name.c_str(),
                 report.trailing_piece > 0 ? "nothing else found" : "nothing found");
  }
  return rest || piece_left ? 1 : 0;
}

}  // namespace gemmora::commands
