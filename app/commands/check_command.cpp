// gemmora check: what is unsound in the stock file, read once from start to end. Only a trailing
// piece has a sound repair (cutting it); everything else is reported and left as it is.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <span>
#include <vector>

#include "app/commands/code_table.h"
#include "app/commands/commands.h"
#include "app/commands/wording.h"
#include "console/cp437.h"
#include "stock/database/stock_database.h"
#include "stock/durable_change.h"
#include "stock/field_rules.h"
#include "stock/file_toolkit.h"
#include "stock/stock_state.h"

namespace gemmora::commands {

namespace {

constexpr std::size_t kShown = 20;
constexpr std::int64_t kRecord = static_cast<std::int64_t>(stock::kRecordSize);

struct HeldTwice {
  std::int32_t code;
  std::size_t records;
};

// One finding about one record: its number (from 1), its code, what is wrong.
struct RecordFinding {
  std::size_t record;
  std::int32_t code;
  std::string what;
};

// The first few findings of a kind, and how many there are in all.
template <typename Finding>
struct Findings {
  std::vector<Finding> first;
  std::size_t total = 0;
  bool keeps_another() { return total++ < kShown; }
};

struct Scan {
  std::size_t records = 0;
  std::int64_t piece = 0;
  Findings<HeldTwice> held_twice;
  Findings<RecordFinding> no_category;
  Findings<RecordFinding> no_nul;
};

// Every code seen, and apart from them the codes seen more than once, which are few.
struct SeenCodes {
  CodeSet once;
  CodeSet again;
};

// A code met again: the first few such codes are kept with how many records hold them.
void count_again(CodeSet& again, Findings<HeldTwice>& held_twice, std::int32_t code) {
  if (again.insert(code)) {
    if (held_twice.keeps_another()) held_twice.first.push_back({code, 2});
    return;
  }
  for (HeldTwice& h : held_twice.first) {
    if (h.code == code) ++h.records;
  }
}

// A record's category reference that names no category, as a finding.
void keep_unknown_category(Findings<RecordFinding>& no_category, std::size_t number,
                           const stock::staff& r) {
  char reference[16];
  std::snprintf(reference, sizeof reference, "0x%08" PRIX32, r.cat);
  no_category.first.push_back(
      {number, r.id, std::string("its category reference ") + reference + " names no category"});
}

// A text field without its end, as a finding.
std::string no_nul_in(std::string_view label) {
  return std::string(label) + " has no NUL in its 20 bytes";
}

// What is wrong with a record's category and texts, once something is.
void report_fields(Scan& scan, std::size_t number, const stock::staff& r) {
  if (!stock::names_a_category(r.cat) && scan.no_category.keeps_another()) {
    keep_unknown_category(scan.no_category, number, r);
  }
  for (const auto& [field, label] : {std::pair{&r.name, "Item Name"}, {&r.Material, "Material"}}) {
    if (!stock::text_ends(*field) && scan.no_nul.keeps_another()) {
      scan.no_nul.first.push_back({number, r.id, no_nul_in(label)});
    }
  }
}

// One run of records; a sound record takes no call and no store but its code's bit.
void look_at(Scan& scan, SeenCodes& seen, std::span<const stock::staff> run) {
  CodeSet::Batch once(seen.once);
  for (std::size_t i = 0; i < run.size(); ++i) {
    const stock::staff& r = run[i];
    if (!once.insert(r.id)) count_again(seen.again, scan.held_twice, r.id);
    // Both worked out, then one test: they nearly always hold.
    const bool category_known = stock::names_a_category(r.cat);
    const bool name_ends = stock::text_ends(r.name);
    const bool material_ends = stock::text_ends(r.Material);
    if (category_known && name_ends && material_ends) continue;
    report_fields(scan, scan.records + i + 1, r);
  }
  scan.records += run.size();
}

void print_records(const Output& io, const char* stock_name,
                   const Findings<RecordFinding>& findings, const char* more) {
  for (const RecordFinding& f : findings.first) {
    std::fprintf(io.out, "%s: record %zu (code %" PRId32 "): %s\n", stock_name, f.record, f.code,
                 f.what.c_str());
  }
  if (findings.total > kShown) {
    std::fprintf(io.out, "%s: and %zu more %s\n", stock_name, findings.total - kShown, more);
  }
}

void print_held_twice(const Output& io, const char* stock_name,
                      const Findings<HeldTwice>& held_twice) {
  for (const HeldTwice& h : held_twice.first) {
    std::fprintf(io.out, "%s: code %" PRId32 " is held by %zu records\n", stock_name, h.code,
                 h.records);
  }
  if (held_twice.total > kShown) {
    std::fprintf(io.out, "%s: and %zu more codes held by more than one record\n", stock_name,
                 held_twice.total - kShown);
  }
}

// What the scan found besides a trailing piece; true when it found something.
bool print_findings(const Output& io, const char* stock_name, const Scan& scan) {
  print_held_twice(io, stock_name, scan.held_twice);
  print_records(io, stock_name, scan.no_category,
                "records whose category reference names no category");
  print_records(io, stock_name, scan.no_nul, "text fields without a NUL");
  return scan.held_twice.total + scan.no_category.total + scan.no_nul.total > 0;
}

// The database's report, in the words of the file's.
Scan scan_of(const stock::database::CheckReport& report) {
  Scan scan;
  scan.records = static_cast<std::size_t>(report.records);
  for (const auto& h : report.held_twice) {
    scan.held_twice.first.push_back({h.code, static_cast<std::size_t>(h.records)});
  }
  scan.held_twice.total = static_cast<std::size_t>(report.held_twice_total);
  // One finding of each kind per record, in the order of the records.
  for (const auto& u : report.unknown_category) {
    keep_unknown_category(scan.no_category, static_cast<std::size_t>(u.record_number),
                          u.stored.record);
  }
  scan.no_category.total = static_cast<std::size_t>(report.unknown_category_total);
  for (const auto& w : report.without_end) {
    scan.no_nul.first.push_back(
        {static_cast<std::size_t>(w.record_number), w.stored.record.id,
         no_nul_in(w.field == stock::database::TextField::name ? "Item Name" : "Material")});
  }
  scan.no_nul.total = static_cast<std::size_t>(report.without_end_total);
  return scan;
}

int check_database(stock::database::StockDatabase& database, const Output& io) {
  stock::database::CheckReport report;
  if (const stock::IoStatus checked = database.check(report, kShown); !checked.ok()) {
    tell(io, "the database's stock cannot be read: " + checked.describe());
    return 2;
  }
  const Scan scan = scan_of(report);
  std::fprintf(io.out, "database: %s\n", counted(scan.records, "record").c_str());
  const bool found = print_findings(io, "database", scan);
  if (!found) std::fprintf(io.out, "database: nothing found\n");
  return found ? 1 : 0;
}

// Cuts the trailing piece in one journalled change; true once the cut is durable.
bool cut_piece(const Output& io, stock::ShopFiles& files, const stock::Path& folder,
               const Scan& scan) {
  const long long piece = scan.piece;
  const std::int64_t whole = static_cast<std::int64_t>(scan.records) * kRecord;
  const auto cut = [&]() -> stock::IoStatus {
    const stock::Path name = folder / stock::kStockFile;
    stock::File file;
    if (stock::IoStatus opened = stock::open_regular(files, name, O_RDWR, file); !opened.ok()) {
      return opened;
    }
    stock::Path itself;
    if (stock::IoStatus found = stock::file_behind(files, name, itself); !found.ok()) return found;
    stock::JournalledChange change(file, itself, stock::ChangeKind::cut);
    if (stock::IoStatus begun = change.begin({whole, stock::kMaxJournalled, {}}); !begun.ok()) {
      return begun;
    }
    if (stock::IoStatus truncated = change.truncate(whole); !truncated.ok()) return truncated;
    return change.commit();
  };
  if (const stock::IoStatus done = cut(); !done.ok()) {
    std::fprintf(io.out, "%s: the trailing piece of %lld bytes could not be cut: %s\n",
                 stock::kStockFile, piece, console::printable(done.describe()).c_str());
    return false;
  }
  std::fprintf(io.out, "%s: cut the trailing piece of %lld bytes\n", stock::kStockFile, piece);
  return true;
}

}  // namespace

int check_stock(const Shop& shop, bool repair, const Output& io) {
  if (shop.database != nullptr) return check_database(*shop.database, io);
  stock::StockState st = shop.state();
  const stock::OpenStock stock_file(st, stock::OpenMode::read);
  struct stat info {};
  const stock::IoStatus there = stock_file.is_open() ? st.fp.stat(info) : stock_file.opened();
  if (there.error() == ENOENT) {
    std::fprintf(io.out, "%s: no stock file, so no records\n", stock::kStockFile);
    return 0;
  }
  if (!there.ok()) {
    tell(io, std::string(stock::kStockFile) + " cannot be read: " + there.describe());
    return 2;
  }
  const std::int64_t size = info.st_size;
  Scan scan;
  SeenCodes seen;
  stock::scan_runs(st, stock_file,
                   [&](std::span<const stock::staff> run) { look_at(scan, seen, run); });
  if (stock::IoStatus scanned = stock_file.scanned(); !scanned.ok()) {
    tell(io, std::string(stock::kStockFile) + " cannot be read to its end: " + scanned.describe());
    return 2;
  }
  scan.piece = size - static_cast<std::int64_t>(scan.records) * kRecord;
  std::fprintf(io.out, "%s: %s\n", stock::kStockFile, counted(scan.records, "record").c_str());
  bool piece_left = false;
  if (scan.piece > 0) {
    std::fprintf(io.out, "%s: a trailing piece of %lld bytes after the last record\n",
                 stock::kStockFile, static_cast<long long>(scan.piece));
    piece_left = !(repair && cut_piece(io, shop.files, shop.folder, scan));
  }
  const bool rest = print_findings(io, stock::kStockFile, scan);
  if (!rest && !piece_left) {
    std::fprintf(io.out, "%s: %s\n", stock::kStockFile,
                 scan.piece > 0 ? "nothing else found" : "nothing found");
  }
  return rest || piece_left ? 1 : 0;
}

}  // namespace gemmora::commands
