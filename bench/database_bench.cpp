// The database engine's figures beside psql on the same server and table: the search by code,
// the scan of the whole stock, an import (COPY in one transaction) against psql's \copy of the
// same rows, and an export's read against psql's \copy ... to. The server is one of its own,
// started with the test script in a scratch folder.
// Run: build/bench/gemmora_database_bench [records]   (1,000,000 by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "database/database_test_support.h"
#include "stock/database/readable_text.h"
#include "support/command_runner.h"
#include "support/stock_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace gemmora;
using namespace gemmora::testing::database;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  // A double-based duration keeps the fraction, so 1500 ms comes back as 1.5.
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ends the whole run with exit code 1 at the first failed step, so no figure is printed from work
// that did not finish.
void require(const IoStatus& status, const char* what) {
  if (!status.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, status.describe().c_str());
    std::exit(1);
  }
}

double import_records(StockDatabase& stock, std::int32_t records) {
  const auto start = Clock::now();
  std::unique_ptr<StockDatabase::Import> import;
  require(stock.begin_import(import), "begin_import");
  // The codes run from 0 to records - 1 without gaps; the random draws in main rely on that to
  // find each code.
  for (std::int32_t code = 0; code < records; ++code) {
    require(import->add(testing::numbered_record(code)), "add");
  }
  // The commit falls inside the timed span, so the figure covers the whole transaction.
  require(import->commit(), "commit");
  return seconds_since(start);
}

