// The search screen through the scripted console: the choice screen, the search by code and by
// name and their display blocks, on both engines; and a stock file that is only ever read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/screen_test.h"
#include "support/stock_fixture.h"

namespace gemmora::testing {
namespace {

// Plays key scripts to searchitem and reads the results off the emulated screen, cell by cell
// where trailing blanks or leftovers matter. One run covers one choice and at most one search; a
// further search is the answer Screen::search, so a case with several calls run again or uses
// navigate. An empty answer means that the screen was still waiting when the keys ended. By code,
// each hit is drawn over the same rows with no wait; by name, each hit lies six rows lower and
// takes a key, which the script must supply.
const std::string kShade6(6, '\xB2');
const std::string kIndent(20, ' ');

// The columns are code, name, material, quantity, weight, karat and category number: the ring has
// quantity 5, weight 4 and karat 18, and its 1 shows as Rings.
const std::vector<Item> kStock = {
    {101, "Necklace", "Gold", 2, 30, 22, 4},
    {102, "Ring", "Silver", 5, 4, 18, 1},
    {103, "Bangle", "Platinum", 1, 12, 24, 3},
};

class Search : public OnEachEngine {};

INSTANTIATE_TEST_SUITE_P(Engines, Search, ::testing::ValuesIn(kEngines), engine_name);

class SearchFile : public ScreenTest, public ::testing::Test {};

TEST_P(Search, TheChoiceScreenIsOneStreamFromTheCornerThenThreeLines) {
  put_items(kStock);
  EXPECT_EQ(run(searchitem), std::nullopt);
  EXPECT_EQ(row(0), std::string(24, '\xB2') + "Search Item" + std::string(24, '\xB2'));
  EXPECT_EQ(row(10), kIndent + "1. Search By Code");
  EXPECT_EQ(row(14), kIndent + "2. Search By Name");
  EXPECT_EQ(row(20), std::string(15, ' ') + "Enter Your Choice");
  // Column 32 is the 15 blanks plus the 17 characters of the prompt, so the cursor waits right
  // behind it.
  EXPECT_EQ(con.screen().cursor(), (console::Position{32, 20}));
  EXPECT_FALSE(program.stock.is_open()) << "closed even when the wait was cut short";
}

TEST_P(Search, ByCodeShowsTheRecordAsABlockOfLabelledLines) {
  put_items(kStock);
  keys.press('1').line("102").press('n');
  EXPECT_EQ(run(searchitem), Screen::main_menu);
  EXPECT_EQ(row(4), std::string(25, ' ') + kShade6 + "Search Item By Code" + kShade6);
  EXPECT_EQ(row(5), kIndent + "Enter the Item Code:102");
  const std::vector<std::string> block = {
      "The Item is available", "",           "Item Code:102", "Category:Rings", "Name:Ring",
      "Material:Silver",       "Quantity:5", "Weight:4",      "Karat:18",
  };
  for (int r = 6; r <= 14; ++r) {
    const std::string& text = block[r - 6];
    EXPECT_EQ(row(r), text.empty() ? "" : kIndent + text) << dump();
  }
  // row() drops blanks at the end and at() returns every cell asked for, so the blank can be
  // checked only by at(): 9 + 6 characters and the blank make 16.
  EXPECT_EQ(at(20, 11, 16), "Material:Silver ") << "a trailing blank is written";
  EXPECT_EQ(at(20, 12, 11), "Quantity:5 ");
  EXPECT_EQ(row(17), kIndent + "Try another search?(Y/N)");
  EXPECT_EQ(keys.bells(), 0);
  EXPECT_FALSE(program.stock.is_open());
}

TEST_P(Search, TheCategoryLineNamesWhatTheReferenceDesignates) {
  struct Case {
    std::uint32_t reference;
    std::string shown;
  };
  const Case cases[] = {
      {stock::category_reference(6), "Category:Jewelry Set"},
      {stock::category_reference(2), "Category:Ear Rings"},
      {0x00406021, "Category:"},  // between two entries: designates none
      {0, "Category:"},
  };
  for (const Case& c : cases) {
    ScreenTest bench(GetParam());
    stock::staff record = make_record(kStock[0]);
    // The reference is set in the record itself, after make_record has derived one from a category
    // number; that way values that designate no category reach the screen too.
    record.cat = c.reference;
    bench.put_stock(record_bytes(record));
    bench.keys.press('1').line("101").press('n');
    EXPECT_EQ(bench.run(searchitem), Screen::main_menu);
    EXPECT_EQ(bench.row(9), kIndent + c.shown) << c.reference;
  }
}

TEST_P(Search, ByCodeWithoutAHitSaysSoWithTheBell) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // nothing: no stock file at all
    // The database holds whole records as rows and has no place for a piece of one, so that case
    // runs on the file alone.
    bool only_a_file_holds_it = false;
  };
  stock::staff piece_bearer = make_record({55, "Ghost", "Tin", 1, 1, 1, 1});
  const Case cases[] = {
      {"a code that no record bears", records_bytes(kStock)},
      {"an empty stock file", ""},
      {"no stock file", std::nullopt},
      {"a trailing piece is not a record",
       records_bytes(kStock) + record_bytes(piece_bearer).substr(0, 60), true},
  };
  for (const Case& c : cases) {
    if (c.only_a_file_holds_it && GetParam() != Engine::file) continue;
    ScreenTest bench(GetParam());
    if (c.file) bench.put_stock(*c.file);
    bench.keys.press('1').line("55").press('n');
    EXPECT_EQ(bench.run(searchitem), Screen::main_menu) << c.what;
    EXPECT_EQ(bench.row(7), kIndent + "No Record Found") << c.what;
    EXPECT_EQ(bench.row(6), "") << c.what;
    EXPECT_EQ(bench.row(8), "") << c.what;
    EXPECT_EQ(bench.row(17), kIndent + "Try another search?(Y/N)") << c.what;
    EXPECT_EQ(bench.keys.bells(), 1) << c.what;
    EXPECT_EQ(std::filesystem::exists(bench.stock_path()), c.file && bench.on_file()) << c.what;
  }
}

