// The add items screen through the scripted console: the category menu, the form, the refused
// code and what lands in the stock, on both engines; and the failures of the file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/screen_test.h"
#include "support/stock_fixture.h"

namespace gemmora {
namespace {

using testing::Item;

// The lines a user types on one showing of the screen, in the order they are asked for.
struct Entry {
  // The answers are text rather than numbers, so a case can type forms such as "010" or "0x1A"
  // exactly as a user would.
  std::string category;
  std::string code;
  std::string name;
  std::string material;
  std::string quantity;
  std::string weight;
  std::string karat;

  // The order must match the order in which the screen reads, because tests index into this list:
  // 0 is the category, 1 the code, 2 the name, 3 the material, 4 the quantity, 5 the weight and 6
  // the karat.
  std::vector<std::string> lines() const {
    return {category, code, name, material, quantity, weight, karat};
  }
};

// Several tests spell out these values in their expected screens and bytes, so a change here has
// to be carried into them.
const Entry kNecklace{"6", "101", "Necklace", "Gold", "2", "15", "22"};

// Each TEST_P on this fixture runs once per engine. Tests that need several fresh screens build
// their own ScreenTest from GetParam(), so that they stay on the engine under test.
class AddScreen : public testing::OnEachEngine {
 protected:
  // Lines are queued before run() starts. When the screen wants more input than was queued, run()
  // returns std::nullopt and leaves the screen as it stood, which is how the tests look at a
  // half-filled form.
  void type_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) keys.line(line);
  }
  void type_entry(const Entry& entry) { type_lines(entry.lines()); }

  // Decodes the stored bytes into records for tests that care about field values; tests about
  // exact layout compare stock_bytes() directly.
  std::vector<stock::staff> records() const { return testing::decode_records(stock_bytes()); }
};

INSTANTIATE_TEST_SUITE_P(Engines, AddScreen, ::testing::ValuesIn(testing::kEngines),
                         testing::engine_name);

// What becomes of the stock file itself.
class AddScreenFile : public ::testing::Test, public testing::ScreenTest {
 protected:
  // Repeated from AddScreen because this fixture takes no engine parameter and so cannot derive
  // from it.
  void type_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) keys.line(line);
  }
};

// Positions count from zero: text at column 31 has 31 blanks before it.
struct Text {
  int column;
  int row;
  std::string text;
};

// Compares exactly as many cells as the text is long. Trailing blanks in an expected text
// therefore demand blank cells, while anything further right goes unchecked.
void expect_texts(const testing::ScreenTest& screen, const std::vector<Text>& texts) {
  for (const Text& t : texts) {
    EXPECT_EQ(screen.at(t.column, t.row, static_cast<int>(t.text.size())), t.text)
        << "at (" << t.column << ", " << t.row << ")\n"
        << screen.dump();
  }
}

TEST_P(AddScreen, CategoryMenuWaitsAfterItsPrompt) {
  // No key is queued, so the run stops at the very first read.
  EXPECT_EQ(run(additem), std::nullopt);
  expect_texts(*this, {{20, 5, "SELECT CATEGOIES"},
                       {20, 7, "<1> Rings"},
                       {20, 9, "<2> Ear Rings"},
                       {20, 11, "<3> Bracelet"},
                       {20, 13, "<4> Pendant"},
                       {20, 15, "<5> Chain"},
                       {20, 17, "<6> Jewellery Set"},
                       {20, 19, "<7> Back to main menu"},
                       {20, 21, "Enter your choice:"}});
  EXPECT_EQ(row(6), "");
  // The prompt starts at column 20 and has 18 characters, so the cursor rests at 20 + 18 = 38.
  EXPECT_EQ(con.screen().cursor(), (console::Position{38, 21}));
  EXPECT_FALSE(std::filesystem::exists(stock_path())) << "the menu opens no file";
}

