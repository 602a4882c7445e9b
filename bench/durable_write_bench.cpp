// What making a write safe across a power cut costs: an add and an edit in a stock file of
// 1,000,000 records, through the stock layer's journalled change, beside the same write
// made the plain way (the record written, the file synced, no journal). The fsyncs are timed on
// their own (this executable stands in front of the C library's fsync), so that the program's
// own time shows apart from the disk's.
//
//   gemmora_write_bench [Google Benchmark flags]
//
// Each benchmark times the write alone; the code lookup before it (a scan of the whole file) is
// timed once, for scale.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/stock_file_generator.h"
#include "stock/file/file_engine.h"
#include "stock/stock_state.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SyncTally {
  long calls = 0;
  Clock::duration spent{};
};
SyncTally& sync_tally() {
  static SyncTally tally;
  return tally;
}

}  // namespace

// Every fsync of the stock layer comes through here.
extern "C" int fsync(int fd) {
  using SyncFn = int (*)(int);
  static const SyncFn real_fsync = [] {
    void* symbol = ::dlsym(RTLD_NEXT, "fsync");
    SyncFn function;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
  }();
  const auto started = Clock::now();
  const int result = real_fsync(fd);
  sync_tally().spent += Clock::now() - started;
  ++sync_tally().calls;
  return result;
}

namespace gemmora::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kRecords = 1'000'000;
constexpr std::int32_t kEditedCode = kRecords / 2;

void check(const stock::IoStatus& status) {
  if (!status.ok()) throw std::runtime_error(status.describe());
}

fs::path make_folder() {
  std::string pattern = (fs::temp_directory_path() / "gemmora-write-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  write_stock_file(fs::path(pattern) / stock::kStockFile, kRecords);
  ::sync();
  return pattern;
}

const fs::path& folder() {
  static const fs::path path = make_folder();
  return path;
}

enum class Task { add, edit };
enum class Protocol { journalled, plain };

// The record the task writes, with the stream placed as the screen leaves it.
void prepare(stock::StockState& st, Task task, std::int32_t next_code) {
  if (task == Task::add) {
    if (stock::checkid(st, next_code) != 1) throw std::runtime_error("code in use");
    st.a.id = next_code;
  } else {
    if (stock::checkid(st, kEditedCode) != 0) throw std::runtime_error("no record to edit");
    st.a.Quantity += 1;
  }
}

// The plain way: the record written where the stock layer would write it, then the file synced.
void write_plainly(const stock::StockState& st, const stock::FileEngine& engine, Task task,
                   int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw std::runtime_error("fstat failed");
  const auto record = static_cast<off_t>(stock::kRecordSize);
  const off_t at =
      task == Task::add ? info.st_size - info.st_size % record : engine.fp.tell() - record;
  if (::pwrite(fd, &st.a, stock::kRecordSize, at) != record || ::fsync(fd) != 0) {
    throw std::runtime_error("plain write failed");
  }
}

void write(stock::StockState& st, const stock::FileEngine& engine, Task task, Protocol protocol,
           int plain_fd) {
  if (protocol == Protocol::journalled) {
    check(task == Task::add ? stock::appenditem(st) : stock::rewriteitem(st));
    return;
  }
  write_plainly(st, engine, task, plain_fd);
}

void durable_write(benchmark::State& state, Task task, Protocol protocol) {
  stock::FileEngine engine(stock::system_files(), folder());
  stock::StockState st(engine);
  check(engine.open(task == Task::add ? stock::OpenMode::append : stock::OpenMode::update));
  std::int32_t next_code = kRecords * 2 + static_cast<std::int32_t>(protocol) * kRecords;
  const int plain_fd = ::open((folder() / stock::kStockFile).c_str(), O_RDWR | O_CLOEXEC);
  if (plain_fd < 0) throw std::runtime_error("cannot open the stock file");
  Clock::duration synced{};
  Clock::duration total{};
  long syncs = 0;
  for (auto _ : state) {
    // An assistant's adds come seconds apart; one that follows a change of the stock file within
    // the filesystem's clock step reads the file again to know its code is still free
    // (stock/file/file_version.h), which is not the write's own cost.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    prepare(st, task, next_code++);
    const SyncTally before = sync_tally();
    const auto started = Clock::now();
    write(st, engine, task, protocol, plain_fd);
    const auto took = Clock::now() - started;
    total += took;
    synced += sync_tally().spent - before.spent;
    syncs += sync_tally().calls - before.calls;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  stock::close_stock(st);
  ::close(plain_fd);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["fsync_ms"] =
      std::chrono::duration<double, std::milli>(synced).count() / iterations;
  state.counters["own_ms"] =
      std::chrono::duration<double, std::milli>(total - synced).count() / iterations;
  state.counters["fsyncs"] = static_cast<double>(syncs) / iterations;
}

void lookup_scan(benchmark::State& state) {
  stock::FileEngine engine(stock::system_files(), folder());
  stock::StockState st(engine);
  check(engine.open(stock::OpenMode::read));
  for (auto _ : state) benchmark::DoNotOptimize(stock::checkid(st, -1));
  stock::close_stock(st);
}

void register_all() {
  const struct {
    const char* name;
    Task task;
    Protocol protocol;
  } writes[] = {
      {"add/journalled", Task::add, Protocol::journalled},
      {"add/plain", Task::add, Protocol::plain},
      {"edit/journalled", Task::edit, Protocol::journalled},
      {"edit/plain", Task::edit, Protocol::plain},
  };
  for (const auto& w : writes) {
    benchmark::RegisterBenchmark(w.name, durable_write, w.task, w.protocol)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
  }
  benchmark::RegisterBenchmark("lookup_scan_of_1000000", lookup_scan)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);
}

}  // namespace
}  // namespace gemmora::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gemmora::bench::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(gemmora::bench::folder(), ignored);
  std::printf(
      "Time: the write alone, fsyncs included; fsync_ms: the part spent in fsync;\n"
      "own_ms: the rest, the program's own time.\n");
  return 0;
}
