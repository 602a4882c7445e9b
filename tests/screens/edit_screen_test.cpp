// The edit screen through the scripted console: a record rewritten in place, cycle by cycle, on
// both engines; and what lands on disk when the write to the file fails.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/screen_test.h"
#include "support/stock_fixture.h"

namespace gemmora::testing {
namespace {

// Rows are compared from column 0, so an expected row of the edit screen begins with the 15 blanks
// before its text.
const std::string kIndent(15, ' ');

// Three records whose meaningless bytes are not zero, as in a file made elsewhere.
std::vector<stock::staff> foreign_stock() {
  // The last argument differs from record to record, so a rewrite that zeroed the meaningless
  // bytes, or took them from a neighbour, would show when the whole stock is compared.
  return {
      with_foreign_bytes(make_record({1, "Necklace", "Gold", 2, 30, 22, 4}), 0x10),
      with_foreign_bytes(make_record({2, "Bracelet", "Silver", 1, 12, 18, 3}), 0x40),
      with_foreign_bytes(make_record({3, "Chain", "WhiteGold", 4, 8, 24, 6}), 0x70),
  };
}

// Records are joined in order with nothing between them, so record i starts at i * kRecordSize.
// Comparing this with stock_bytes() therefore checks the number and order of the records as well
// as their contents.
std::string bytes_of(const std::vector<stock::staff>& records) {
  std::string bytes;
  for (const stock::staff& r : records) bytes += record_bytes(r);
  return bytes;
}

// What the edit form writes into a record; every other byte stays.
stock::staff edited(stock::staff record, std::string_view name, std::string_view material,
                    std::int32_t quantity, std::int32_t weight, std::int32_t karat) {
  // The record came in by value, so the caller's own copy keeps the state before the edit.
  stock::set_field_text(record.name, name);
  stock::set_field_text(record.Material, material);
  record.Quantity = quantity;
  record.weight = weight;
  record.karat = karat;
  return record;
}

void type_lines(ScreenTest& bench, std::initializer_list<std::string_view> lines) {
  for (std::string_view l : lines) bench.keys.line(l);
}

class Edit : public OnEachEngine {
 protected:
  void type_lines(std::initializer_list<std::string_view> lines) {
    // The qualifier is needed: inside the class the member hides the free function of the same
    // name. From this namespace `testing` means gemmora::testing, which is why GoogleTest's own
    // names are written with a leading `::`.
    testing::type_lines(*this, lines);
  }
};

// Each TEST_P on Edit runs once for each entry of kEngines, so those tests reach the stock through
// put_stock() and stock_bytes() rather than through a path.
INSTANTIATE_TEST_SUITE_P(Engines, Edit, ::testing::ValuesIn(kEngines), engine_name);

// Records and failures only the stock file can have.
class EditFile : public ScreenTest, public ::testing::Test {
 protected:
  void type_lines(std::initializer_list<std::string_view> lines) {
    testing::type_lines(*this, lines);
  }
};

TEST_P(Edit, TheFoundRecordIsRewrittenInPlaceAndOnlyItsFiveFieldsChange) {
  const std::vector<stock::staff> before = foreign_stock();
  put_stock(bytes_of(before));
  type_lines({"2", "Ring", "Platinum", "7", "9", "14"});
  // The 'n' answers "Modify another Record?" and 13 the return prompt. Both must be scripted: a
  // run whose keys give out while the screen waits returns nullopt instead of the next screen.
  keys.press('n').press(13);
  EXPECT_EQ(run(edititem), Screen::main_menu);

  const std::vector<stock::staff> after = {
      before[0], edited(before[1], "Ring", "Platinum", 7, 9, 14), before[2]};
  EXPECT_EQ(stock_bytes(), bytes_of(after));
  const std::vector<std::string> rows = {
      "Enter Item's code to be edited:2",
      "The Item is availble",
      "The Item's Code:2",
      "Enter new name:Ring",
      "Enter new Material:Platinum",
      "Enter new Quantity:7",
      "Enter new Weight Range:9",
      "Enter new Karat:14",
      "The record is modified",
  };
  // Window row r is matched with rows[r - 6]: the code prompt on row 6 is rows[0], the success
  // message on row 14 is rows[8].
  for (int r = 6; r <= 14; ++r) EXPECT_EQ(row(r), kIndent + rows[r - 6]) << dump();
  EXPECT_EQ(row(16), kIndent + "Modify another Record?(Y/N)");
  EXPECT_EQ(row(20), kIndent + "Press ENTER to return to main menu");
  EXPECT_EQ(keys.bells(), 0);
  EXPECT_FALSE(program.stock.is_open());
}

TEST_P(Edit, TypingTheOldValuesAgainLeavesTheFileAsItWas) {
  put_stock(bytes_of(foreign_stock()));
  const std::string before = stock_bytes();
  // The five values repeat record 3 as foreign_stock() made it. The form does not ask for that
  // item's last number, 6, so the comparison below also shows that it is kept.
  type_lines({"3", "Chain", "WhiteGold", "4", "8", "24"});
  keys.press('n').press(13);
  EXPECT_EQ(run(edititem), Screen::main_menu);
  EXPECT_EQ(stock_bytes(), before);
}

TEST_F(EditFile, OnlyTheFirstRecordOfACodeIsEdited) {
  const std::vector<stock::staff> before = {
      with_foreign_bytes(make_record({5, "Necklace", "Gold", 2, 30, 22, 4}), 0x10),
      with_foreign_bytes(make_record({5, "Ring", "Silver", 1, 12, 18, 1}), 0x40),
  };
  write_file(stock_path(), bytes_of(before));
  type_lines({"5", "Anklet", "Brass", "1", "2", "3"});
  keys.press('n').press(13);
  EXPECT_EQ(run(edititem), Screen::main_menu);
  EXPECT_EQ(stock_bytes(), bytes_of({edited(before[0], "Anklet", "Brass", 1, 2, 3), before[1]}));
}

TEST_P(Edit, NumbersTakeTheirBaseFromTheirPrefix) {
  put_stock(bytes_of(foreign_stock()));
  // A leading 0 means octal and 0x hexadecimal: 012 is 8 + 2 = 10, and 0x1A is 16 + 10 = 26. The
  // karat shows that a minus sign is taken and the negative value stored, while the echoed rows
  // keep the text as typed.
  type_lines({"1", "Necklace", "Gold", "012", "0x1A", "-7"});
  keys.press('n').press(13);
  EXPECT_EQ(run(edititem), Screen::main_menu);
  const stock::staff record = decode_records(stock_bytes()).at(0);
  EXPECT_EQ(record.Quantity, 10);
  EXPECT_EQ(record.weight, 26);
  EXPECT_EQ(record.karat, -7);
  EXPECT_EQ(row(11), kIndent + "Enter new Quantity:012");
  EXPECT_EQ(row(12), kIndent + "Enter new Weight Range:0x1A");
}

TEST_P(Edit, WordsOfOneLineFillTheNextFieldsWithoutAWait) {
  put_stock(bytes_of(foreign_stock()));
  // The first line after the code answers four prompts: name, material, quantity and weight. Only
  // the karat is left to wait for a line of its own, the "7".
  type_lines({"2", "Ring Silver 5 6", "7"});
  keys.press('n').press(13);
  EXPECT_EQ(run(edititem), Screen::main_menu);
  const stock::staff record = decode_records(stock_bytes()).at(1);
  EXPECT_EQ(stock::field_text(record.name), "Ring");
  EXPECT_EQ(stock::field_text(record.Material), "Silver");
  EXPECT_EQ(record.Quantity, 5);
  EXPECT_EQ(record.weight, 6);
  EXPECT_EQ(record.karat, 7);
  EXPECT_EQ(row(9), kIndent + "Enter new name:Ring Silver 5 6");
  EXPECT_EQ(row(10), kIndent + "Enter new Material:") << "no echo: nothing was typed there";
  EXPECT_EQ(row(13), kIndent + "Enter new Karat:7");
}

TEST_P(Edit, ANameOfNineteenCharactersIsStoredWholeAndALongerOneRefused) {
  put_stock(bytes_of(foreign_stock()));
  // The first word has 20 characters and is refused, so the same prompt takes the next line, of
  // 19, and "Gold" goes to the material. Without the refusal every later answer would move up one
  // field.
  type_lines({"1", "WhiteGoldBangleSet20", "PlatinumDiamondRing", "Gold", "1", "2", "3"});
  keys.press('n').press(13);
  EXPECT_EQ(run(edititem), Screen::main_menu);
  const stock::staff record = decode_records(stock_bytes()).at(0);
  // The raw field is compared, not field_text(), so that the last byte is checked too: 19
  // characters and the terminating zero fill the field exactly.
  EXPECT_EQ(std::string(record.name, stock::kTextField), std::string("PlatinumDiamondRing") + '\0');
  EXPECT_EQ(stock::field_text(record.Material), "Gold");
  EXPECT_EQ(record.karat, 3);
  EXPECT_EQ(row(9), kIndent + "Enter new name:PlatinumDiamondRing") << "the refused echo erased";
  EXPECT_EQ(keys.bells(), 1) << "the 20-character word rang";
}

TEST_P(Edit, ACodeThatNoRecordBearsIsReportedWithoutTouchingTheFile) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"an absent code", bytes_of(foreign_stock())},
      {"an empty stock file", ""},
      {"no stock file", std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh bench on the engine under test, so no stock or screen text carries
    // over from the case before.
    ScreenTest bench(GetParam());
    if (c.file) bench.put_stock(*c.file);
    bench.keys.line("99").press('n').press(13);
    EXPECT_EQ(bench.run(edititem), Screen::main_menu) << c.what;
    EXPECT_EQ(bench.row(9), kIndent + "No record found") << c.what;
    EXPECT_EQ(bench.row(7), "") << c.what;
    EXPECT_EQ(bench.row(14), "") << c.what;
    EXPECT_EQ(bench.row(16), kIndent + "Modify another Record?(Y/N)") << c.what;
    EXPECT_EQ(bench.keys.bells(), 0) << c.what;
    EXPECT_EQ(bench.stock_bytes(), c.file.value_or("")) << c.what;
    if (bench.on_file()) {
      // Empty bytes are expected both for an empty file and for none, so existence is checked
      // separately: looking up a code must not create the stock file.
      EXPECT_EQ(std::filesystem::exists(bench.stock_path()), c.file.has_value()) << c.what;
    }
  }
}