TEST_P(AddScreen, FormShowsEachValueWhereItWasTypedAndTheSaveIsConfirmed) {
  // The seven answers are typed but no key for the question, so the run ends with the saved form
  // still on the screen.
  type_entry(kNecklace);
  EXPECT_EQ(run(additem), std::nullopt) << "waits at the question";
  expect_texts(*this, {{20, 3, "Enter the Information Below"},
                       {20, 4, "Category:"},
                       {31, 5, "Jewelry Set "},
                       {21, 6, "Item Code:101"},
                       {21, 7, "Item's Name:Necklace"},
                       {21, 8, "Material:Gold"},
                       {21, 9, "Quantity: 2"},
                       {21, 10, "Weight Range:15"},
                       {21, 11, "Karat:22"},
                       {21, 14, "The record is sucessfully saved"},
                       {21, 15, "Save any more?(Y / N):"}});
  EXPECT_EQ(row(13), "");
  // The question starts at column 21 and is 22 characters long, which puts the cursor at 43.
  EXPECT_EQ(con.screen().cursor(), (console::Position{43, 15}));
  EXPECT_EQ(keys.bells(), 0);
  EXPECT_FALSE(program.stock.is_open()) << "closed before the question";
}

TEST_P(AddScreen, EachLabelAppearsOnlyOnceTheFieldBeforeItIsRead) {
  const std::vector<std::string> lines = kNecklace.lines();
  const std::vector<Text> labels = {{21, 7, "Item's Name:"},
                                    {21, 8, "Material:"},
                                    {21, 9, "Quantity:"},
                                    {21, 10, "Weight Range:"},
                                    {21, 11, "Karat:"}};
  // After the category and the code, each further line typed shows one more label.
  for (std::size_t typed = 2; typed < lines.size(); ++typed) {
    // A fresh screen for each count, since a run that has stopped for lack of input is not resumed
    // here.
    testing::ScreenTest screen(GetParam());
    for (std::size_t i = 0; i < typed; ++i) screen.keys.line(lines[i]);
    EXPECT_EQ(screen.run(additem), std::nullopt);
    for (std::size_t l = 0; l < labels.size(); ++l) {
      const Text& label = labels[l];
      const std::string shown =
          screen.at(label.column, label.row, static_cast<int>(label.text.size()));
      // Label l needs the category, the code and l more lines. With 3 lines typed, the labels for
      // the name (0) and the material (1) are there, and the quantity (2) is still blank.
      if (l + 2 <= typed) {
        EXPECT_EQ(shown, label.text) << typed << " lines typed\n" << screen.dump();
      } else {
        EXPECT_EQ(shown, std::string(label.text.size(), ' ')) << typed << " lines typed";
      }
    }
  }
}

TEST_P(AddScreen, FirstSaveIntoANewFileHoldsTheFormsFieldsAndZeroBytesElsewhere) {
  type_entry(kNecklace);
  keys.press('n');
  ASSERT_EQ(run(additem), Screen::main_menu);

  // Value initialisation zeroes the record, so the copies below need no terminator: the bytes
  // behind "Necklace" and "Gold" are already zero.
  stock::staff expected{};
  expected.id = 101;
  std::memcpy(expected.name, "Necklace", 8);
  std::memcpy(expected.Material, "Gold", 4);
  expected.Quantity = 2;
  expected.weight = 15;
  expected.karat = 22;
  expected.cat = 0x0040606B;  // "Jewelry Set"
  // Comparing the whole contents also proves that exactly one record was written, and covers the
  // bytes behind the short texts, which a comparison field by field would miss.
  EXPECT_EQ(stock_bytes(), testing::record_bytes(expected));
}

TEST_P(AddScreen, ChoiceSevenLeadsBackAndCreatesNoFile) {
  keys.line("7");
  EXPECT_EQ(run(additem), Screen::main_menu);
  EXPECT_FALSE(std::filesystem::exists(stock_path()));
}