TEST_F(SearchFile, ACodeOnTwoRecordsIsWrittenTwiceIntoTheSameRows) {
  write_stock(stock_path(), {
                                {7, "Necklace", "Gold22", 123, 300, 22, 4},
                                {8, "Chain", "Tin", 1, 1, 1, 5},
                                {7, "Ring", "Gold", 5, 4, 9, 1},
                            });
  keys.press('1').line("7").press('n');
  EXPECT_EQ(run(searchitem), Screen::main_menu);
  // The second hit is written over the first without clearing the rows. Rings covers five letters
  // of Pendant and leaves nt.
  EXPECT_EQ(row(9), kIndent + "Category:Ringsnt") << "the end of \"Pendant\" behind";
  EXPECT_EQ(row(10), kIndent + "Name:Ringlace");
  // Material and quantity end in a blank that wipes one more cell: "Gold " over "Gold22 " leaves
  // "Gold 2", and "5 " over "123 " leaves "5 3".
  EXPECT_EQ(row(11), kIndent + "Material:Gold 2");
  EXPECT_EQ(at(20, 11, 16), "Material:Gold 2 ");
  EXPECT_EQ(row(12), kIndent + "Quantity:5 3");
  // Weight and karat have no such blank, so 4 over 300 reads 400 and 9 over 22 reads 92.
  EXPECT_EQ(row(13), kIndent + "Weight:400");
  EXPECT_EQ(row(14), kIndent + "Karat:92");
  EXPECT_EQ(row(7), "") << "found: no message";
  EXPECT_EQ(keys.bells(), 0);
}