TEST_P(Edit, ACycleAfterASuccessfulEditReportsOnItsOwnCode) {
  const std::vector<stock::staff> before = foreign_stock();
  put_stock(bytes_of(before));
  type_lines({"1", "Anklet", "Brass", "1", "2", "3"});
  keys.press('y');
  // Had the second cycle kept the first one's result or window, row 7 or row 14 would still tell
  // of record 1.
  keys.line("404").press('n').press(13);
  EXPECT_EQ(run(edititem), Screen::main_menu);
  EXPECT_EQ(row(6), kIndent + "Enter Item's code to be edited:404") << "a cleared window";
  EXPECT_EQ(row(7), "");
  EXPECT_EQ(row(9), kIndent + "No record found");
  EXPECT_EQ(row(14), "");
  EXPECT_EQ(stock_bytes(),
            bytes_of({edited(before[0], "Anklet", "Brass", 1, 2, 3), before[1], before[2]}));
}

TEST_P(Edit, OnlyALowerCaseYStartsAnotherCycle) {
  struct Case {
    int key;
    bool another_cycle;
  };
  const Case cases[] = {{'y', true}, {'Y', false}, {13, false}, {'n', false}, {224, false}};
  for (const Case& c : cases) {
    ScreenTest bench(GetParam());
    bench.put_stock(bytes_of(foreign_stock()));
    bench.keys.line("404").press(c.key);
    // The script ends after this key, so the run stops waiting whichever way the key is taken. The
    // rows tell the two waits apart: a fresh code prompt, or the question with the return prompt
    // below it.
    EXPECT_EQ(bench.run(edititem), std::nullopt) << c.key;
    if (c.another_cycle) {
      EXPECT_EQ(bench.row(6), kIndent + "Enter Item's code to be edited:") << c.key;
      EXPECT_EQ(bench.row(16), "") << c.key;
      EXPECT_EQ(bench.row(20), "") << c.key;
    } else {
      EXPECT_EQ(bench.row(16), kIndent + "Modify another Record?(Y/N)") << c.key;
      EXPECT_EQ(bench.row(20), kIndent + "Press ENTER to return to main menu") << c.key;
    }
  }
}