// On the file the form creates an empty "stf.dat"; on the database the folder stays empty.
TEST_P(AddScreen, ChoicesOneToSixShowTheFormAndOnTheFileCreateAnEmptyOne) {
  const char* const names[] = {"Rings", "Ear Rings", "Bracelet", "Pendant", "Chain", "Jewelry Set"};
  for (int choice = 1; choice <= 6; ++choice) {
    testing::ScreenTest screen(GetParam());
    screen.keys.line(std::to_string(choice));
    EXPECT_EQ(screen.run(additem), std::nullopt) << "waits at the code";
    // "Item Code:" starts at column 21 and has 10 characters, so the code is read at column 31.
    EXPECT_EQ(screen.con.screen().cursor(), (console::Position{31, 6}));
    EXPECT_EQ(screen.row(5), std::string(31, ' ') + names[choice - 1]);
    EXPECT_EQ(screen.stock_bytes(), "") << choice;
    if (screen.on_file()) {
      // This has to be an ASSERT, because file_size() throws when the file does not exist.
      ASSERT_TRUE(std::filesystem::exists(screen.stock_path())) << choice;
      EXPECT_EQ(std::filesystem::file_size(screen.stock_path()), 0u) << choice;
    }
    EXPECT_FALSE(screen.program.stock.is_open()) << "closed on the way out";
  }
}

TEST_P(AddScreen, ACodeTheFileHoldsIsRefusedAndNothingIsWritten) {
  // The code typed below matches the second record, so a check that looked at the first record
  // alone would not pass.
  put_items({{7, "Ring", "Gold", 1, 1, 18, 1}, {12, "Chain", "Silver", 1, 2, 22, 5}});
  const std::string before = stock_bytes();
  type_lines({"2", "12"});
  // At the question after a save, 'y' would lead to another item. Here it must lead to the main
  // menu, which shows that the key is not taken as an answer.
  keys.press('y');
  EXPECT_EQ(run(additem), Screen::main_menu) << "any key under the message leads back";
  EXPECT_EQ(at(21, 13, 28), "The Item Code already exists");
  EXPECT_EQ(keys.bells(), 2);
  // Rows 7 to 11 would hold the remaining fields, and rows 14 and 15 the success message and the
  // question. Row 13 is left out because the refusal stands there.
  for (int r : {7, 8, 9, 10, 11, 14, 15}) EXPECT_EQ(row(r), "") << "nothing on row " << r;
  EXPECT_EQ(stock_bytes(), before);
  EXPECT_FALSE(program.stock.is_open());
}

TEST_P(AddScreen, NumbersAreReadWithTheirConversions) {
  // The same "010" is typed as code and as quantity, to tell the conversions apart: 10 in decimal,
  // 8 in octal. 0x1A is 16 + 10 = 26, and -012 is -(8 + 2) = -10.
  type_lines({"1", "010", "Ring", "Gold", "010", "0x1A", "-012"});
  keys.press('n');
  ASSERT_EQ(run(additem), Screen::main_menu);
  const auto saved = records();
  // Stops the test before saved[0] is read from an empty list.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].id, 10) << "the code is decimal";
  EXPECT_EQ(saved[0].Quantity, 8) << "a leading 0 is octal";
  EXPECT_EQ(saved[0].weight, 26) << "0x is hexadecimal";
  EXPECT_EQ(saved[0].karat, -10);
  EXPECT_EQ(saved[0].cat, 0x00406020u);
}

