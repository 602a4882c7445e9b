// The failure texts the screens add to their own, with the longest reasons the stock layer
// gives: each fits the screen's 86 columns from where it starts, goes on on the rows below only
// where that screen keeps them free, and leaves every text of the screen itself where it stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "stock/file/file_engine.h"
#include "support/faulty_files.h"
#include "support/screen_test.h"
#include "support/stock_fixture.h"

namespace gemmora::testing {
namespace {

constexpr std::size_t kScreenColumns = 86;

// A journal an earlier Gemmora wrote, which did not say for which file: an add, an edit and a
// removal that meet one are refused with the longest reason a journal gives.
constexpr std::string_view kEarlierJournal = "GMRJRNL1 written before journals named their file";

const std::vector<Item> kStock = {{1, "Ring", "Gold", 1, 2, 3, 1}, {2, "Chain", "Silver"}};

struct Text {
  int column;
  int row;
  std::string text;
};

void expect_texts(const ScreenTest& screen, const std::vector<Text>& texts) {
  for (const Text& t : texts) {
    EXPECT_EQ(screen.at(t.column, t.row, static_cast<int>(t.text.size()) + 1), t.text + " ")
        << "at (" << t.column << ", " << t.row << ")\n"
        << screen.dump();
  }
}

void expect_within_the_screen(const ScreenTest& screen) {
  const auto& buffer = screen.con.screen();
  for (int r = buffer.first_row(); r < buffer.end_row(); ++r) {
    EXPECT_LE(screen.row(r).size(), kScreenColumns) << "row " << r << " runs past column 85:\n"
                                                    << screen.dump();
  }
}

struct RefusedWrite {
  const char* what;
  ScreenFunction screen;
  std::function<void(console::ScriptedDevice&)> keys;
  std::vector<Text> shown;  // the failure's rows, then the screen's own texts around them
  std::vector<int> empty_rows;
};

void add_item(console::ScriptedDevice& k) {
  k.line("1").line("9").line("Anklet").line("Gold").line("1").line("2").line("3").press('x');
}
void edit_item(console::ScriptedDevice& k) {
  k.line("1").line("Anklet").line("Gold").line("1").line("2").line("3").press('n').press(13);
}
void remove_item(console::ScriptedDevice& k) {
  k.line("1").press('y').press('n');
}

// What each screen shows when a write meets a journal it may not apply: the text breaks at a
// blank onto the row below, which that screen leaves free, and the question stays whole.
TEST(FailureText, ARefusedWriteGoesOnOnTheFreeRowsBelowItsPlace) {
  const std::string journal = "stf.dat-journal: it was written by";
  const std::string tail = "earlier Gemmora, which did not say for which file";
  const RefusedWrite cases[] = {
      {"add",
       additem,
       add_item,
       {{21, 14, "The record could not be saved: " + journal}, {21, 15, "an " + tail}},
       {16}},
      {"edit",
       edititem,
       edit_item,
       {{15, 14, "The record could not be modified: " + journal + " an"},
        {15, 15, tail},
        {15, 16, "Modify another Record?(Y/N)"}},
       {}},
      {"remove",
       deleteitem,
       remove_item,
       {{10, 9, "Do you want to delete it?(Y/N):"},
        {10, 10, "The record could not be deleted: " + journal + " an"},
        {10, 11, tail},
        {8, 12, "Delete another record?(Y/N)"}},
       {}},
  };
  for (const RefusedWrite& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenTest bench;
    write_stock(bench.stock_path(), kStock);
    const std::string before = bench.stock_bytes();
    write_file(bench.dir / "stf.dat-journal", kEarlierJournal);
    c.keys(bench.keys);
    EXPECT_EQ(bench.run(c.screen), Screen::main_menu);
    expect_texts(bench, c.shown);
    for (const int r : c.empty_rows) EXPECT_EQ(bench.row(r), "") << "row " << r;
    expect_within_the_screen(bench);
    EXPECT_EQ(bench.keys.bells(), 1);
    EXPECT_EQ(bench.stock_bytes(), before);
  }
}

// The stock file a link to a file whose name is longer than the rows left: the journal's name
// holds it, and the text's end is cut.
TEST(FailureText, AReasonLongerThanTheRowsLeftEndsInDotsWithinTheScreen) {
  const std::string name(200, 'n');
  ScreenTest bench;
  write_stock(bench.dir / name, kStock);
  std::filesystem::create_symlink(name, bench.stock_path());
  write_file(bench.dir / (name + "-journal"), kEarlierJournal);
  edit_item(bench.keys);
  EXPECT_EQ(bench.run(edititem), Screen::main_menu);
  // 71 columns from column 15: the name fills the first row behind the text before it, the
  // second row ends in "...".
  const std::string first = "The record could not be modified: ";
  expect_texts(bench, {{15, 14, first + name.substr(0, 71 - first.size())},
                       {15, 15, name.substr(0, 68) + "..."},
                       {15, 16, "Modify another Record?(Y/N)"}});
  expect_within_the_screen(bench);
}

using Keys = std::function<void(console::ScriptedDevice&)>;

// Which counted file call of the shop folder is the `nth` read of "stf.dat" when `screen` runs
// on `items` with `keys`, as FaultyFiles counts them.
long nth_stock_read(const std::vector<Item>& items, ScreenFunction screen, const Keys& keys,
                    int nth) {
  ScreenTest bench;
  write_stock(bench.stock_path(), items);
  const std::filesystem::path report = bench.dir / "calls.txt";
  FaultyFiles counting(
      FaultPlan{bench.dir.path().string(), 0, FaultPlan::Mode::fail, 0, report.string(), ""});
  stock::FileEngine counted(counting, bench.dir.path());
  bench.program.stock.engine = &counted;
  keys(bench.keys);
  (void)bench.run(screen);
  bench.program.stock.engine = &bench.engine_in_use();
  int reads = 0;
  for (const CountedCall& call : read_call_report(report)) {
    const bool stock_read = (call.call == "read" || call.call == "pread") && call.file == "stf.dat";
    if (stock_read && ++reads == nth) return call.index;
  }
  return 0;
}

// `screen` run on `items` with `keys`, its `nth` read of the stock file failing with EIO.
void run_with_failed_read(ScreenTest& bench, const std::vector<Item>& items, ScreenFunction screen,
                          const Keys& keys, int nth) {
  const long at = nth_stock_read(items, screen, keys, nth);
  ASSERT_GT(at, 0);
  write_stock(bench.stock_path(), items);
  FaultyFiles faulty(FaultPlan{bench.dir.path().string(), at, FaultPlan::Mode::fail, EIO, "", ""});
  stock::FileEngine failing(faulty, bench.dir.path());
  bench.program.stock.engine = &failing;
  keys(bench.keys);
  EXPECT_EQ(bench.run(screen), Screen::main_menu);
  bench.program.stock.engine = &bench.engine_in_use();
}

// The list's failure stands below the records it gave; the return prompt is written over row 20
// afterwards, so a failure that would reach that row goes below it.
TEST(FailureText, TheListsFailureIsNeverUnderTheReturnPrompt) {
  for (const int records : {15, 16, 17}) {
    SCOPED_TRACE(std::to_string(records) + " records");
    std::vector<Item> items;
    for (int code = 1; code <= records; ++code) items.push_back({code, "Ring"});
    ScreenTest bench;
    // The read that would find the end of the file fails, once every record is on the screen.
    run_with_failed_read(
        bench, items, viewitem, [](auto& k) { k.press(13); }, 2);
    const int below_records = 4 + records;
    const int row = below_records == 20 ? 21 : below_records;
    expect_texts(bench, {{3, row, "The stock could not be read: Input/output error"},
                         {15, 20, "Press ENTER to return to main menu"}});
    expect_within_the_screen(bench);
    EXPECT_EQ(bench.keys.bells(), 1);
  }
}

// An item found before the read failed keeps its block whole: the failure goes below it.
TEST(FailureText, TheSearchsFailureStandsBelowTheBlockItShowed) {
  // More records than one read takes; the first one is found in the first read.
  std::vector<Item> items{{1, "Ring", "Gold", 1, 2, 3, 1}};
  for (int code = 2; code <= 10000; ++code) items.push_back({code, "Chain"});
  const struct {
    const char* what;
    Keys keys;
    std::vector<Text> shown;
  } cases[] = {
      {"by code",
       [](auto& k) { k.press('1').line("1").press('n'); },
       {{20, 6, "The Item is available"},
        {20, 8, "Item Code:1"},
        {20, 14, "Karat:3"},
        {20, 15, "The stock could not be read: Input/output error"},
        {20, 17, "Try another search?(Y/N)"}}},
      {"by name",
       [](auto& k) { k.press('2').line("Ring").press('x').press('n'); },
       {{20, 8, "Item Code:1"},
        {20, 14, "Karat:3"},
        {20, 15, "The stock could not be read: Input/output error"},
        {20, 17, "Try another search?(Y/N)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenTest bench;
    run_with_failed_read(bench, items, searchitem, c.keys, 2);
    expect_texts(bench, c.shown);
    EXPECT_EQ(bench.row(7), "");
    expect_within_the_screen(bench);
  }
}

}  // namespace
}  // namespace gemmora::testing
