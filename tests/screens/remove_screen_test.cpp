// The remove screen through the scripted console: the records of a code removed, the others kept
// byte for byte, the cycles and their keys, on both engines; and, on the file, every record of a
// code held twice, and a removal that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/screen_test.h"
#include "support/stock_fixture.h"

namespace gemmora::testing {
namespace {

// Feeds deleteitem a script of keys and judges it by what is left on the screen, in the stock and
// in the directory. A case lays down its stock and queues its keys before run, which gives back
// the next Screen, or nothing when the script ends while the screen still waits. The expected
// answer is therefore also a check on the number of keys taken. Cases in a loop build a ScreenTest
// of their own, so that neither stock nor keys pass from one to the next.
const std::string kIndent(10, ' ');
const std::string kQuestion = std::string(8, ' ') + "Delete another record?(Y/N)";

// Four records, not in the order of their codes; the meaningless bytes are not zero.
std::vector<stock::staff> foreign_stock() {
  // The last argument differs from record to record, so a copy that rebuilt a record from its
  // fields or mixed up two of them would show in the byte comparisons.
  return {
      with_foreign_bytes(make_record({1, "Necklace", "Gold", 2, 30, 22, 4}), 0x10),
      with_foreign_bytes(make_record({2, "Bracelet", "Silver", 1, 12, 18, 3}), 0x30),
      with_foreign_bytes(make_record({4, "Ring", "Gold", 5, 4, 18, 1}), 0x50),
      with_foreign_bytes(make_record({3, "Chain", "WhiteGold", 4, 8, 24, 6}), 0x70),
  };
}

// The same with code 1 on two records, the longer name first, as only a file made elsewhere
// holds it.
std::vector<stock::staff> foreign_stock_with_a_code_twice() {
  // Index 2, the ring, takes code 1, so the codes run 1, 2, 1, 3 and a removal of 1 has to take a
  // first and a later record with one to keep between them.
  std::vector<stock::staff> records = foreign_stock();
  records[2].id = 1;
  return records;
}

std::string bytes_of(const std::vector<stock::staff>& records) {
  std::string bytes;
  for (const stock::staff& r : records) bytes += record_bytes(r);
  return bytes;
}

class Remove : public OnEachEngine {
 protected:
  bool temp_file_exists() const { return std::filesystem::exists(dir / "test.dat"); }
};

INSTANTIATE_TEST_SUITE_P(Engines, Remove, ::testing::ValuesIn(kEngines), engine_name);

class RemoveFile : public ScreenTest, public ::testing::Test {
 protected:
  bool temp_file_exists() const { return std::filesystem::exists(dir / "test.dat"); }
};

TEST_F(RemoveFile, EveryRecordOfTheCodeGoesAndTheOthersKeepTheirBytesAndOrder) {
  const std::vector<stock::staff> before = foreign_stock_with_a_code_twice();
  write_file(stock_path(), bytes_of(before));
  keys.line("1").press('y').press('n');
  EXPECT_EQ(run(deleteitem), Screen::main_menu);
  EXPECT_EQ(stock_bytes(), bytes_of({before[1], before[3]}));
  EXPECT_FALSE(temp_file_exists());
  EXPECT_EQ(row(5), kIndent + "Enter the Item Code to  delete:1");
  EXPECT_EQ(row(7), kIndent + "The Item is available");
  EXPECT_EQ(row(8), kIndent + "Item's name is Ringlace") << "the last hit over the first";
  EXPECT_EQ(row(9), kIndent + "Do you want to delete it?(Y/N):");
  EXPECT_EQ(row(10), kIndent + "The record is sucessfully deleted");
  EXPECT_EQ(row(11), "");
  EXPECT_EQ(row(12), kQuestion);
  EXPECT_EQ(keys.bells(), 0);
  EXPECT_FALSE(program.stock.is_open());
}

TEST_P(Remove, TheOnlyRecordRemovedLeavesAnEmptyFileThatTheNextCycleSearches) {
  put_stock(bytes_of({foreign_stock()[1]}));
  keys.line("2").press('y').press('y');
  // The second 2 is typed into a stock now empty, so the n answers the not-found message and not a
  // confirmation.
  keys.line("2").press('n');
  EXPECT_EQ(run(deleteitem), Screen::main_menu);
  EXPECT_EQ(stock_bytes(), "");
  if (on_file()) {
    EXPECT_TRUE(std::filesystem::exists(stock_path()));
  }
  EXPECT_FALSE(temp_file_exists());
  EXPECT_EQ(row(5), kIndent + "Enter the Item Code to  delete:2") << "a cleared window";
  // Rows 7 to 9 and 12 were filled by the first cycle; blank now, they show that the new cycle
  // cleared the window and that an absent code brings no closing question.
  EXPECT_EQ(row(7), "");
  EXPECT_EQ(row(8), "");
  EXPECT_EQ(row(9), "");
  EXPECT_EQ(row(10), kIndent + "No record is found modify the search");
  EXPECT_EQ(row(12), "");
}

TEST_P(Remove, OnlyALowerCaseYAtTheConfirmationRemoves) {
  // The braces turn the characters into int, since a range-for over a list needs one type. 0 and
  // 224 come alone here, as an extended key's first code.
  for (int key : {int{'Y'}, int{'n'}, 13, 0, 224}) {
    ScreenTest bench(GetParam());
    bench.put_stock(bytes_of(foreign_stock()));
    const std::string before = bench.stock_bytes();
    bench.keys.line("3").press(key);
    // No key is queued after the answer: a main menu here shows that a refused removal skips the
    // question about another record.
    EXPECT_EQ(bench.run(deleteitem), Screen::main_menu) << key;
    EXPECT_EQ(bench.stock_bytes(), before) << key;
    EXPECT_EQ(bench.row(8), kIndent + "Item's name is Chain") << key;
    EXPECT_EQ(bench.row(10), "") << key;
    EXPECT_FALSE(bench.program.stock.is_open()) << key;
  }
}

TEST_P(Remove, OnlyALowerCaseYAfterARemovalAsksForAnotherCode) {
  struct Case {
    int key;
    std::optional<Screen> next;  // nothing: waiting for the next code
  };
  // With 'y' the script ends at the next prompt for a code, hence no next screen, a blank question
  // row and a prompt without the 3.
  const Case cases[] = {{'y', std::nullopt}, {'Y', Screen::main_menu}, {0, Screen::main_menu}};
  for (const Case& c : cases) {
    ScreenTest bench(GetParam());
    bench.put_stock(bytes_of(foreign_stock()));
    bench.keys.line("3").press('y').press(c.key);
    EXPECT_EQ(bench.run(deleteitem), c.next) << c.key;
    EXPECT_EQ(bench.row(12), c.next ? kQuestion : "") << c.key;
    EXPECT_EQ(bench.row(5), kIndent + "Enter the Item Code to  delete:" + (c.next ? "3" : ""));
  }
}

TEST_P(Remove, KeyCodeZeroAtTheNotFoundMessageStartsANewCycle) {
  put_stock(bytes_of(foreign_stock()));
  const std::string before = stock_bytes();
  // F1: its first code starts the cycle; its second, queued, answers the confirmation.
  keys.line("9").press(0, 59).line("2");
  EXPECT_EQ(run(deleteitem), Screen::main_menu);
  EXPECT_EQ(keys.keys_left(), 0u);
  EXPECT_EQ(row(5), kIndent + "Enter the Item Code to  delete:2");
  EXPECT_EQ(row(8), kIndent + "Item's name is Bracelet");
  EXPECT_EQ(row(9), kIndent + "Do you want to delete it?(Y/N):");
  EXPECT_EQ(row(10), "");
  EXPECT_EQ(stock_bytes(), before);
}

// A y is no request for another cycle at this message, and 224 does not count as 0 does, though
// both open an extended key.
TEST_P(Remove, AnyOtherKeyAtTheNotFoundMessageLeadsToTheMainMenu) {
  struct Case {
    const char* what;
    std::vector<int> codes;  // two codes: one extended key
  };
  const Case cases[] = {
      {"Enter", {13}},
      {"y", {'y'}},
      {"an arrow key, first code 224", {224, 72}},
  };
  for (const Case& c : cases) {
    ScreenTest bench(GetParam());
    bench.put_stock(bytes_of(foreign_stock()));
    bench.keys.line("9");
    if (c.codes.size() == 2) {
      bench.keys.press(c.codes[0], c.codes[1]);
    } else {
      bench.keys.press(c.codes[0]);
    }
    EXPECT_EQ(bench.run(deleteitem), Screen::main_menu) << c.what;
    EXPECT_EQ(bench.row(10), kIndent + "No record is found modify the search") << c.what;
    EXPECT_EQ(bench.keys.bells(), 0) << c.what;
    EXPECT_FALSE(bench.program.stock.is_open()) << c.what;
  }
}

TEST_P(Remove, ANumberLeftOnTheLineOfAnAbsentCodeIsTheNextCode) {
  put_stock(bytes_of(foreign_stock()));
  // The first cycle reads 9 and leaves the 3 pending. Key code 0 starts the second, which takes
  // the 3 without waiting for a line; y then confirms and n declines another.
  keys.line("9 3").press(0).press('y').press('n');
  EXPECT_EQ(run(deleteitem), Screen::main_menu);
  EXPECT_EQ(row(5), kIndent + "Enter the Item Code to  delete:") << "no new line was typed";
  EXPECT_EQ(row(8), kIndent + "Item's name is Chain");
  EXPECT_EQ(row(10), kIndent + "The record is sucessfully deleted");
  const std::vector<stock::staff> before = foreign_stock();
  EXPECT_EQ(stock_bytes(), bytes_of({before[0], before[1], before[2]}));
}

TEST_P(Remove, WhatIsLeftOfTheLineIsDiscardedBeforeTheClosingQuestion) {
  put_stock(bytes_of(foreign_stock()));
  // After a removal the pending 3 is dropped, unlike after an absent code; otherwise the second y
  // would start a cycle that finds the Chain at once.
  keys.line("2 3").press('y').press('y');
  EXPECT_EQ(run(deleteitem), std::nullopt) << "the next cycle waits for a new line";
  EXPECT_EQ(row(5), kIndent + "Enter the Item Code to  delete:");
  EXPECT_EQ(row(8), "");
  EXPECT_EQ(decode_records(stock_bytes()).size(), 3u);
}

TEST_P(Remove, AMissingOrEmptyStockFileHoldsNoCode) {
  for (bool exists : {false, true}) {
    ScreenTest bench(GetParam());
    if (exists) bench.put_stock("");
    bench.keys.line("1").press('n');
    EXPECT_EQ(bench.run(deleteitem), Screen::main_menu) << exists;
    EXPECT_EQ(bench.row(10), kIndent + "No record is found modify the search") << exists;
    // A search for an absent code must not create the stock file: it exists afterwards only where
    // put_stock made one, which on the database is nowhere.
    EXPECT_EQ(std::filesystem::exists(bench.stock_path()), exists && bench.on_file());
    EXPECT_FALSE(std::filesystem::exists(bench.dir / "test.dat"));
  }
}

TEST_F(RemoveFile, AFailedRemovalIsShownAndTheStockFileStaysAsItWas) {
  write_file(stock_path(), bytes_of(foreign_stock()));
  const std::string before = stock_bytes();
  std::filesystem::create_directory(dir / "test.dat");  // the copy cannot be made
  keys.line("1").press('y').press('n');
  EXPECT_EQ(run(deleteitem), Screen::main_menu);
  EXPECT_EQ(stock_bytes(), before);
  const std::string failure = kIndent + "The record could not be deleted: ";
  EXPECT_EQ(row(10).substr(0, failure.size()), failure) << dump();
  EXPECT_GT(row(10).size(), failure.size()) << "a reason follows";
  EXPECT_EQ(keys.bells(), 1);
  // Unlike a stock that cannot be opened, a failed removal goes on to the closing question, which
  // takes the n.
  EXPECT_EQ(row(12), kQuestion);
  EXPECT_FALSE(program.stock.is_open());
}

TEST_F(RemoveFile, AStockFileThatCannotBeOpenedIsAFailureNotAnAbsentCode) {
  std::filesystem::create_directory(stock_path());
  // The failure comes before any record is shown, so this y meets the message instead of a
  // confirmation and leads to the main menu.
  keys.line("1").press('y');
  EXPECT_EQ(run(deleteitem), Screen::main_menu) << "one key, as after an absent code";
  EXPECT_EQ(row(10), kIndent + "The record could not be deleted: Is a directory") << dump();
  EXPECT_EQ(keys.bells(), 1);
  EXPECT_EQ(row(9), "") << "nothing to confirm";
  EXPECT_TRUE(std::filesystem::is_directory(stock_path()));
  EXPECT_FALSE(std::filesystem::exists(dir / "test.dat"));
}

}  // namespace
}  // namespace gemmora::testing