// Typed on a terminal: "\u2022" (code page 437's bell) and "\u266A" (its Enter) are ignored as
// a character without a byte is; "\u00E9" is its byte 0x82.
TEST_P(AddScreen, CharactersTheListCouldNotShowAreNotTyped) {
  type_lines({"1", "45"});
  // type() sends single characters, so the "\r" that ends each answer has to be written out.
  keys.type("Ring\u2022\u266A\r").type("Caf\u00E9\u2022\r");
  type_lines({"1", "2", "3"});
  keys.press('n');
  ASSERT_EQ(run(additem), Screen::main_menu);
  const auto saved = records();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(stock::field_text(saved[0].name), "Ring");
  EXPECT_EQ(stock::field_text(saved[0].Material), "Caf\x82");
  EXPECT_EQ(row(7), std::string(21, ' ') + "Item's Name:Ring");
  EXPECT_EQ(row(8), std::string(21, ' ') + "Material:Caf\x82");
  // The ignored characters ring no bell, unlike an answer that is refused.
  EXPECT_EQ(keys.bells(), 0);
}

TEST_P(AddScreen, TwoWordsAtTheNameGiveTheNameAndTheMaterialAtOnce) {
  // Only six lines for seven fields: the name's read stops at the blank, and "Bangle" stays in the
  // input, where the material's read finds it without waiting.
  type_lines({"3", "44", "Gold Bangle", "5", "12", "18"});
  keys.press('n');
  ASSERT_EQ(run(additem), Screen::main_menu);
  const auto saved = records();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(stock::field_text(saved[0].name), "Gold");
  EXPECT_EQ(stock::field_text(saved[0].Material), "Bangle");
  EXPECT_EQ(saved[0].Quantity, 5);
  EXPECT_EQ(saved[0].weight, 12);
  EXPECT_EQ(saved[0].karat, 18);
  EXPECT_EQ(at(21, 7, 23), "Item's Name:Gold Bangle");
  EXPECT_EQ(row(8), std::string(21, ' ') + "Material:") << "nothing typed at the material";
}

TEST_P(AddScreen, OnlyLowerCaseNLeadsBackAfterASave) {
  struct Case {
    int key;
    Screen next;
  };
  // Screen::add means the add screen is shown again. The codes 13 and 27 are Enter and Escape.
  const Case cases[] = {{'n', Screen::main_menu}, {'N', Screen::add}, {'y', Screen::add},
                        {'Y', Screen::add},       {13, Screen::add},  {27, Screen::add}};
  for (const Case& c : cases) {
    testing::ScreenTest screen(GetParam());
    for (const std::string& line : kNecklace.lines()) screen.keys.line(line);
    screen.keys.press(c.key);
    EXPECT_EQ(screen.run(additem), c.next) << "key " << c.key;
    // The record is there whichever key follows, since the save comes before the question.
    EXPECT_EQ(screen.stock_bytes().size(), stock::kRecordSize) << "key " << c.key;
  }
}

TEST_P(AddScreen, AnotherItemAfterASaveShowsTheCategoryMenuAndAppendsAtTheEnd) {
  type_entry(kNecklace);
  keys.press('y');
  type_lines({"1", "102", "Band", "Silver", "1", "3", "18"});
  keys.press('n');
  const std::vector<Screen> shown = navigate(Screen::add);
  // One entry per screen shown: the second add comes from 'y', and the main menu from 'n', where
  // the queued keys run out.
  EXPECT_EQ(shown, (std::vector<Screen>{Screen::add, Screen::add, Screen::main_menu}));
  const auto saved = records();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].id, 101);
  EXPECT_EQ(saved[1].id, 102);
  EXPECT_EQ(saved[1].cat, 0x00406020u);
}

TEST_P(AddScreen, ACategoryNumberOffTheMenuIsRefusedLikeANonNumber) {
  // "2147483647" still fits a 32-bit int and is refused for being off the menu, while "six" is no
  // number at all; both must look the same to the user.
  for (const char* bad : {"0", "8", "-1", "2147483647", "six"}) {
    testing::ScreenTest menu(GetParam());
    menu.keys.line(bad);
    EXPECT_EQ(menu.run(additem), std::nullopt) << bad;
    EXPECT_EQ(menu.row(21), std::string(20, ' ') + "Enter your choice:") << bad << ": echo erased";
    EXPECT_EQ(menu.row(22), "") << bad;
    EXPECT_EQ(menu.con.screen().cursor(), (console::Position{38, 21})) << bad;
    EXPECT_EQ(menu.keys.bells(), 1) << bad;
    EXPECT_FALSE(std::filesystem::exists(menu.stock_path())) << bad;

    // The second run types a good choice after the bad one, to show that the menu still accepts
    // input after a refusal.
    testing::ScreenTest form(GetParam());
    form.keys.line(bad).line("4");
    EXPECT_EQ(form.run(additem), std::nullopt) << bad;
    EXPECT_EQ(form.at(31, 5, 8), "Pendant ") << bad << "\n" << form.dump();
  }
}

