// The stock operations against plain file reads and copies of the same files, side by side in
// one run, and the peak memory of a scan and a removal over a million records.
//
//   gemmora_bench [Google Benchmark flags, e.g. --benchmark_filter=scan]
//
// Each operation is timed right after its baseline, and the whole set runs several rounds so
// that other load on the machine shows in both; the table gives the best and the median round,
// and each bound is held against each round's own ratio, whose median and range are given. The
// run fails only where the ratio passes its bound in every round: noise alone does not fail it.
// The peak memory of an operation is measured in a process of its own that does that operation
// alone, beside one that does nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/stock_file_generator.h"
#include "stock/file/file_engine.h"
#include "stock/file/page_buffer.h"
#include "stock/file/shop_files.h"
#include "stock/stock_state.h"

namespace gemmora::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr std::int32_t kSizes[] = {10'000, 100'000, 1'000'000};
constexpr std::int32_t kLargest = 1'000'000;
constexpr std::string_view kAbsentName = "NoSuchItem";

stock::File open_or_throw(const fs::path& path, int flags) {
  int fd = -1;
  if (const stock::IoStatus opened = stock::system_files().open(path, flags, 0644, fd);
      !opened.ok()) {
    throw std::system_error(opened.error(), std::generic_category(), path.string());
  }
  return stock::File(stock::system_files(), fd);
}

void check(const stock::IoStatus& status) {
  if (!status.ok()) throw std::runtime_error(status.describe());
}

// The folders of the run: one per scanned size, and one whose stock file the removals rewrite.
struct Workspace {
  fs::path root;
  fs::path scan_folder(std::int32_t records) const { return root / std::to_string(records); }
  fs::path removal_folder() const { return root / "removal"; }
};

