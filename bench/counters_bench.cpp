// The database engine through the program, beside the file engine and psql, on one server of its
// own and 1,000,000 records, in one run:
//   - a search by code through the search screen on a scripted console (and the library's call);
//   - the item list to its return prompt through the screens, on either engine;
//   - gemmora import beside psql's \copy of the same rows into the same table and beside psql's
//     \copy of the export's CSV into a plain table of its seven columns (the goal: within 2x);
//     export beside psql's \copy ... to of the same columns (within 1.5x); check beside psql's
//     SELECT count(*) of the stock (within 2x);
//   - a search by name: the time to its first hit, item 7's name among 1,000,000 and a name
//     200,000 records share, beside the file engine's (within 2x), and the memory the search takes;
//   - gemmora move-out into an empty folder beside psql's binary \copy ... to of the same rows;
//   - eight counters at once, each a process doing 1,000 mixed adds, edits and removals through
//     the screens; then check on the database.
// Every pair is measured in rounds that alternate which side goes first; the best and the median
// of each side are given, and the median and the range of each round's ratio. The run fails only
// where a ratio passes its bound in every round, so that noise alone does not fail it.
//
//   gemmora_counters_bench [records [rounds [part]]]   (1,000,000 and 3 by default; a part,
//                               one of import, export, check, move-out, list, search, name,
//                               counters: only that one)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/stock_file_generator.h"
#include "database/database_test_support.h"
#include "screens/program.h"
#include "stock/database/readable_text.h"
#include "stock/engines.h"
#include "stock/file/file_engine.h"
#include "support/command_runner.h"
#include "support/scripted_device.h"
#include "support/stock_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace gemmora;
using namespace gemmora::testing::database;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kProgram = GEMMORA_BINARY;
const std::string kDriver = GEMMORA_COUNTER_DRIVER;
constexpr int kCounters = 8;
constexpr int kTasksEach = 1000;

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "gemmora_counters_bench: %s\n", why.c_str());
  std::exit(1);
}

void require(const testing::CommandRun& run, const std::string& what) {
  if (run.status != 0) give_up(what + ": " + run.err);
}

void require(const PsqlRun& run, const std::string& what) {
  if (run.status != 0) give_up(what + ": " + run.err);
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The best and the median of a side's rounds.
struct Rounds {
  std::vector<double> seconds;
  double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double median() const { return median_of(seconds); }
};

// Each round's ratio of our side to theirs, its median and range; true when every round's
// passes `limit`.
bool report(const char* what, const Rounds& ours, const char* baseline, const Rounds& theirs,
            double limit) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.seconds.size() && i < theirs.seconds.size(); ++i) {
    ratios.push_back(ours.seconds[i] / theirs.seconds[i]);
  }
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  const double median = median_of(ratios);
  const bool missed = *low > limit;
  std::printf(
      "%-34s %8.3f s (median %8.3f)  %-34s %8.3f s (median %8.3f)  ratio median %.2f (%.2f to "
      "%.2f; <= %.1f: %s)\n",
      what, ours.best(), ours.median(), baseline, theirs.best(), theirs.median(), median, *low,
      *high, limit,
      missed ? "MISSED in every round" : (median <= limit ? "met" : "met in some rounds"));
  return missed;
}

// Runs both sides `rounds` times, the first side first in even rounds and second in odd ones.
void alternate(int rounds, const std::function<void()>& ours, Rounds& our_rounds,
               const std::function<void()>& theirs, Rounds& their_rounds) {
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      our_rounds.seconds.push_back(seconds_of(ours));
      their_rounds.seconds.push_back(seconds_of(theirs));
    } else {
      their_rounds.seconds.push_back(seconds_of(theirs));
      our_rounds.seconds.push_back(seconds_of(ours));
    }
  }
}

// --- the screens on a scripted console --------------------------------------------------------

// A program on a scripted console over the stock file in `folder`, or over `shared`.
struct Counter {
  Counter(const fs::path& folder, stock::StockEngine* shared)
      : file(stock::system_files(), folder),
        program{con, stock::StockState(shared != nullptr ? *shared : file)} {}

  console::ScriptedDevice keys;
  console::Console con{keys, [] { return std::time_t{0}; }};
  stock::FileEngine file;
  Program program;
};

