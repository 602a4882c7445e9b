// export, import and check on 1,000,000 records (check on 4,000,000 too), side by side in one run
// with what they are held against: sqlite3's own CSV export and .import of the same rows, and a
// plain read of the stock file in 1 MiB blocks. Then the peak memory of each command, run alone.
//
//   gemmora_commands_bench [rounds [word]]    (with a word: only what names it, and its baseline)
//
// The rounds interleave every measurement, the order turned round in every other round, so that
// other load on the machine shows in all of them. The table gives the best and the median round
// of each; each bound is held against each round's own ratio, whose median and range are given.
// The run fails only where the ratio passes its bound in every round: noise alone does not fail
// it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/commands.h"
#include "bench/stock_file_generator.h"
#include "stock/file/file_engine.h"
#include "stock/file/page_buffer.h"
#include "stock/file/shop_files.h"
#include "stock/stock_state.h"
#include "support/temp_dir.h"

namespace gemmora::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kRecords = 1'000'000;
constexpr std::int32_t kLargeRecords = 4'000'000;
constexpr std::size_t kBlock = std::size_t{1} << 20;
const std::string kProgram = GEMMORA_BINARY;

std::string in_quotes(const fs::path& path) {
  return "'" + path.string() + "'";
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct Workspace {
  fs::path root;
  fs::path stock() const { return root / "stock"; }          // stf.dat of 1,000,000 records
  fs::path large() const { return root / "large"; }          // and one of 4,000,000
  fs::path csv() const { return root / "items.csv"; }        // its export
  fs::path database() const { return root / "items.db"; }    // the same rows in sqlite3
  fs::path empty() const { return root / "empty"; }          // import's target
  fs::path import_db() const { return root / "import.db"; }  // sqlite3's import target
};

Workspace make_workspace() {
  std::string pattern = (fs::temp_directory_path() / "gemmora-commands-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const Workspace ws{pattern};
  fs::create_directory(ws.stock());
  fs::create_directory(ws.large());
  fs::create_directory(ws.empty());
  write_stock_file(ws.stock() / stock::kStockFile, kRecords);
  write_stock_file(ws.large() / stock::kStockFile, kLargeRecords);
  shell("cd " + in_quotes(ws.stock()) + " && " + in_quotes(kProgram) + " export " +
        in_quotes(ws.csv()));
  shell("sqlite3 " + in_quotes(ws.database()) + " '.import --csv " + ws.csv().string() + " stock'");
  ::sync();  // no writeback of the new files while the timings run
  return ws;
}

// --- what is measured ---

std::size_t plain_read(const fs::path& path) {
  int raw = -1;
  if (!stock::system_files().open(path, O_RDONLY, 0, raw).ok()) return 0;
  const stock::File fd(stock::system_files(), raw);
  const stock::PageBuffer block(kBlock);
  std::size_t total = 0;
  for (ssize_t got; (got = ::read(fd.fd(), block.data(), kBlock)) > 0;) {
    total += static_cast<std::size_t>(got);
  }
  return total;
}

// The read that export and check share with the screens' full scans.
std::int64_t record_scan(const fs::path& folder) {
  stock::FileEngine engine(stock::system_files(), folder);
  stock::StockState st(engine);
  const stock::OpenStock file(st, stock::OpenMode::read);
  std::int64_t sum = 0;
  stock::scan_records(st, file, [&sum](const stock::staff& r) { sum += r.id; });
  return sum;
}

int check_in_process(const fs::path& folder) {
  std::FILE* null = std::fopen("/dev/null", "w");
  stock::FileEngine engine(stock::system_files(), folder);
  const int status = commands::check_stock({stock::system_files(), folder, engine}, false,
                                           {::fileno(null), null, null});
  std::fclose(null);
  return status;
}

struct Measured {
  const char* name;
  std::function<void()> run;
  std::function<void()> prepare = [] {};  // not timed
};

std::vector<Measured> measurements(const Workspace& ws) {
  const std::string program = in_quotes(kProgram);
  return {
      {"plain read, 1 MiB blocks", [=] { (void)plain_read(ws.stock() / stock::kStockFile); }},
      {"record scan (export's, check's read)", [=] { (void)record_scan(ws.stock()); }},
      {"gemmora check", [=] { (void)check_in_process(ws.stock()); }},
      {"plain read of 4,000,000", [=] { (void)plain_read(ws.large() / stock::kStockFile); }},
      {"gemmora check of 4,000,000", [=] { (void)check_in_process(ws.large()); }},
      {"sqlite3 -csv -header select *",
       [=] {
         shell("sqlite3 -csv -header " + in_quotes(ws.database()) + " 'select * from stock' > " +
               in_quotes(ws.root / "sqlite.csv"));
       }},
      {"gemmora export",
       [=] {
         shell("cd " + in_quotes(ws.stock()) + " && " + program + " export > " +
               in_quotes(ws.root / "ours.csv"));
       }},
      {"sqlite3 .import into an empty db",
       [=] {
         shell("sqlite3 " + in_quotes(ws.import_db()) + " '.import --csv " + ws.csv().string() +
               " stock'");
       },
       [=] { fs::remove(ws.import_db()); }},
      {"gemmora import into an empty folder",
       [=] {
         shell("cd " + in_quotes(ws.empty()) + " && " + program + " import " + in_quotes(ws.csv()) +
               " > /dev/null");
       },
       [=] { fs::remove(ws.empty() / stock::kStockFile); }},
  };
}

struct Bound {
  const char* operation;
  const char* baseline;
  double times;
};

constexpr Bound kBounds[] = {
    {"record scan (export's, check's read)", "plain read, 1 MiB blocks", 1.1},
    {"gemmora check", "plain read, 1 MiB blocks", 1.15},
    {"gemmora check of 4,000,000", "plain read of 4,000,000", 1.15},
    {"gemmora export", "sqlite3 -csv -header select *", 0.12},
    {"gemmora import into an empty folder", "sqlite3 .import into an empty db", 0.2},
};

// The measurements that name `word`, and what they are held against.
std::vector<Measured> chosen(const std::vector<Measured>& all, std::string_view word) {
  const auto wanted = [word](std::string_view name) {
    if (name.find(word) != std::string_view::npos) return true;
    for (const Bound& b : kBounds) {
      if (b.baseline == name && std::string_view(b.operation).find(word) != std::string_view::npos)
        return true;
    }
    return false;
  };
  std::vector<Measured> kept;
  for (const Measured& m : all) {
    if (wanted(m.name)) kept.push_back(m);
  }
  return kept;
}

double milliseconds_of(const Measured& m) {
  m.prepare();
  const auto start = std::chrono::steady_clock::now();
  m.run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Times {
  std::vector<double> rounds;
  double best() const { return *std::min_element(rounds.begin(), rounds.end()); }
  double median() const { return median_of(rounds); }
};

// --- peak memory of each command, in a process of its own ---

// Runs the program with `arguments` in `folder`, its standard output to /dev/null, and prints
// its peak resident memory in KiB. This process is small, so what the child inherits counts for
// little.
int measure_command(const char* folder, char** arguments) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::chdir(folder) != 0) ::_exit(126);
    ::execv(kProgram.c_str(), arguments);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) < 0) return 1;
  std::printf("%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

long peak_kib(const fs::path& folder, const std::string& arguments) {
  const std::string command = in_quotes(fs::read_symlink("/proc/self/exe")) + " --measure " +
                              in_quotes(folder) + " " + in_quotes(kProgram) + " " + arguments;
  std::FILE* child = ::popen(command.c_str(), "r");
  long kib = -1;
  if (child == nullptr || std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  if (child != nullptr) ::pclose(child);
  return kib;
}

void print_memory(const Workspace& ws) {
  fs::remove(ws.empty() / stock::kStockFile);
  struct Peak {
    const char* label;
    fs::path folder;
    std::string arguments;
    long bound_mib;
  };
  const Peak peaks[] = {
      {"gemmora export of 1,000,000 records", ws.stock(), "export", 16},
      {"gemmora check of 1,000,000 records", ws.stock(), "check", 16},
      {"gemmora import of 1,000,000 rows", ws.empty(), "import " + in_quotes(ws.csv()), 32},
  };
  std::printf("\nPeak resident memory (the command alone, in a process of its own):\n");
  for (const Peak& p : peaks) {
    const long kib = peak_kib(p.folder, p.arguments);
    std::printf("  %-44s %7.2f MiB   bound %2ld MiB %s\n", p.label, kib / 1024.0, p.bound_mib,
                kib >= 0 && kib <= p.bound_mib * 1024 ? "met" : "NOT MET");
  }
}

// The table, and each bound held against each round's ratio; true when one is passed in every
// round.
bool print_report(const std::vector<Measured>& measured, const std::vector<Times>& times,
                  int rounds) {
  const auto times_of = [&](std::string_view name) -> const Times* {
    for (std::size_t i = 0; i < measured.size(); ++i) {
      if (measured[i].name == name) return &times[i];
    }
    return nullptr;
  };
  std::printf("\n%d interleaved rounds, ms:                              best     median\n",
              rounds);
  for (std::size_t i = 0; i < measured.size(); ++i) {
    std::printf("  %-44s %9.2f %9.2f\n", measured[i].name, times[i].best(), times[i].median());
  }
  std::printf(
      "\nEach round's ratio to what it is held against      median  (range)        bound\n");
  bool missed = false;
  for (const Bound& b : kBounds) {
    const Times* op = times_of(b.operation);
    const Times* base = times_of(b.baseline);
    if (op == nullptr || base == nullptr) continue;
    std::vector<double> ratios;
    for (std::size_t r = 0; r < op->rounds.size(); ++r) {
      ratios.push_back(op->rounds[r] / base->rounds[r]);
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    const double median = median_of(ratios);
    const bool every_round = *low > b.times;
    missed |= every_round;
    std::printf(
        "  %-44s %6.2fx (%.2f to %.2f)  %.2fx %s\n", b.operation, median, *low, *high, b.times,
        every_round ? "MISSED in every round" : (median <= b.times ? "met" : "met in some rounds"));
  }
  return missed;
}

}  // namespace
}  // namespace gemmora::bench

int main(int argc, char** argv) {
  using namespace gemmora::bench;
  if (argc >= 4 && std::string_view(argv[1]) == "--measure") {
    return measure_command(argv[2], argv + 3);
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string_view word = argc > 2 ? argv[2] : "";
  const Workspace ws = make_workspace();
  const std::vector<Measured> measured = chosen(measurements(ws), word);
  std::vector<Times> times(measured.size());
  for (const Measured& m : measured) (void)milliseconds_of(m);  // warm the page cache
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < measured.size(); ++k) {
      const std::size_t i = round % 2 == 0 ? k : measured.size() - 1 - k;
      times[i].rounds.push_back(milliseconds_of(measured[i]));
    }
  }
  if (fs::exists(ws.root / "ours.csv") &&
      gemmora::testing::read_file(ws.root / "ours.csv") != gemmora::testing::read_file(ws.csv())) {
    std::fprintf(stderr, "the export differs from the first one\n");
    return 1;
  }
  const bool missed = print_report(measured, times, rounds);
  print_memory(ws);
  std::error_code ignored;
  fs::remove_all(ws.root, ignored);
  return missed ? 1 : 0;
}