Workspace make_workspace() {
  std::string pattern = (fs::temp_directory_path() / "gemmora-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  Workspace ws{pattern};
  for (std::int32_t records : kSizes) {
    fs::create_directory(ws.scan_folder(records));
    write_stock_file(ws.scan_folder(records) / stock::kStockFile, records);
  }
  fs::create_directory(ws.removal_folder());
  write_stock_file(ws.removal_folder() / stock::kStockFile, kLargest);
  ::sync();  // no writeback of the new files while the timings run
  return ws;
}

// --- the baselines ---

std::size_t read_whole_file(const fs::path& path) {
  const stock::File fd = open_or_throw(path, O_RDONLY);
  const stock::PageBuffer block(kBlock);  // as fast as a read can land
  std::size_t total = 0;
  for (ssize_t got; (got = ::read(fd.fd(), block.data(), kBlock)) > 0;) {
    benchmark::DoNotOptimize(block.data());
    total += static_cast<std::size_t>(got);
  }
  return total;
}

void copy_whole_file(const fs::path& from, const fs::path& to) {
  const stock::File in = open_or_throw(from, O_RDONLY);
  const stock::File out = open_or_throw(to, O_WRONLY | O_CREAT | O_TRUNC);
  const stock::PageBuffer block(kBlock);
  for (ssize_t got; (got = ::read(in.fd(), block.data(), kBlock)) > 0;) {
    if (::write(out.fd(), block.data(), static_cast<std::size_t>(got)) != got) {
      throw std::runtime_error("short write");
    }
  }
}

// --- the operations ---

int scan_by_code(const fs::path& folder) {
  stock::FileEngine engine(stock::system_files(), folder);
  stock::StockState st(engine);
  check(engine.open(stock::OpenMode::read));
  const int free = stock::checkid(st, -1);
  stock::close_stock(st);
  return free;
}

// The search screen's scan by name, as it runs on the screen.
int scan_by_name(const fs::path& folder) {
  stock::FileEngine engine(stock::system_files(), folder);
  stock::StockState st(engine);
  const stock::OpenStock file(st, stock::OpenMode::update);
  check(file.opened());
  int hits = 0;
  (void)stock::scan_name(st, file, kAbsentName, [&hits](const stock::staff&) { ++hits; });
  return hits;
}

// As the remove screen removes: the code's records shown by a scan, then removed.
void remove_one_code(const fs::path& folder, std::int32_t code, bool sync_to_disk) {
  stock::FileEngine engine(stock::system_files(), folder);
  engine.set_durability(sync_to_disk ? stock::Durability::synced : stock::Durability::unsynced);
  stock::StockState st(engine);
  const stock::OpenStock file(st, stock::OpenMode::update);
  check(file.opened());
  (void)stock::scan_code(st, file, code, [](const stock::staff&) {});
  check(stock::removecode(st, code));
}

// --- the benchmarks ---

// Each operation is timed right after the plain file work it is held against.
struct Comparison {
  const char* operation;
  const char* baseline;
  std::int32_t records;
  double bound;  // the operation may take at most this many times as long
};

constexpr Comparison kComparisons[] = {
    {"checkid_scan", "plain_read", 10'000, 1.5},   {"checkid_scan", "plain_read", 100'000, 1.5},
    {"checkid_scan", "plain_read", kLargest, 1.2}, {"name_scan", "plain_read", kLargest, 1.2},
    {"removecode", "plain_copy", kLargest, 2.0},
};
constexpr int kRounds = 5;

std::string operation_name(const Comparison& c) {
  return std::string(c.operation) + "/" + std::to_string(c.records);
}
std::string baseline_name(const Comparison& c) {
  return std::string(c.baseline) + "_beside_" + c.operation + "/" + std::to_string(c.records);
}

std::function<void()> work(std::string_view kind, const Workspace& ws, std::int32_t records) {
  const fs::path scanned = ws.scan_folder(records);
  const fs::path removal = ws.removal_folder();
  if (kind == "plain_read") {
    return [=] { benchmark::DoNotOptimize(read_whole_file(scanned / stock::kStockFile)); };
  }
  if (kind == "checkid_scan") return [=] { benchmark::DoNotOptimize(scan_by_code(scanned)); };
  if (kind == "name_scan") return [=] { benchmark::DoNotOptimize(scan_by_name(scanned)); };
  if (kind == "plain_copy") {
    return [=] { copy_whole_file(removal / stock::kStockFile, removal / "copy.dat"); };
  }
  // A different code each time, so that every removal takes a record out.
  auto next_code = std::make_shared<std::int32_t>(records / 2);
  return [=] { remove_one_code(removal, (*next_code)++, false); };
}

void add_benchmark(const std::string& name, std::function<void()> run) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [run](benchmark::State& state) {
                                 for (auto _ : state) run();
                               })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.05);
}

void register_benchmarks(const Workspace& ws) {
  for (const Comparison& c : kComparisons) {
    add_benchmark(baseline_name(c), work(c.baseline, ws, c.records));
    add_benchmark(operation_name(c), work(c.operation, ws, c.records));
  }
}

// Gathers the real time per iteration (ms) of every round of every benchmark; prints nothing.
class Collector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
  }
  bool has(const std::string& name) const { return times_.contains(name); }
  const std::vector<double>& rounds(const std::string& name) const { return times_.at(name); }
  double best(const std::string& name) const { return sorted(name).front(); }
  double median(const std::string& name) const {
    const std::vector<double> all = sorted(name);
    return all[all.size() / 2];
  }

 private:
  std::vector<double> sorted(const std::string& name) const {
    std::vector<double> all = times_.at(name);
    std::sort(all.begin(), all.end());
    return all;
  }
  std::map<std::string, std::vector<double>> times_;
};

void print_timing(const Collector& times, const std::string& name, std::int32_t records) {
  std::printf("  %-44s %8.3f %8.3f %8.2f\n", name.c_str(), times.best(name), times.median(name),
              times.best(name) * 1e6 / records);
}