// The list of the whole stock, to its return prompt; Enter leads on at once.
void list_through_the_screens(const fs::path& folder, stock::StockEngine* shared,
                              std::size_t records) {
  Counter counter(folder, shared);
  counter.keys.press(13);
  if (viewitem(counter.program) != Screen::main_menu) give_up("the list did not end");
  const std::string last = counter.con.screen().row_text(static_cast<int>(records) + 3);
  if (last.find(std::to_string(records)) == std::string::npos) give_up("the list is short");
}

// Searches by code through the search screen; the time of each.
double search_through_the_screen(const fs::path& folder, stock::StockEngine* shared,
                                 std::int32_t records, int searches) {
  Counter counter(folder, shared);
  std::mt19937 random(17);
  std::uniform_int_distribution<std::int32_t> code(1, records);
  return seconds_of([&] {
           for (int i = 0; i < searches; ++i) {
             const std::int32_t sought = code(random);
             counter.keys.press('1').line(std::to_string(sought)).press('n');
             if (searchitem(counter.program) != Screen::main_menu) give_up("search");
             if (counter.con.screen().text(20, 8, 10) != "Item Code:") give_up("not found");
           }
         }) /
         searches;
}

// --- the CSV files psql reads -----------------------------------------------------------------

// The stock's rows as CSV in the columns of gemmora.stock an import fills: the record as bytea
// in hex, the readable name and material.
void write_table_rows_csv(const fs::path& path, std::int32_t records) {
  std::ofstream out(path, std::ios::binary);
  for (std::int32_t code = 1; code <= records; ++code) {
    const stock::staff r = testing::numbered_record(code);
    out << hex_bytea(testing::record_bytes(r)) << ","
        << stock::database::cp437_as_utf8(stock::field_text(r.name)) << ","
        << stock::database::cp437_as_utf8(stock::field_text(r.Material)) << "\n";
  }
}

// --- eight counters ---------------------------------------------------------------------------

struct CountersRun {
  double seconds = 0;
  std::vector<std::string> outcomes;
  bool errors = false;
};

CountersRun eight_counters(const TestDatabase& db, std::int32_t first_code) {
  CountersRun run;
  std::vector<std::pair<pid_t, int>> children;
  run.seconds = seconds_of([&] {
    for (int counter = 0; counter < kCounters; ++counter) {
      int out[2];
      if (::pipe(out) != 0) give_up("pipe");
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const std::string conninfo =
            db.conninfo("application_name=counter_" + std::to_string(counter));
        const std::string seed = std::to_string(counter + 1);
        const std::string tasks = std::to_string(kTasksEach);
        const std::string first = std::to_string(first_code);
        ::execl(kDriver.c_str(), kDriver.c_str(), conninfo.c_str(), seed.c_str(), tasks.c_str(),
                first.c_str(), "2000", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(out[1]);
      children.emplace_back(pid, out[0]);
    }
    for (const auto& [pid, fd] : children) {
      std::string text;
      char chunk[512];
      for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, got);
      ::close(fd);
      int status = 0;
      ::waitpid(pid, &status, 0);
      run.errors |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
      run.outcomes.push_back(text);
    }
  });
  return run;
}

// --- the figures ------------------------------------------------------------------------------

// What every part works on: the server, the stock file of the file engine, the export's CSV, and
// a database that holds the same records, imported by the program.
struct Bench {
  Bench(std::int32_t records, int rounds) : records(records), rounds(rounds) {}

  std::int32_t records;
  int rounds;
  PrivateServer server;
  testing::TempDir ws;
  fs::path shop = ws / "shop";
  fs::path csv = ws / "items.csv";
  fs::path table_csv = ws / "rows.csv";
  std::vector<std::unique_ptr<TestDatabase>> imported;

  void import_into_a_fresh_stock() {
    imported.push_back(std::make_unique<TestDatabase>(Holding::a_stock, server.socket()));
    require(
        testing::run_command(kProgram, ws.path(),
                             {"--database", imported.back()->conninfo(), "import", csv.string()}),
        "gemmora import");
  }
};