TEST_P(Edit, ThePromptWaitsOnAWindowWithoutTheTitle) {
  put_stock(bytes_of(foreign_stock()));
  EXPECT_EQ(run(edititem), std::nullopt);
  EXPECT_EQ(row(4), "") << dump();
  EXPECT_EQ(row(6), kIndent + "Enter Item's code to be edited:");
  // The prompt starts at column 15 and is 31 characters long, so typing begins at column 46.
  EXPECT_EQ(con.screen().cursor(), (console::Position{46, 6}));
  EXPECT_GE(con.screen().clear_count(), 2u) << "the title was drawn on a cleared window";
}

TEST_P(Edit, WhatIsLeftOfTheTypedLinesIsDiscardedBeforeTheQuestion) {
  put_stock(bytes_of(foreign_stock()));
  // The 2 is a code in stock. If it outlived the question, the next cycle would take it as its
  // answer and show the item as found on row 7.
  keys.line("404 2").press('y');
  EXPECT_EQ(run(edititem), std::nullopt) << "the next cycle waits for a new line";
  EXPECT_EQ(row(6), kIndent + "Enter Item's code to be edited:");
  EXPECT_EQ(row(7), "");
  EXPECT_EQ(row(9), "");
}

TEST_F(EditFile, AFailedWriteIsShownAndTheOldRecordStaysWhole) {
  write_file(stock_path(), bytes_of(foreign_stock()));
  const std::string before = stock_bytes();
  type_lines({"3", "Anklet", "Brass", "1", "2", "3"});
  keys.press('n').press(13);
  // Declared outside the block so that only the run is under the size limit, and the checks work
  // after it is lifted.
  std::optional<Screen> next;
  {
    // The third record starts at byte 216: its rewrite starts at the limit.
    const FileSizeLimit limit(2 * stock::kRecordSize);
    next = run(edititem);
  }
  EXPECT_EQ(next, Screen::main_menu);
  EXPECT_EQ(stock_bytes(), before);
  EXPECT_EQ(row(14), kIndent + "The record could not be modified: File too large") << dump();
  EXPECT_EQ(keys.bells(), 1);
  EXPECT_EQ(row(16), kIndent + "Modify another Record?(Y/N)");
  EXPECT_FALSE(program.stock.is_open());
}

TEST_F(EditFile, AStockFileThatCannotBeOpenedIsAFailureNotAnAbsentCode) {
  // A directory in the stock file's place makes the open fail with a reason other than absence,
  // which the screen would report as "No record found".
  std::filesystem::create_directory(stock_path());
  // No field values are scripted: after the failure the screen goes straight to its question.
  keys.line("2").press('n').press(13);
  EXPECT_EQ(run(edititem), Screen::main_menu);
  EXPECT_EQ(row(9), "") << "no \"No record found\": the file may hold the code";
  EXPECT_EQ(row(14), kIndent + "The record could not be modified: Is a directory") << dump();
  EXPECT_EQ(keys.bells(), 1);
  EXPECT_EQ(row(16), kIndent + "Modify another Record?(Y/N)");
  EXPECT_TRUE(std::filesystem::is_directory(stock_path()));
}

}  // namespace
}  // namespace gemmora::testing
