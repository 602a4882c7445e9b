// Something other than a regular file under the stock file's name: every screen that meets it
// says so where it tells its other failures, at once, and leaves it as it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/screen_test.h"
#include "support/special_files.h"
#include "support/stock_fixture.h"

namespace gemmora::testing {
namespace {

struct Kind {
  const char* what;
  std::function<void(const std::filesystem::path&)> make;
  const char* reason;
};

struct ScreenCase {
  const char* what;
  ScreenFunction screen;
  std::function<void(console::ScriptedDevice&)> keys;
  int column;
  int row;
  const char* failure;  // the text before the reason
};

TEST(OddStockFile, EveryScreenRefusesItWithTheReasonAndLeavesIt) {
  const Kind kinds[] = {
      {"a FIFO", make_fifo, "Is a FIFO"},
      {"a socket", make_socket, "Is a socket"},
      {"a link to a device",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/null", p); },
       "Is a character device"},
  };
  const ScreenCase screens[] = {
      {"add", additem, [](auto& k) { k.line("1").press('x'); }, 21, 13,
       "The record could not be saved: "},
      {"list", viewitem, [](auto& k) { k.press(13); }, 3, 4, "The stock could not be read: "},
      {"search by code", searchitem, [](auto& k) { k.press('1').line("5").press('n'); }, 20, 7,
       "The stock could not be read: "},
      {"edit", edititem, [](auto& k) { k.line("5").press('n').press(13); }, 15, 14,
       "The record could not be modified: "},
      {"remove", deleteitem, [](auto& k) { k.line("5").press('n'); }, 10, 10,
       "The record could not be deleted: "},
  };
  for (const Kind& kind : kinds) {
    for (const ScreenCase& c : screens) {
      SCOPED_TRACE(std::string(c.what) + " meets " + kind.what);
      ScreenTest bench;
      kind.make(bench.stock_path());
      const auto type = std::filesystem::symlink_status(bench.stock_path()).type();
      // A writer holds the FIFO open, so that an open which did wait for one would not hang here.
      const int writer = ::open(bench.stock_path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      c.keys(bench.keys);
      EXPECT_EQ(bench.run(c.screen), Screen::main_menu);
      const std::string expected = std::string(c.failure) + kind.reason;
      EXPECT_EQ(bench.at(c.column, c.row, static_cast<int>(expected.size()) + 1), expected + " ")
          << bench.dump();
      EXPECT_EQ(bench.keys.bells(), 1);
      EXPECT_EQ(std::filesystem::symlink_status(bench.stock_path()).type(), type);
      EXPECT_FALSE(std::filesystem::exists(bench.dir / "test.dat"));
      if (writer >= 0) ::close(writer);
    }
  }
}

// The journal an add or an edit writes first: one that is no regular file stops the write before
// it begins, and the reason names it.
TEST(OddStockFile, AJournalThatIsNoRegularFileStopsTheAddAndTheEditBeforeTheyWrite) {
  const Kind kinds[] = {
      {"a FIFO", make_fifo, "Is a FIFO"},
      {"a directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       "Is a directory"},
  };
  const ScreenCase screens[] = {
      {"add", additem,
       [](auto& k) {
         k.line("1").line("9").line("Ring").line("Gold").line("1").line("2").line("3");
       },
       21, 14, "The record could not be saved: "},
      {"edit", edititem,
       [](auto& k) {
         k.line("1").line("Ring").line("Gold").line("1").line("2").line("3").press('n').press(13);
       },
       15, 14, "The record could not be modified: "},
  };
  for (const Kind& kind : kinds) {
    for (const ScreenCase& c : screens) {
      SCOPED_TRACE(std::string(c.what) + " meets " + kind.what);
      ScreenTest bench;
      write_stock(bench.stock_path(), {{1, "Chain", "Silver", 4, 8, 24, 5}});
      const std::string before = bench.stock_bytes();
      const std::filesystem::path journal = bench.dir / "stf.dat-journal";
      kind.make(journal);
      const auto type = std::filesystem::symlink_status(journal).type();
      // A reader holds the FIFO open, so that an open which did wait for one would not hang here.
      const int reader = ::open(journal.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      c.keys(bench.keys);
      (void)bench.run(c.screen);
      const std::string expected = std::string(c.failure) + "stf.dat-journal: " + kind.reason;
      EXPECT_EQ(bench.at(c.column, c.row, static_cast<int>(expected.size()) + 1), expected + " ")
          << bench.dump();
      EXPECT_EQ(bench.stock_bytes(), before);
      EXPECT_EQ(std::filesystem::symlink_status(journal).type(), type);
      if (reader >= 0) ::close(reader);
    }
  }
}

}  // namespace
}  // namespace gemmora::testing