// The program's import into a fresh stock, beside psql's \copy of the same rows into the same
// table of another fresh stock; and, for scale, psql's \copy of the export's own CSV file into a
// plain table of its seven columns, without the stock's indexes, constraint and record.
bool measure_import(Bench& b) {
  Rounds import_rounds, copy_in_rounds, plain_rounds;
  alternate(
      b.rounds, [&] { b.import_into_a_fresh_stock(); }, import_rounds,
      [&] {
        TestDatabase theirs(Holding::a_stock, b.server.socket());
        require(psql(theirs, "\\copy gemmora.stock (record, name, material) from '" +
                                 b.table_csv.string() + "' with (format csv)"),
                "psql \\copy from");
      },
      copy_in_rounds);
  const bool missed = report("gemmora import of the CSV", import_rounds,
                             "psql \\copy of the rows as CSV", copy_in_rounds, 1.2);
  for (int round = 0; round < b.rounds; ++round) {
    TestDatabase plain(b.server.socket());
    require(psql(plain,
                 "CREATE TABLE items (category text, code integer, name text, material text,"
                 " quantity integer, weight_range integer, karat integer)"),
            "psql create");
    plain_rounds.seconds.push_back(seconds_of([&] {
      require(psql(plain, "\\copy items from '" + b.csv.string() + "' with (format csv, header)"),
              "psql \\copy of the CSV");
    }));
  }
  return missed | report("gemmora import of the CSV", import_rounds,
                        "psql \\copy, a plain 7-column table", plain_rounds, 2.0);
}

// The program's check beside psql's count of the stock's rows, each a process of its own.
bool measure_check(Bench& b, const TestDatabase& db) {
  Rounds check_rounds, count_rounds;
  alternate(
      b.rounds,
      [&] {
        require(testing::run_command(kProgram, b.ws.path(), {"--database", db.conninfo(), "check"}),
                "gemmora check");
      },
      check_rounds, [&] { require(psql(db, "SELECT count(*) FROM gemmora.stock"), "psql count"); },
      count_rounds);
  return report("gemmora check", check_rounds, "psql SELECT count(*)", count_rounds, 2.0);
}

// The peak of the process's resident memory since the last reset, in MiB.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024;
  }
  return 0;
}
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// How long a name search takes to its first hit from the stock's opening, as the search screen
// opens it, and to its end, and the memory it took.
struct NameSearch {
  double first_hit = 0;
  double whole = 0;
  double peak_growth_mib = 0;
  std::size_t hits = 0;
};

NameSearch search_by_name(stock::StockEngine& engine, const std::string& name) {
  NameSearch search;
  reset_peak();
  const double before = peak_mib();
  const auto start = Clock::now();
  if (!engine.open(stock::OpenMode::update).ok()) give_up("open for a search");
  engine.scan_name(name, [&](const stock::staff&) {
    if (search.hits++ == 0) {
      search.first_hit = std::chrono::duration<double>(Clock::now() - start).count();
    }
  });
  search.whole = std::chrono::duration<double>(Clock::now() - start).count();
  if (!engine.scanned().ok()) give_up("search: " + engine.scanned().describe());
  engine.close();
  search.peak_growth_mib = peak_mib() - before;
  return search;
}

bool report_name_search(const char* what, const NameSearch& ours, const NameSearch& file) {
  const double ratio = ours.first_hit / file.first_hit;
  std::printf(
      "%-34s first hit %7.2f ms, all %zu in %7.1f ms, +%5.1f MiB;  file engine first hit %7.2f ms,"
      " all in %7.1f ms, +%5.1f MiB  ratio %.2f (<= 2.0: %s)\n",
      what, ours.first_hit * 1e3, ours.hits, ours.whole * 1e3, ours.peak_growth_mib,
      file.first_hit * 1e3, file.whole * 1e3, file.peak_growth_mib, ratio,
      ratio <= 2.0 ? "met" : "MISSED");
  return ratio > 2.0;
}