TEST_P(Search, ByNameFindsOnlyTheWholeNameInItsOwnCase) {
  struct Case {
    const char* typed;
    bool found;
  };
  const Case cases[] = {
      {"Necklace", true}, {"necklace", false},  {"NECKLACE", false},
      {"Neck", false},    {"Necklaces", false}, {"ecklace", false},
  };
  for (const Case& c : cases) {
    ScreenTest bench(GetParam());
    bench.put_items(kStock);
    bench.keys.press('2').line(c.typed);
    // A hit waits for a key before the question. Without this blank the n would be spent there and
    // the run would end with the question unanswered; after a miss the blank would itself be the
    // answer.
    if (c.found) bench.keys.press(' ');
    bench.keys.press('n');
    EXPECT_EQ(bench.run(searchitem), Screen::main_menu) << c.typed;
    EXPECT_EQ(bench.row(4), std::string(25, ' ') + kShade6 + "Search Item By Name" + kShade6);
    EXPECT_EQ(bench.row(5), kIndent + "Enter Item's Name:" + c.typed);
    if (c.found) {
      EXPECT_EQ(bench.row(8), kIndent + "Item Code:101") << bench.dump();
      EXPECT_EQ(bench.row(9), "") << "no category line";
      EXPECT_EQ(bench.row(10), kIndent + "Name:Necklace");
      EXPECT_EQ(bench.row(11), kIndent + "Material:Gold") << "no trailing blank";
      EXPECT_EQ(bench.at(20, 11, 14), "Material:Gold ");
      EXPECT_EQ(bench.row(12), kIndent + "Quantity:2");
      EXPECT_EQ(bench.row(13), kIndent + "Weight:30");
      EXPECT_EQ(bench.row(14), kIndent + "Karat:22");
      EXPECT_EQ(bench.row(6), "");
      EXPECT_EQ(bench.row(17), kIndent + "Try another search?(Y/N)");
      EXPECT_EQ(bench.keys.bells(), 0);
    } else {
      EXPECT_EQ(bench.row(6), "No Record Found") << "where the typed line left the cursor";
      EXPECT_EQ(bench.row(8), "") << c.typed;
      // The question comes six rows lower for each hit: row 11 with none, 17 with one, 23 with
      // two.
      EXPECT_EQ(bench.row(11), kIndent + "Try another search?(Y/N)") << c.typed;
      EXPECT_EQ(bench.keys.bells(), 1) << c.typed;
    }
  }
}

// The Chain between the two rings takes no rows, and the long karat of the first ring is there to
// be seen under the second block.
TEST_P(Search, HitsByNameAreSixRowsApartEachWaitingForAKey) {
  put_items({
      {1, "Ring", "Gold", 3, 5, 1000000000, 1},
      {2, "Chain", "Tin", 1, 1, 1, 5},
      {3, "Ring", "Silver", 4, 6, 18, 2},
  });
  // Each step gives the screen one key more than the step before.
  struct Step {
    int keys_after_name;
    console::Position waiting_at;
  };
  // Each wait after a hit is seven rows below the start of its block, 8 + 7 and 14 + 7. In the
  // last step the cursor stands behind the question, at 20 + 24 characters.
  const Step steps[] = {{0, {20, 15}}, {1, {20, 21}}, {2, {44, 23}}};
  for (const Step& step : steps) {
    ScreenTest bench(GetParam());
    bench.put_stock(stock_bytes());
    bench.keys.press('2').line("Ring");
    for (int k = 0; k < step.keys_after_name; ++k) bench.keys.press('x');
    EXPECT_EQ(bench.run(searchitem), std::nullopt);
    EXPECT_EQ(bench.con.screen().cursor(), step.waiting_at) << step.keys_after_name;
    EXPECT_EQ(bench.row(8), kIndent + "Item Code:1");
    EXPECT_EQ(bench.row(13), kIndent + "Weight:5");
    if (step.keys_after_name == 0) {
      EXPECT_EQ(bench.row(14), kIndent + "Karat:1000000000") << "the first block shown whole";
      EXPECT_EQ(bench.row(20), "");
    } else {
      // "Item Code:3" covers 11 of the 16 characters of "Karat:1000000000", and the last five
      // zeros stay behind it.
      EXPECT_EQ(bench.row(14), kIndent + "Item Code:300000") << "over the first \"Karat:\" line";
      EXPECT_EQ(bench.row(15), "");
      EXPECT_EQ(bench.row(16), kIndent + "Name:Ring");
      EXPECT_EQ(bench.row(17), kIndent + "Material:Silver");
      EXPECT_EQ(bench.row(18), kIndent + "Quantity:4");
      EXPECT_EQ(bench.row(19), kIndent + "Weight:6");
      EXPECT_EQ(bench.row(20), kIndent + "Karat:18");
    }
    const bool asked = step.keys_after_name == 2;
    EXPECT_EQ(bench.row(23), asked ? kIndent + "Try another search?(Y/N)" : "");
    EXPECT_EQ(bench.row(17).find("Try another"), std::string::npos);
  }
}