// The same rows as COPY's binary file, for psql's \copy.
void write_copy_file(const std::filesystem::path& path, std::int32_t records) {
  std::ofstream out(path, std::ios::binary);
  // The explicit 19 is needed because the literal holds zero bytes: an 11-byte signature ending in
  // a zero, then two 32-bit zeros for the flags and the header extension's length.
  out.write("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);
  // COPY's binary integers are big-endian, so the bytes are shifted out by hand, whatever the
  // host's order: 3 becomes 0, 0, 0, 3.
  const auto be32 = [&](std::uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    out.write(b, 4);
  };
  for (std::int32_t code = 0; code < records; ++code) {
    const stock::staff r = testing::numbered_record(code);
    // Each row opens with its field count as 16 bits. The three fields must follow in the order of
    // the column list given to \copy in main: record, name, material.
    out.write("\0\3", 2);
    be32(sizeof r);
    out.write(reinterpret_cast<const char*>(&r), sizeof r);
    for (const std::string& text :
         {stock::database::cp437_as_utf8(stock::field_text(r.name)),
          stock::database::cp437_as_utf8(stock::field_text(r.Material))}) {
      // The length is taken after the conversion to UTF-8, as a CP437 character outside ASCII
      // takes more than one byte there.
      be32(static_cast<std::uint32_t>(text.size()));
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
  }
  // A field count of -1 in the place of a row's count marks the end of the data.
  out.write("\377\377", 2);
}

double psql_seconds(const TestDatabase& db, const std::string& command) {
  const auto start = Clock::now();
  const PsqlRun run = psql(db, command);
  if (run.status != 0) {
    std::fprintf(stderr, "psql: %s\n", run.err.c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

double scan_seconds(StockDatabase& stock, std::size_t& seen) {
  const auto start = Clock::now();
  // Starts afresh, so that a second scan with the same variable reports its own count and not the
  // sum of both.
  seen = 0;
  std::uint64_t sum = 0;  // touches every record, as a list would
  require(stock.scan([&](std::span<const StoredRecord> batch) {
    seen += batch.size();
    for (const StoredRecord& s : batch) sum += static_cast<std::uint32_t>(s.record.Quantity);
  }),
          "scan");
  // Reading the sum here also gives the additions a visible use, so the compiler can't drop them.
  if (sum == 0) std::fprintf(stderr, "no quantities\n");
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t records = argc > 1 ? std::atoi(argv[1]) : 1000000;
  // Declared before the databases, so it is destroyed after them.
  PrivateServer server;
  TestDatabase ours(server.socket());
  auto stock = ours.open_initialised();
  gemmora::testing::TempDir scratch;
  const auto copy_file = scratch / "rows.copy";
  write_copy_file(copy_file, records);

  // Two rounds, each into fresh databases of the same table, the order turned in the second,
  // so that neither side has the server's warm-up to itself.
  for (int round = 0; round < 2; ++round) {
    TestDatabase theirs(server.socket());
    TestDatabase mine(server.socket());
    // \copy needs the table to be there already, so it is set up here, outside the timing.
    require(theirs.open()->init(), "init");
    auto importer = mine.open_initialised();
    const auto by_psql = [&] {
      return psql_seconds(theirs, "\\copy gemmora.stock (record, name, material) from '" +
                                      copy_file.string() + "' with (format binary)");
    };
    double psql_in_s = 0;
    double import_s = 0;
    if (round == 0) {
      psql_in_s = by_psql();
      import_s = import_records(*importer, records);
    } else {
      import_s = import_records(*importer, records);
      psql_in_s = by_psql();
    }
    // A ratio above 1 means the engine took longer: 3 s against 2 s prints 1.50.
    std::printf("import of %d records: %.3f s; psql \\copy of the same rows: %.3f s; ratio %.2f\n",
                records, import_s, psql_in_s, import_s / psql_in_s);
  }
  // Fills the database that all the later measurements read; its time is not reported.
  import_records(*stock, records);

  std::size_t seen = 0;
  scan_seconds(*stock, seen);  // warm the server's cache
  const double scan_s = scan_seconds(*stock, seen);
  const double psql_out_s = psql_seconds(
      ours, "\\copy (SELECT position, record FROM gemmora.stock ORDER BY position) to '" +
                (scratch / "out.copy").string() + "' with (format binary)");
  std::printf(
      "scan of %zu records: %.3f s; psql \\copy ... to of the same rows: %.3f s; ratio "
      "%.2f\n",
      seen, scan_s, psql_out_s, scan_s / psql_out_s);

  // The fixed seed repeats the same draws from run to run, and the three loops below share one
  // sequence.
  std::mt19937 random(17);
  // Both ends are included, so 1,000,000 records give codes 0 to 999,999. The range needs at least
  // one record.
  std::uniform_int_distribution<std::int32_t> code(0, records - 1);
  constexpr int kSearches = 20000;
  const auto start = Clock::now();
  for (int i = 0; i < kSearches; ++i) {
    std::optional<StoredRecord> found;
    require(stock->first_of_code(code(random), found), "first_of_code");
    if (!found) std::exit(1);
  }
  // Seconds become microseconds per search: 2 s over 20,000 searches prints 100.0.
  std::printf("search by code: %.1f us per search (%d searches)\n",
              seconds_since(start) * 1e6 / kSearches, kSearches);

  const auto name_start = Clock::now();
  for (int i = 0; i < 2000; ++i) {
    // The callback ignores what it is given, so no work on the results is added to the time.
    require(stock->records_named("Item" + std::to_string(code(random)), [](auto) {}),
            "records_named");
  }
  std::printf("search by name: %.1f us per search\n", seconds_since(name_start) * 1e6 / 2000);

  const auto edit_start = Clock::now();
  for (int i = 0; i < 2000; ++i) {
    std::optional<StoredRecord> found;
    // A code may be drawn more than once, so the record is read anew before each edit, and that
    // read is part of the figure.
    require(stock->first_of_code(code(random), found), "first_of_code");
    // The edit is made on a copy, because update takes the record as it was read beside the
    // changed one.
    stock::staff changed = found->record;
    changed.Quantity += 1;
    require(stock->update(*found, changed), "update");
  }
  std::printf("edit (read and update): %.1f us each\n", seconds_since(edit_start) * 1e6 / 2000);
  return 0;
}