// Item 7's name among the bench's records, then a name 200,000 records of a stock of their own
// share, on each engine: the best of the rounds.
bool measure_name_search(Bench& b, stock::StockEngine& shared) {
  const auto best_of = [&](stock::StockEngine& engine, const std::string& name) {
    NameSearch best;
    for (int round = 0; round < b.rounds; ++round) {
      const NameSearch s = search_by_name(engine, name);
      if (round == 0 || s.first_hit < best.first_hit) best = s;
    }
    return best;
  };
  stock::FileEngine file(stock::system_files(), b.shop);
  const std::string seventh(stock::field_text(testing::numbered_record(7).name));
  bool missed =
      report_name_search("search by name, one hit", best_of(shared, seventh), best_of(file, seventh));

  constexpr std::int32_t kShared = 200'000;
  std::string rings;
  for (std::int32_t code = 1; code <= kShared; ++code) {
    rings += testing::record_bytes(testing::make_record({code, "Ring"}));
  }
  const fs::path ring_shop = b.ws / "rings";
  fs::create_directory(ring_shop);
  testing::write_file(ring_shop / "stf.dat", rings);
  TestDatabase ring_db(Holding::a_stock, b.server.socket());
  import_records(*ring_db.open(), rings);
  rings.clear();
  rings.shrink_to_fit();
  std::unique_ptr<stock::StockEngine> ring_engine;
  const stock::StockPlace place{ring_shop, ring_db.conninfo(), GEMMORA_MODULE};
  if (!stock::open_engine(stock::system_files(), place, ring_engine).ok()) give_up("rings");
  stock::FileEngine ring_file(stock::system_files(), ring_shop);
  missed |= report_name_search("search by name, 200,000 hits", best_of(*ring_engine, "Ring"),
                               best_of(ring_file, "Ring"));
  return missed;
}

// The program's export beside psql's \copy ... to of the same columns, in the stock's order.
bool measure_export(Bench& b, const TestDatabase& db) {
  Rounds export_rounds, copy_out_rounds;
  alternate(
      b.rounds,
      [&] {
        require(testing::run_command(
                    kProgram, b.ws.path(),
                    {"--database", db.conninfo(), "export", (b.ws / "out.csv").string()}),
                "gemmora export");
      },
      export_rounds,
      [&] {
        require(psql(db,
                     "\\copy (SELECT category, code, name, material, quantity, weight_range,"
                     " karat FROM gemmora.stock ORDER BY position) to '" +
                         (b.ws / "psql.csv").string() + "' with (format csv, header)"),
                "psql \\copy to");
      },
      copy_out_rounds);
  return report("gemmora export to CSV", export_rounds, "psql \\copy ... to CSV", copy_out_rounds,
                1.5);
}

// The program's move-out into an empty folder beside psql's binary \copy ... to of the same
// rows, as the move reads them.
bool measure_move_out(Bench& b, const TestDatabase& db) {
  const fs::path folder = b.ws / "moved-out";
  Rounds move_rounds, copy_out_rounds;
  alternate(
      b.rounds,
      [&] {
        fs::remove_all(folder);  // not worth timing apart: a folder of two small files
        fs::create_directory(folder);
        require(testing::run_command(kProgram, b.ws.path(),
                                     {"--database", db.conninfo(), "move-out", folder.string()}),
                "gemmora move-out");
      },
      move_rounds,
      [&] {
        require(
            psql(db, "\\copy (SELECT position, record FROM gemmora.stock ORDER BY position) to '" +
                         (b.ws / "rows.bin").string() + "' with (format binary)"),
            "psql binary \\copy to");
      },
      copy_out_rounds);
  if (fs::file_size(folder / "stf.dat") != static_cast<std::uintmax_t>(b.records) * 108) {
    give_up("move-out left a stock file of another size");
  }
  return report("gemmora move-out to a folder", move_rounds, "psql binary \\copy ... to",
                copy_out_rounds, 1.2);
}

bool measure_list(Bench& b, stock::StockEngine& shared) {
  const auto records = static_cast<std::size_t>(b.records);
  Rounds database_list, file_list;
  alternate(
      b.rounds, [&] { list_through_the_screens(b.shop, &shared, records); }, database_list,
      [&] { list_through_the_screens(b.shop, nullptr, records); }, file_list);
  return report("item list, database engine", database_list, "item list, file engine", file_list,
                2.0);
}

// Through the search screen on each engine, and the library's call alone.
void measure_search(Bench& b, stock::StockEngine& shared,
                    stock::database::StockDatabase& connection) {
  const double screen_search = search_through_the_screen(b.shop, &shared, b.records, 5000);
  const double file_search = search_through_the_screen(b.shop, nullptr, b.records, 20);
  std::mt19937 random(5);
  std::uniform_int_distribution<std::int32_t> code(1, b.records);
  const double call = seconds_of([&] {
                        for (int i = 0; i < 20000; ++i) {
                          std::optional<StoredRecord> found;
                          if (!connection.first_of_code(code(random), found).ok() || !found) {
                            give_up("first_of_code");
                          }
                        }
                      }) /
                      20000;
  std::printf(
      "search by code, database engine:   %7.1f us through the screen, %5.1f us the call alone"
      " (<= 1000 us: %s); file engine %7.1f us through the screen\n",
      screen_search * 1e6, call * 1e6, screen_search <= 1e-3 ? "met" : "MISSED", file_search * 1e6);
}