TEST_P(Search, EveryStoredNameCanBeFoundAndALongerWordIsRefused) {
  const std::string seventeen = "WhiteGoldNecklace";
  const std::string nineteen = "PlatinumDiamondRing";
  const std::string accented = "Caf\x82\xA4o";  // é and ñ in code page 437
  put_items({{1, seventeen, "Gold", 1, 1, 1, 1},
             {2, nineteen, "Pt", 1, 1, 1, 1},
             {3, accented, "Au", 1, 1, 1, 1}});
  struct Case {
    std::vector<std::string> lines;
    std::string code_line;
  };
  const Case cases[] = {
      {{seventeen}, "Item Code:1"},
      {{nineteen}, "Item Code:2"},
      {{nineteen + "X", seventeen}, "Item Code:1"},  // 20 characters: refused, typed again
      {{accented}, "Item Code:3"},
  };
  for (const Case& c : cases) {
    ScreenTest bench(GetParam());
    bench.put_stock(stock_bytes());
    bench.keys.press('2');
    for (const std::string& l : c.lines) bench.keys.line(l);
    bench.keys.press(' ').press('n');
    EXPECT_EQ(bench.run(searchitem), Screen::main_menu) << c.lines.back();
    EXPECT_EQ(bench.row(8), kIndent + c.code_line) << bench.dump();
    // Each line but the last is refused with one bell, so the two-line case rings once and the
    // others not at all.
    EXPECT_EQ(bench.keys.bells(), static_cast<int>(c.lines.size()) - 1);
  }
}

TEST_P(Search, OnlyTheFirstWordOfATypedNameIsComparedAndTheRestStaysPending) {
  put_items(kStock);
  keys.press('2').line("Ring Silver").press(' ').press('n');
  EXPECT_EQ(run(searchitem), Screen::main_menu);
  EXPECT_EQ(row(8), kIndent + "Item Code:102");
  // Reading the name stops at the blank, so the rest of the line, its end included, stays in the
  // input after the screen has returned.
  EXPECT_EQ(con.pending(), " Silver\n");
}

TEST_P(Search, AKeyOtherThanAChoiceIsFollowedByOneIgnoredKey) {
  struct Case {
    const char* what;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"a letter, then a \"1\" that starts nothing", {'x', '1'}},
      {"\"3\", then a \"2\" that starts nothing", {'3', '2'}},
      {"Enter, then Escape", {13, 27}},
      {"an arrow key supplies both codes", {224, 72}},
      {"F1 supplies both codes", {0, 59}},
  };
  for (const Case& c : cases) {
    ScreenTest bench(GetParam());
    bench.put_items(kStock);
    if (c.codes[0] == 224 || c.codes[0] == 0) {
      bench.keys.press(c.codes[0], c.codes[1]);
    } else {
      for (int code : c.codes) bench.keys.press(code);
    }
    // Had the second key counted as a choice, a search would have begun and the run would have
    // stopped at its prompt with no answer.
    EXPECT_EQ(bench.run(searchitem), Screen::search) << c.what;
    EXPECT_EQ(bench.keys.keys_left(), 0u) << c.what;
    EXPECT_EQ(bench.row(4), "") << c.what << ": no search began";
    EXPECT_EQ(bench.row(20), std::string(15, ' ') + "Enter Your Choice") << c.what;
    EXPECT_FALSE(bench.program.stock.is_open()) << c.what;
  }
}

