// An add knows its code is still free without reading the stock file again only when the file's
// status tells that nothing was written since the look-up; every other time it reads it again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statfs.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "stock/file/file_version.h"
#include "stock_file_test.h"
#include "support/faulty_files.h"

namespace gemmora::testing {
namespace {

using stock::FileVersion;

timespec at_ns(std::int64_t ns) {
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

struct stat status_changed_at(std::int64_t ns) {
  struct stat status {};
  status.st_dev = 1;
  status.st_ino = 2;
  status.st_size = 108;
  status.st_mtim = at_ns(ns);
  status.st_ctim = at_ns(ns);
  return status;
}

struct statfs filesystem_of_type(long type) {
  struct statfs fs {};
  fs.f_type = type;
  return fs;
}

TEST(FileVersion, OnlyAStatusOlderThanTheClockStepOfALocalFilesystemTells) {
  constexpr long kExt4 = 0xEF53, kNfs = 0x6969, kFuse = 0x65735546;
  constexpr std::int64_t kNow = 1'000'000'000'000'000'000;
  const struct {
    const char* what;
    long type;
    std::int64_t changed;  // ns
    bool telling;
  } cases[] = {
      {"a change a second ago, ext4", kExt4, kNow - 1'000'000'123, true},
      {"a change 5 ms ago: the same clock step", kExt4, kNow - 5'000'123, false},
      {"whole seconds, 2 s ago (FAT's step)", kExt4, kNow - 2'000'000'000, false},
      {"whole seconds, 10 s ago", kExt4, kNow - 10'000'000'000, true},
      {"an NFS file an hour old: another clock", kNfs, kNow - 3'600'000'000'123, false},
      {"a FUSE file an hour old", kFuse, kNow - 3'600'000'000'123, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FileVersion version =
        stock::version_of(status_changed_at(c.changed), filesystem_of_type(c.type), at_ns(kNow));
    EXPECT_EQ(version.telling, c.telling);
    EXPECT_EQ(stock::unchanged_since(version, status_changed_at(c.changed)), c.telling);
  }
}

TEST(FileVersion, AnyDifferenceOfTheStatusIsAChange) {
  constexpr std::int64_t kNow = 1'000'000'000'000'000'000, kThen = kNow - 60'000'000'123;
  const FileVersion version =
      stock::version_of(status_changed_at(kThen), filesystem_of_type(0xEF53), at_ns(kNow));
  ASSERT_TRUE(version.telling);
  const struct {
    const char* what;
    void (*change)(struct stat&);
  } changes[] = {
      {"another file", [](struct stat& s) { s.st_ino = 3; }},
      {"another device", [](struct stat& s) { s.st_dev = 9; }},
      {"another length", [](struct stat& s) { s.st_size = 216; }},
      {"written since", [](struct stat& s) { s.st_ctim.tv_nsec += 1; }},
      {"its time set back", [](struct stat& s) { s.st_mtim.tv_sec -= 1; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    struct stat now = status_changed_at(kThen);
    c.change(now);
    EXPECT_FALSE(stock::unchanged_since(version, now));
  }
}

// The reads of the stock file between the look-up and the end of the add, through a door that
// keeps the system's clock.
class AnAddsReads : public StockFileTest {
 public:
  AnAddsReads() : StockFileTest(counting) {}

  long reads_of_the_add(const std::function<void()>& meanwhile) {
    EXPECT_TRUE(engine.open(stock::OpenMode::append).ok());
    EXPECT_EQ(checkid(st, 9), 1);
    const long before = count_reads();
    meanwhile();
    st.a = make_record({9, "Anklet"});
    saved = appenditem(st);
    close_stock(st);
    return count_reads() - before;
  }

  stock::IoStatus saved;

 private:
  long count_reads() const {
    long reads = 0;
    for (const CountedCall& call : read_call_report(report)) {
      reads += (call.call == "pread" || call.call == "read") && call.file == "stf.dat";
    }
    return reads;
  }

  const std::filesystem::path report = dir / "calls.txt";
  FaultyFiles counting{
      FaultPlan{dir.path().string(), 0, FaultPlan::Mode::fail, 0, report.string(), "", true}};
};

TEST_F(AnAddsReads, AStockFileUntouchedSinceTheLookUpIsNotReadAgain) {
  put_stock(records_bytes({{1, "Ring"}, {2, "Chain"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the clock's step
  EXPECT_EQ(reads_of_the_add([] {}), 0);
  EXPECT_TRUE(saved.ok()) << saved.describe();
  EXPECT_EQ(codes_in(stock_on_disk()), (std::vector<std::int32_t>{1, 2, 9}));
}

// A stock of the same length copied over the file in place, the code now held in it: the
// change shows in the file's status, so the add reads the file again and is refused.
TEST_F(AnAddsReads, AStockCopiedInPlaceSinceTheLookUpIsReadAgain) {
  put_stock(records_bytes({{1, "Ring"}, {2, "Chain"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const long reads = reads_of_the_add([&] {
    put_stock(records_bytes({{1, "Ring"}, {9, "Hoop"}}));
  });
  EXPECT_GT(reads, 0);
  EXPECT_EQ(saved.reason(), stock::Reason::code_held);
  EXPECT_EQ(codes_in(stock_on_disk()), (std::vector<std::int32_t>{1, 9}));
}

}  // namespace
}  // namespace gemmora::testing