// Eight counters at once, in a range of codes around the stock's last ones; then check.
// The counters' outcome lines' value of `name` ("saved=12 ..."), summed.
long total_of(const std::vector<std::string>& outcomes, const std::string& name) {
  long total = 0;
  for (const std::string& line : outcomes) {
    const std::size_t at = line.find(" " + name + "=");
    const std::size_t from = line.starts_with(name + "=") ? 0 : at;
    if (from != std::string::npos) total += std::atol(line.c_str() + line.find('=', from) + 1);
  }
  return total;
}

bool measure_counters(Bench& b, const TestDatabase& db) {
  const long before = std::atol(db.session()->value("SELECT count(*) FROM gemmora.stock").c_str());
  const CountersRun counters = eight_counters(db, b.records - 999);
  std::printf("\n%d counters, %d tasks each: %.2f s, %.0f tasks per second\n", kCounters,
              kTasksEach, counters.seconds, kCounters * kTasksEach / counters.seconds);
  for (const std::string& line : counters.outcomes) std::printf("  %s", line.c_str());
  const testing::CommandRun check =
      testing::run_command(kProgram, b.ws.path(), {"--database", db.conninfo(), "check"});
  std::printf("check afterwards (status %d):\n%s", check.status, check.out.c_str());
  // Nothing lost and nothing twice: every save the screens told is there, every removal gone.
  const long expected =
      before + total_of(counters.outcomes, "saved") - total_of(counters.outcomes, "deleted");
  const long now = std::atol(db.session()->value("SELECT count(*) FROM gemmora.stock").c_str());
  std::printf("records: %ld before, %ld after; as the screens told: %ld (%s)\n", before, now,
              expected, now == expected ? "met" : "MISSED");
  std::printf("errors beside the refusals: %s\n", counters.errors ? "SOME (see above)" : "none");
  return !counters.errors && check.status == 0 && now == expected;
}

}  // namespace

int main(int argc, char** argv) {
  Bench b(argc > 1 ? std::atoi(argv[1]) : 1'000'000, argc > 2 ? std::atoi(argv[2]) : 3);
  const std::string only = argc > 3 ? argv[3] : "";
  const auto measured = [&](std::string_view part) { return only.empty() || only == part; };
  fs::create_directory(b.shop);
  bench::write_stock_file(b.shop / "stf.dat", b.records);
  require(testing::run_command(kProgram, b.shop, {"export", b.csv.string()}), "export of the file");
  write_table_rows_csv(b.table_csv, b.records);
  std::printf("%d records; %d rounds each, the sides alternating which goes first\n\n", b.records,
              b.rounds);

  bool missed = false;
  if (measured("import")) {
    missed |= measure_import(b);
  } else {
    b.import_into_a_fresh_stock();
  }
  b.imported.resize(1);
  const TestDatabase& db = *b.imported.front();
  auto connection = db.open("application_name=bench");
  std::unique_ptr<stock::StockEngine> shared_engine;
  const stock::StockPlace place{b.shop, db.conninfo("application_name=bench"), GEMMORA_MODULE};
  if (const stock::IoStatus opened =
          stock::open_engine(stock::system_files(), place, shared_engine);
      !opened.ok()) {
    give_up("the database engine: " + opened.describe());
  }
  stock::StockEngine& shared = *shared_engine;
  if (measured("export")) missed |= measure_export(b, db);
  if (measured("check")) missed |= measure_check(b, db);
  if (measured("move-out")) missed |= measure_move_out(b, db);
  if (measured("name")) missed |= measure_name_search(b, shared);
  if (measured("list")) missed |= measure_list(b, shared);
  if (measured("search")) measure_search(b, shared, *connection);
  if (measured("counters")) missed |= !measure_counters(b, db);
  return missed ? 1 : 0;
}