TEST_P(Search, AnArrowKeyAtTheChoiceScreenRedrawsItAtOnce) {
  put_items(kStock);
  keys.press(224, 72).press('1').line("103").press('n');
  EXPECT_EQ(run(searchitem), Screen::search);
  // Left are the 1, the four keys of 103 with Enter, and the n: 1 + 4 + 1 = 6.
  EXPECT_EQ(keys.keys_left(), 6u) << "both codes taken, nothing else";
  EXPECT_EQ(run(searchitem), Screen::main_menu);
  EXPECT_EQ(row(8), kIndent + "Item Code:103");
}

TEST_P(Search, OnlyALowerCaseYSearchesAgain) {
  struct Case {
    int key;
    Screen next;
  };
  const Case cases[] = {{'y', Screen::search},    {'Y', Screen::main_menu},
                        {'n', Screen::main_menu}, {'N', Screen::main_menu},
                        {13, Screen::main_menu},  {'1', Screen::main_menu}};
  for (const Case& c : cases) {
    for (int choice : {'1', '2'}) {
      ScreenTest bench(GetParam());
      bench.put_items(kStock);
      // Both entries match no record, so there is no wait after a hit and c.key answers the
      // question in either search.
      bench.keys.press(choice).line(choice == '1' ? "999" : "Nothing").press(c.key);
      EXPECT_EQ(bench.run(searchitem), c.next) << c.key;
      EXPECT_FALSE(bench.program.stock.is_open());
    }
  }
}

TEST_P(Search, EachSearchByCodeReportsOnItsOwnScan) {
  put_items(kStock);
  // A hit comes first and a miss second, so a found mark kept from one search to the next would
  // suppress the message.
  keys.press('1').line("101").press('y').press('1').line("404").press('n');
  EXPECT_EQ(run(searchitem), Screen::search);
  EXPECT_EQ(run(searchitem), Screen::main_menu);
  EXPECT_EQ(row(7), kIndent + "No Record Found");
  EXPECT_EQ(row(8), "");
}

TEST_F(SearchFile, AStockFileThatCannotBeReadIsNoProofThatTheItemIsAbsent) {
  for (int choice : {'1', '2'}) {
    ScreenTest bench;
    std::filesystem::create_directory(bench.stock_path());
    bench.keys.press(choice).line(choice == '1' ? "101" : "Ring").press('n');
    EXPECT_EQ(bench.run(searchitem), Screen::main_menu);
    // The failure stands where the message of a search without a hit would be: row 7 behind the
    // indent by code, row 6 from the left edge by name.
    const int row = choice == '1' ? 7 : 6;
    const int column = choice == '1' ? 20 : 0;
    const std::string failure = "The stock could not be read: Is a directory";
    EXPECT_EQ(bench.at(column, row, static_cast<int>(failure.size())), failure) << bench.dump();
    EXPECT_EQ(bench.dump().find("No Record Found"), std::string::npos);
    EXPECT_EQ(bench.keys.bells(), 1);
  }
}

TEST_F(SearchFile, TheStockFileIsNeverWritten) {
  write_stock(stock_path(), kStock, "tail");
  // The time is set two days back because a write of the same bytes would pass the comparison of
  // contents but move the time.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  std::filesystem::last_write_time(stock_path(), long_ago);
  const std::string before = stock_bytes();
  keys.press('1').line("102").press('y');
  keys.press('2').line("Bangle").press(' ').press('y');
  keys.press('1').line("9").press('y');
  // The two q make one pass of the choice screen that searches nothing. The n is no choice either,
  // and the wait for the key after it finds the script empty, which ends navigate.
  keys.press('q').press('q').press('n');
  navigate(Screen::search);
  EXPECT_EQ(stock_bytes(), before);
  EXPECT_EQ(std::filesystem::last_write_time(stock_path()), long_ago);
  EXPECT_FALSE(std::filesystem::exists(dir / "test.dat"));
}

}  // namespace
}  // namespace gemmora::testing