// The table, and each bound held against each round's ratio; true when one is passed in every
// round.
bool print_report(const Collector& times) {
  const auto measured = [&](const Comparison& c) {
    return times.has(operation_name(c)) && times.has(baseline_name(c));
  };
  std::printf("\nReal time over %d interleaved rounds, ms:           best   median  ns/record\n",
              kRounds);
  for (const Comparison& c : kComparisons) {
    if (!measured(c)) continue;
    print_timing(times, baseline_name(c), c.records);
    print_timing(times, operation_name(c), c.records);
  }
  std::printf(
      "\nEach round's ratio to the baseline run beside it    median  (range)        bound\n");
  bool missed = false;
  for (const Comparison& c : kComparisons) {
    if (!measured(c)) continue;
    const std::vector<double>& ops = times.rounds(operation_name(c));
    const std::vector<double>& bases = times.rounds(baseline_name(c));
    std::vector<double> ratios;
    for (std::size_t r = 0; r < ops.size() && r < bases.size(); ++r) {
      ratios.push_back(ops[r] / bases[r]);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    const bool every_round = ratios.front() > c.bound;
    missed |= every_round;
    std::printf(
        "  %-44s %6.2fx (%.2f to %.2f)  %.1fx %s\n", operation_name(c).c_str(), median,
        ratios.front(), ratios.back(), c.bound,
        every_round ? "MISSED in every round" : (median <= c.bound ? "met" : "met in some rounds"));
  }
  return missed;
}

// --- peak memory, each operation in a process of its own ---

int run_measured_operation(std::string_view operation, const fs::path& folder) {
  if (operation == "scan") return scan_by_code(folder) == 1 ? 0 : 1;
  if (operation == "name-scan") return scan_by_name(folder) == 0 ? 0 : 1;
  if (operation == "remove") {
    remove_one_code(folder, 1, true);
    return 0;
  }
  return operation == "idle" ? 0 : 2;
}

// The high-water mark of this process's resident memory, in KiB (VmHWM counts this process
// image only, unlike ru_maxrss, which an exec'd child inherits from the process it came from).
long own_peak_kib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  long kib = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// The peak resident size of a fresh process that runs `operation` alone, in KiB.
long peak_kib_of(const std::string& operation, const fs::path& folder) {
  const std::string command = "'" + fs::read_symlink("/proc/self/exe").string() +
                              "' --measure-memory " + operation + " '" + folder.string() + "'";
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> child(::popen(command.c_str(), "r"),
                                                              ::pclose);
  long kib = -1;
  if (child == nullptr || std::fscanf(child.get(), "%ld", &kib) != 1) return -1;
  return kib;
}

void print_memory(const Workspace& ws) {
  const long idle = peak_kib_of("idle", ws.scan_folder(kLargest));
  std::printf("\nPeak resident memory (VmHWM of a process doing only that; bound 16 MiB):\n");
  std::printf("  %-48s %7.2f MiB\n", "a process that does nothing", idle / 1024.0);
  struct Measured {
    const char* label;
    const char* operation;
    fs::path folder;
  };
  const Measured measured[] = {
      {"checkid scan of 1,000,000 records", "scan", ws.scan_folder(kLargest)},
      {"scan by name of 1,000,000 records", "name-scan", ws.scan_folder(kLargest)},
      {"removecode of one code from 1,000,000 (synced)", "remove", ws.removal_folder()},
  };
  for (const Measured& m : measured) {
    const long peak = peak_kib_of(m.operation, m.folder);
    std::printf("  %-48s %7.2f MiB  (%+.2f MiB over nothing: %s)\n", m.label, peak / 1024.0,
                (peak - idle) / 1024.0, peak >= 0 && peak < 16 * 1024 ? "met" : "NOT MET");
  }
}

}  // namespace
}  // namespace gemmora::bench

int main(int argc, char** argv) {
  using namespace gemmora::bench;
  if (argc == 4 && std::string_view(argv[1]) == "--measure-memory") {
    const int status = run_measured_operation(argv[2], argv[3]);
    if (status == 0) std::printf("%ld\n", own_peak_kib());
    return status;
  }
  const Workspace ws = make_workspace();
  for (std::int32_t records : kSizes) read_whole_file(ws.scan_folder(records) / "stf.dat");
  benchmark::Initialize(&argc, argv);
  register_benchmarks(ws);
  Collector times;
  for (int round = 0; round < kRounds; ++round) benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
  const bool missed = print_report(times);
  print_memory(ws);
  std::error_code ignored;
  fs::remove_all(ws.root, ignored);
  return missed ? 1 : 0;
}