// A bad line is typed before the good one at one of the form's reads: the read rings, erases the
// bad echo and takes the good line where it began.
TEST_P(AddScreen, RefusedInputOnTheFormRingsAndTheReadWaitsAgainWhereItBegan) {
  struct Case {
    const char* what;
    // The bad line goes in before this index and the good one follows it. With 4 and "many", the
    // screen gets "Silver", "many", "3", "10", "18".
    std::size_t before_line;  // index into Entry::lines()
    std::string bad;
    Text shown;  // the good value's echo, and blanks where the bad one stood
  };
  const Entry good{"4", "55", "Pendant", "Silver", "3", "10", "18"};
  // Each expected text is at least as wide as the bad echo: "3   " covers the four cells of
  // "many", so a leftover letter would fail the comparison. "09" is refused because its leading 0
  // makes it octal, which has no digit 9.
  const Case cases[] = {
      {"a code that is no number", 1, "abc", {31, 6, "55 "}},
      {"a code with a hexadecimal prefix", 1, "0x37", {31, 6, "55  "}},
      {"a quantity that is no number", 4, "many", {31, 9, "3   "}},
      {"a quantity in a base it breaks", 4, "09", {31, 9, "3 "}},
      {"a name of 20 characters",
       2,
       "PendantPendantPendan",
       {33, 7, "Pendant" + std::string(13, ' ')}},
      {"a material of 20 characters",
       3,
       "SilverSilverSilverSi",
       {30, 8, "Silver" + std::string(14, ' ')}},
  };
  for (const Case& c : cases) {
    testing::ScreenTest screen(GetParam());
    std::vector<std::string> lines = good.lines();
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(c.before_line), c.bad);
    for (const std::string& line : lines) screen.keys.line(line);
    EXPECT_EQ(screen.run(additem), std::nullopt) << c.what << ": waits at the question";
    EXPECT_EQ(screen.at(c.shown.column, c.shown.row, static_cast<int>(c.shown.text.size())),
              c.shown.text)
        << c.what << "\n"
        << screen.dump();
    EXPECT_EQ(screen.keys.bells(), 1) << c.what;
    const auto saved = testing::decode_records(screen.stock_bytes());
    ASSERT_EQ(saved.size(), 1u) << c.what;
    EXPECT_EQ(saved[0].id, 55) << c.what;
    EXPECT_EQ(stock::field_text(saved[0].name), "Pendant") << c.what;
    EXPECT_EQ(stock::field_text(saved[0].Material), "Silver") << c.what;
    EXPECT_EQ(saved[0].Quantity, 3) << c.what;
    EXPECT_EQ(saved[0].weight, 10) << c.what;
  }
}

TEST_P(AddScreen, ARefusedCategoryDropsTheRestOfItsLineAndLooksPastBlankLines) {
  // An empty line moves the echo to the next row; the refusal erases both rows.
  keys.line("").line("9 3");
  EXPECT_EQ(run(additem), std::nullopt);
  EXPECT_EQ(row(21), std::string(20, ' ') + "Enter your choice:");
  EXPECT_EQ(row(22), "");
  EXPECT_EQ(row(23), "");
  EXPECT_EQ(con.screen().cursor(), (console::Position{38, 21}));
  // One bell for two lines: the 9 is refused, the blank line is merely skipped.
  EXPECT_EQ(keys.bells(), 1);
  EXPECT_TRUE(con.pending().empty()) << "the 3 behind the 9 is not taken as a choice";
  EXPECT_FALSE(std::filesystem::exists(stock_path()));
}

