// The item list screen through the scripted console: the title bar, the header, one row per
// record at its columns, and the return prompt over the list, on both engines; and what only a
// stock file can hold.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/screen_test.h"
#include "support/stock_fixture.h"

namespace gemmora {
namespace {

using testing::Item;

// Runs viewitem on scripted keys and compares the cells it leaves on the screen with rows worked
// out by hand. A test first puts records in the stock, through put_items, as raw images through
// write_records, or straight into the file with write_stock. It then calls show, which runs the
// screen up to its return prompt, and reads the result with at(column, row, width) or row(r). The
// expected positions rest on one rule: record n stands on row n + 3, below the title, the header
// and a blank row.
const std::string kTitleBar = std::string(37, '\xB2') + "Item's List" + std::string(37, '\xB2');
const std::string kHeader =
    " CATEGORY  ITEM CODE  ITEM NAME      MATERIAL    QUANTITY   WEIGHT RANGE  KARAT (K)";
const std::string kPrompt = "Press ENTER to return to main menu";

// Runs the screen until it waits at the return prompt.
void show(testing::ScreenTest& bench) {
  // No key has been scripted at this point, so nullopt means the screen ran out of input while
  // still waiting. A test that queued Enter before calling show would get a screen back and fail
  // here.
  ASSERT_EQ(bench.run(viewitem), std::nullopt);
  ASSERT_EQ(bench.at(15, 20, 34), kPrompt) << bench.dump();
  // The prompt starts at column 15 and is 34 characters long, so the cursor rests at 15 + 34 = 49.
  // A failed ASSERT in this helper ends the helper alone; the calling test carries on.
  ASSERT_EQ(bench.con.screen().cursor(), (console::Position{49, 20}));
}

class ListScreen : public testing::OnEachEngine {
 protected:
  // Joins the record images in vector order, so a test can change a field of a record by hand
  // before it is stored.
  void write_records(const std::vector<stock::staff>& records) {
    std::string bytes;
    for (const stock::staff& record : records) bytes += testing::record_bytes(record);
    put_stock(bytes);
  }
  // The qualification is needed: inside the class a plain show would find this member, which takes
  // no argument.
  void show() { gemmora::show(*this); }
};

INSTANTIATE_TEST_SUITE_P(Engines, ListScreen, ::testing::ValuesIn(testing::kEngines),
                         testing::engine_name);

// Takes no engine parameter, because its tests write or replace the stock file itself at
// stock_path().
class ListScreenFile : public ::testing::Test, public testing::ScreenTest {
 protected:
  void show() { gemmora::show(*this); }
};

TEST_P(ListScreen, EachValueStandsAtItsColumnInTheStocksOrder) {
  // The codes 30, 10, 31 are out of order on purpose of the check: the rows must follow the stock,
  // not the code. The last number picks the category text, so 6 shows as Jewelry Set, 2 as Ear
  // Rings and 3 as Bracelet.
  put_items({{30, "Necklace", "Gold", 2, 15, 22, 6},
             {10, "Stud", "Silver", -4, 0x7fffffff, 0, 2},
             {31, "Bangle", "Platinum", 0, -1, 18, 3}});
  const std::string before = stock_bytes();
  show();
  EXPECT_EQ(at(0, 1, 86), " " + kTitleBar);
  EXPECT_EQ(at(0, 2, 85), "  " + kHeader);
  struct Heading {
    const char* text;
    int column;
  };
  // The first element names its type so that the list's element type can be deduced; the others
  // can then be plain braces.
  for (const Heading& h : {Heading{"CATEGORY", 3},
                           {"ITEM CODE", 13},
                           {"ITEM NAME", 24},
                           {"MATERIAL", 39},
                           {"QUANTITY", 51},
                           {"WEIGHT RANGE", 62},
                           {"KARAT (K)", 76}}) {
    EXPECT_EQ(at(h.column, 2, static_cast<int>(std::strlen(h.text))), h.text);
  }
  EXPECT_EQ(row(3), "");
  EXPECT_EQ(row(4),
            "   Jewelry Set  30      Necklace       Gold        2          15"
            "            22");
  // 2147483647 takes ten columns from 62 to 71, which still leaves four blanks before the karat at
  // column 76.
  EXPECT_EQ(row(5),
            "   Ear Rings    10      Stud           Silver      -4         2147483647"
            "    0");
  EXPECT_EQ(row(6),
            "   Bracelet     31      Bangle         Platinum    0          -1"
            "            18");
  EXPECT_EQ(row(7), "");
  EXPECT_EQ(stock_bytes(), before) << "the list never writes";
  // The run stopped at the prompt without leaving the screen, so the stock must have been closed
  // while the list was still showing.
  EXPECT_FALSE(program.stock.is_open()) << "closed before the prompt";
}

TEST_F(ListScreenFile, ACodeStoredTwiceIsListedTwice) {
  testing::write_stock(stock_path(), {{30, "Necklace", "Gold", 2, 15, 22, 6},
                                      {30, "Bangle", "Platinum", 0, -1, 18, 3}});
  show();
  // Twelve columns from 16 take in the code, six blanks and the first four letters of the name at
  // column 24, enough to tell the two records apart.
  EXPECT_EQ(at(16, 4, 12), "30      Neck");
  EXPECT_EQ(at(16, 5, 12), "30      Bang");
}

TEST_F(ListScreenFile, ATrailingPieceIsNotListed) {
  // A named string, because the string_view passed below points into its bytes and must not
  // outlive them.
  const std::string piece = testing::records_bytes({{99, "Broken", "Gold", 1, 1, 1, 1}});
  testing::write_stock(stock_path(), {{1, "Ring", "Gold", 1, 2, 3, 1}},
                       std::string_view(piece).substr(0, 60));
  show();
  EXPECT_EQ(at(24, 4, 4), "Ring");
  EXPECT_EQ(row(5), "") << dump();
  // The 60 odd bytes are still in the file: the list passes over them without cutting them off.
  EXPECT_EQ(std::filesystem::file_size(stock_path()), stock::kRecordSize + 60);
}

TEST_P(ListScreen, TheSeventeenthRecordLiesUnderTheReturnPrompt) {
  std::vector<stock::staff> records;
  for (int n = 1; n <= 18; ++n) {
    const std::string name = "Name" + std::to_string(n);
    // Twelve letters of material fill columns 39 to 50 right up to the quantity at 51, so it shows
    // exactly where the prompt stops covering the row.
    records.push_back(testing::make_record({n, name, "ABCDEFGHIJKL", 100 + n, 5, 22, 1}));
  }
  write_records(records);
  show();
  for (int n = 1; n <= 18; ++n) {
    // Record 17 stands on row 17 + 3 = 20, the prompt's own row, and is checked separately below.
    if (n == 17) continue;
    // The two blanks pad a short name to six characters: "Name1" is compared as "Name1 ", "Name10"
    // as it is.
    EXPECT_EQ(at(24, n + 3, 6), ("Name" + std::to_string(n) + "  ").substr(0, 6)) << "record " << n;
    EXPECT_EQ(at(51, n + 3, 3), std::to_string(100 + n)) << "record " << n;
  }
  EXPECT_EQ(row(20), "   Rings       " + kPrompt + "KL117        5             22")
      << "the prompt covers the code, the name and ten columns of the material\n"
      << dump();
}

// In a window of a whole screen's 26 rows the list scrolls as its rows and their two line ends go
// past the bottom, and stays when the prompt is written back up at (15, 20): the list ends with
// its last record and the prompt in view.
struct ListWindowCase {
  int records;
  int top;  // the first row the window shows
};

// Carries just the engine. Each case builds its own ScreenTest, so a window scrolled by one case
// does not carry over into the next.
class ListScreenWindow : public ::testing::TestWithParam<testing::Engine> {};

INSTANTIATE_TEST_SUITE_P(Engines, ListScreenWindow, ::testing::ValuesIn(testing::kEngines),
                         testing::engine_name);

TEST_P(ListScreenWindow, TheListEndsWithItsLastRecordAndThePromptInView) {
  // The last record stands on row records + 3 and two line ends take the cursor to records + 5.
  // With 20 records that is row 25, the last of 26, so the top stays 0; with 30 it is row 35, so
  // the top moves to 10.
  const ListWindowCase cases[] = {{0, 0}, {20, 0}, {21, 1}, {22, 2}, {30, 10}};
  for (const ListWindowCase& c : cases) {
    testing::ScreenTest screen(GetParam());
    screen.put_stock(testing::numbered_records_bytes(c.records));
    ASSERT_EQ(screen.run(viewitem), std::nullopt);
    const console::ScreenBuffer& buffer = screen.con.screen();
    ASSERT_EQ(buffer.window_height(), console::kWindowRows);
    EXPECT_EQ(buffer.window_top(), c.top) << c.records << " records\n" << screen.dump();
    const auto window_row = [&](int line) { return screen.row(buffer.window_top() + line); };
    EXPECT_EQ(window_row(20 - c.top).substr(15, 34), kPrompt) << c.records << " records";
    // An empty list has no last record, and the row worked out below would be the blank one under
    // the header.
    if (c.records == 0) continue;
    const std::string last = std::to_string(c.records);
    EXPECT_EQ(window_row(c.records + 3 - c.top).substr(16, last.size()), last)
        << c.records << " records: the last one is in view";
  }
}

// More records than the screen buffer holds rows: the oldest rows scroll out, every row still
// held keeps its columns, and the return prompt, whose row has gone, follows the list.
TEST_P(ListScreen, AListLongerThanTheBufferKeepsTheColumnsOfEveryRowItHolds) {
  constexpr int kRecords = 40000;
  std::vector<stock::staff> records;
  for (int n = 1; n <= kRecords; ++n) {
    records.push_back(
        testing::make_record({n, "Item" + std::to_string(n), "Gold", n % 7, 12, 22, 1}));
  }
  write_records(records);
  // Calls run instead of show, which would insist on the prompt at (15, 20).
  ASSERT_EQ(run(viewitem), std::nullopt);
  const int prompt_row = kRecords + 5;  // below the last record's two line ends
  // The prompt is on the last row held, so the oldest one lies kMaxRows - 1 rows above it. Row
  // numbers keep counting from the start of the list, even for rows that have scrolled out.
  const int first_row_held = prompt_row - console::kMaxRows + 1;
  const int first_record_held = first_row_held - 3;
  // Records 32764 and 32765 stand on rows 32767 and 32768, either side of the largest signed
  // 16-bit number.
  for (int n : {first_record_held, 32764, 32765, kRecords}) {
    std::string expected = "   Rings";
    expected.resize(16, ' ');
    expected += std::to_string(n);
    expected.resize(24, ' ');
    expected += "Item" + std::to_string(n);
    expected.resize(39, ' ');
    // n % 7 is a single digit, which is why a fixed run of blanks after it reaches column 62.
    expected += "Gold        " + std::to_string(n % 7) + "          12            22";
    EXPECT_EQ(row(n + 3), expected) << "record " << n;
  }
  EXPECT_EQ(row(first_record_held + 2), "") << "the record before has scrolled out";
  EXPECT_EQ(row(prompt_row), kPrompt);
  EXPECT_EQ(con.screen().cursor(), (console::Position{34, prompt_row}));
  EXPECT_EQ(row(kRecords + 4), "");
}

TEST_P(ListScreen, ACategoryReferenceThatNamesNoEntryShowsAnEmptyCategory) {
  std::vector<stock::staff> records;
  // Two of these lie one below and one above 0x00406020, and adding 90 to it gives 0x0040607A.
  const std::uint32_t references[] = {0, 0x00406021, 0x0040601F, 0x00406020 + 90, 0xFFFFFFFF};
  std::int32_t code = 1;
  for (std::uint32_t reference : references) {
    stock::staff record = testing::make_record({code++, "Ring", "Gold", 1, 2, 3, 1});
    record.cat = reference;
    records.push_back(record);
  }
  write_records(records);
  show();
  for (int r = 4; r < 4 + static_cast<int>(std::size(references)); ++r) {
    // The 16 columns before the code must be blank, and the code, counted up from 1, must still
    // stand at column 16: row 4 shows 1, row 8 shows 5.
    EXPECT_EQ(row(r).substr(0, 17), std::string(16, ' ') + std::to_string(r - 3)) << dump();
  }
}

TEST_P(ListScreen, ATextWithNoNulShowsItsTwentyBytesAndNothingBehindThem) {
  // Twenty letters leave no room for a NUL in the name. They run from column 24 to 43, so "Au" at
  // 39 replaces P and Q.
  stock::staff record = testing::make_record({5, "ABCDEFGHIJKLMNOPQRST", "Au", 1, 2, 3, 4});
  write_records({record});
  show();
  // The material, written at column 39, covers two of the name's last five bytes; what follows
  // the name in the record is not shown behind it.
  EXPECT_EQ(at(24, 4, 27), "ABCDEFGHIJKLMNOAuRST       ") << dump();
}

TEST_P(ListScreen, AMissingStockFileListsNothingAndIsNotCreated) {
  show();
  EXPECT_EQ(row(1), " " + kTitleBar);
  EXPECT_EQ(row(2), "  " + kHeader);
  for (int r = 3; r < 20; ++r) EXPECT_EQ(row(r), "") << "row " << r;
  EXPECT_EQ(row(20), std::string(15, ' ') + kPrompt);
  EXPECT_FALSE(std::filesystem::exists(stock_path()));
}

TEST_F(ListScreenFile, AStockFileThatCannotBeReadSaysSoInsteadOfListingNothing) {
  // A directory under the stock's name makes the read fail, which must not look like an empty
  // stock.
  std::filesystem::create_directory(stock_path());
  keys.press(13);
  EXPECT_EQ(run(viewitem), Screen::main_menu);
  // The message takes the row and column where the first record would have begun.
  EXPECT_EQ(row(4), "   The stock could not be read: Is a directory") << dump();
  EXPECT_EQ(keys.bells(), 1);
}

TEST_P(ListScreen, OnlyEnterLeavesThePrompt) {
  put_items({{1, "Ring", "Gold", 1, 2, 3, 1}});
  // Code 10 is a line feed, not Enter, which is 13. The pairs led by 224 and 0 are extended keys,
  // and neither of their codes may end the wait.
  keys.press('n').press(' ').press(27).press(10).press(224, 72).press(0, 59);
  EXPECT_EQ(run(viewitem), std::nullopt) << "still waiting after every other key";

  testing::ScreenTest screen(GetParam());
  screen.keys.press('y').press(224, 80).press(13).press('x');
  EXPECT_EQ(screen.run(viewitem), Screen::main_menu);
  EXPECT_EQ(screen.keys.keys_left(), 1u) << "the key after Enter is not read";
}

}  // namespace
}  // namespace gemmora