TEST_P(AddScreen, ANewRecordKeepsTheBytesOfTheLastRecordBehindItsShorterTexts) {
  put_items({{1, "Necklace", "Platinum", 1, 30, 22, 6}});
  const std::string first = stock_bytes();
  type_lines({"1", "2", "Ring", "Gold", "1", "4", "22"});
  keys.press('n');
  ASSERT_EQ(run(additem), Screen::main_menu);

  const std::string bytes = stock_bytes();
  ASSERT_EQ(bytes.size(), 2 * stock::kRecordSize);
  EXPECT_EQ(bytes.substr(0, stock::kRecordSize), first);
  const std::string name = bytes.substr(stock::kRecordSize + offsetof(stock::staff, name), 20);
  // "Ring" and its terminator overwrite the first five bytes of "Necklace", leaving "ace" behind.
  // The length 9 is passed because a string built from the literal alone would end at the first
  // zero byte.
  EXPECT_EQ(name, std::string("Ring\0ace\0", 9) + std::string(11, '\0'));
  const std::string material =
      bytes.substr(stock::kRecordSize + offsetof(stock::staff, Material), 20);
  // In the same way "Gold" and its terminator cover "Plati" of "Platinum", and "num" remains.
  EXPECT_EQ(material, std::string("Gold\0num\0", 9) + std::string(11, '\0'));

  // The list must end each text at its first zero byte, so the leftover "ace" and "num" stay out
  // of sight.
  keys.press(13);
  ASSERT_EQ(run(viewitem), Screen::main_menu);
  EXPECT_EQ(at(24, 5, 15), "Ring           ") << dump();
  EXPECT_EQ(at(39, 5, 12), "Gold        ");
}

TEST_F(AddScreenFile, AFailedWriteIsShownInPlaceOfTheSuccessAndTheFileKeepsWholeRecords) {
  testing::write_stock(stock_path(), {{1, "Necklace", "Gold", 1, 30, 22, 6}});
  const std::string before = stock_bytes();
  type_lines({"2", "2", "Stud", "Gold", "2", "1", "18"});
  keys.press('y');
  std::optional<Screen> next;
  {
    // The limit admits the existing record and 50 bytes more, too few for a second record, so the
    // save fails. The block lifts the limit before the results are examined.
    const testing::FileSizeLimit limit(stock::kRecordSize + 50);
    next = run(additem);
  }
  EXPECT_EQ(next, Screen::main_menu) << "one key, then the main menu, whatever key it is";
  EXPECT_EQ(at(21, 14, 45), "The record could not be saved: File too large") << dump();
  EXPECT_EQ(row(15), "") << "no question after a failure";
  EXPECT_EQ(keys.bells(), 1);
  // Whatever part of the new record may have reached the file must be gone again, or later reads
  // would meet a broken record.
  EXPECT_EQ(stock_bytes(), before);
  EXPECT_FALSE(program.stock.is_open());
}

TEST_F(AddScreenFile, AStockFileThatCannotBeOpenedIsShownAndTheFormIsNotDrawn) {
  // A folder under the stock file's name makes opening it fail without any change of permissions.
  std::filesystem::create_directory(stock_path());
  type_lines({"5"});
  // Dismisses the message; with no key queued, the run would stop there and return std::nullopt.
  keys.press('x');
  EXPECT_EQ(run(additem), Screen::main_menu);
  EXPECT_EQ(at(21, 13, 45), "The record could not be saved: Is a directory") << dump();
  EXPECT_EQ(keys.bells(), 1);
  EXPECT_EQ(row(6), "") << "no code is asked for";
}

}  // namespace
}  // namespace gemmora
