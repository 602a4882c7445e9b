// The bill calculator through the scripted console: the input screen, the bill and its amount,
// refused input, the two key waits and the way back to the main menu.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/screen_test.h"

namespace gemmora::testing {
namespace {

// The six answers, each typed as its own line.
struct Figures {
  // Kept as text so that cases can type leading zeros, signs and values outside the range of an
  // int.
  std::string custid;
  std::string name;
  std::string weight;
  std::string charges;
  std::string rate;
  std::string discount;
};

// The order of the calls is the order in which the screen asks; the two key presses that follow
// are left to the caller.
void type_figures(console::ScriptedDevice& keys, const Figures& f) {
  keys.line(f.custid).line(f.name).line(f.weight).line(f.charges).line(f.rate).line(f.discount);
}

// The amount is weight times rate plus charges minus discount: 10 * 50 + 100 - 20 = 580.
const Figures kWorkedExample{"7", "Asha", "10", "100", "50", "20"};

// What the bill shows behind its colons.
struct BillValues {
  // These are the characters as displayed, which may differ from those typed: "007" is shown as
  // "7", and an amount is padded on the left to eight characters, as in "  580.00".
  std::string idno;
  std::string name;
  std::string weight;
  std::string discount;
  std::string amount;
};

// Two tab stops of eight columns each, as they appear once the console has turned them into
// blanks.
const std::string kTwoTabs(16, ' ');

// The labels are passed padded to 36 characters, which puts every colon at column 16 + 36 = 52.
std::string bill_row(const char* label, const std::string& value) {
  return kTwoTabs + label + ":" + value;
}

// Checks the whole bill, blank rows included. The single amount in v is expected on both row 10
// and row 12.
void expect_bill(const ScreenTest& s, const BillValues& v) {
  EXPECT_EQ(s.row(0), "");
  EXPECT_EQ(s.row(1), kTwoTabs + "===============Jewelry Bill================");
  EXPECT_EQ(s.row(2), bill_row("Customer IDNO                       ", v.idno));
  EXPECT_EQ(s.row(4), bill_row("Customer Name                       ", v.name));
  EXPECT_EQ(s.row(6), bill_row("Total Weight                        ", v.weight));
  EXPECT_EQ(s.row(8), bill_row("Discount Amount                     ", v.discount));
  EXPECT_EQ(s.row(10), bill_row("Surchage Amount                     ", v.amount));
  EXPECT_EQ(s.row(12), bill_row("Net Amount Paid By the Customer     ", v.amount));
  for (int r = 3; r <= 11; r += 2) EXPECT_EQ(s.row(r), "") << "row " << r;
  for (int r = 2; r <= 12; r += 2) EXPECT_EQ(s.at(52, r, 1), ":") << "row " << r;
  EXPECT_EQ(s.row(13), kTwoTabs + std::string(45, '='));
  // The cursor stands at the start of the row below the closing rule, so the bill's last line was
  // ended.
  EXPECT_EQ(s.con.screen().cursor().column, 0);
  EXPECT_EQ(s.con.screen().cursor().row, 14);
}

// The calculator stores nothing, so its folder must still be empty after a run.
bool folder_is_empty(const ScreenTest& s) {
  return std::filesystem::is_empty(s.dir.path());
}

struct BillCase {
  const char* what;
  Figures typed;
  BillValues shown;
};

TEST(BillScreen, ShowsTheFiguresAndTheExactAmountOnBothAmountLines) {
  // The longest name that is accepted; one of 25 characters is refused in
  // RefusedAnswerRingsOnceAndIsAskedAgain.
  const std::string name24(24, 'N');
  // The large cases pin exact arithmetic. 2^24 + 1 has no single precision value, 40000 * 70000
  // overflows 32 bits, and the smallest amount, -4611686020574871551, is odd and beyond 2^53, so a
  // double could not hold it either.
  const std::vector<BillCase> cases = {
      {"worked example", kWorkedExample, {"7", "Asha", "10", "20", "  580.00"}},
      {"discount larger than the rest",
       {"1", "Ravi", "2", "0", "5", "20"},
       {"1", "Ravi", "2", "20", "  -10.00"}},
      {"amount of -1", {"2", "Ravi", "0", "0", "9", "1"}, {"2", "Ravi", "0", "1", "   -1.00"}},
      {"negative figures taken with their sign",
       {"-3", "Mina", "10", "-100", "50", "-20"},
       {"-3", "Mina", "10", "-20", "  420.00"}},
      {"nine characters: the width is a minimum",
       {"4", "Mina", "123456", "0", "1", "0"},
       {"4", "Mina", "123456", "0", "123456.00"}},
      {"beyond single precision",
       {"5", "Mina", "41152263", "0", "3", "0"},
       {"5", "Mina", "41152263", "0", "123456789.00"}},
      {"2^24 + 1",
       {"6", "Mina", "16777216", "1", "1", "0"},
       {"6", "Mina", "16777216", "0", "16777217.00"}},
      {"product beyond 32 bits",
       {"8", "Mina", "40000", "0", "70000", "0"},
       {"8", "Mina", "40000", "0", "2800000000.00"}},
      {"largest figures",
       {"9", "Mina", "2147483647", "2147483647", "2147483647", "-2147483648"},
       {"9", "Mina", "2147483647", "-2147483648", "4611686018427387904.00"}},
      {"smallest amount",
       {"10", "Mina", "2147483647", "-2147483648", "-2147483648", "2147483647"},
       {"10", "Mina", "2147483647", "2147483647", "-4611686020574871551.00"}},
      {"customer id with leading zeros",
       {"007", "Asha", "10", "100", "50", "20"},
       {"7", "Asha", "10", "20", "  580.00"}},
      {"name of 24 characters",
       {"7", name24, "10", "100", "50", "20"},
       {"7", name24, "10", "20", "  580.00"}},
  };
  for (const BillCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenTest s;
    type_figures(s.keys, c.typed);
    // The first key passes the "Press Enter" line, the second leaves the finished bill.
    s.keys.press(13).press(13);
    EXPECT_EQ(s.run(calculatebill), Screen::main_menu);
    expect_bill(s, c.shown);
    // Both presses were consumed, so the screen waits exactly twice.
    EXPECT_EQ(s.keys.keys_left(), 0u);
    EXPECT_EQ(s.keys.bells(), 0);
    EXPECT_TRUE(folder_is_empty(s));
    // HasFailure() covers the whole test, so after one failed case the later ones dump their
    // screens too.
    if (::testing::Test::HasFailure()) ADD_FAILURE() << s.dump();
  }
}

TEST(BillScreen, InputScreenPutsEachPromptAndAnswerOnItsOwnRow) {
  ScreenTest s;
  type_figures(s.keys, kWorkedExample);
  // Without a key press the input screen stays up; the bill would replace it.
  EXPECT_EQ(s.run(calculatebill), std::nullopt);  // waiting at the "Press Enter" line

  const std::string rule(64, '=');
  const std::string tab(8, ' ');
  EXPECT_EQ(s.row(0), rule);
  EXPECT_EQ(s.row(1), tab + "Enter Customer ID :7");
  EXPECT_EQ(s.row(3), tab + "Enter the Name of the Customer :Asha");
  EXPECT_EQ(s.row(5), tab + "Enter the Weight (In Gram) : 10");
  EXPECT_EQ(s.row(7), tab + "Enter Making Charges : 100");
  EXPECT_EQ(s.row(9), tab + "Enter Current Gold/Silver  rate : 50");
  EXPECT_EQ(s.row(11), tab + "Discount Amount $: 20");
  for (int r = 2; r <= 10; r += 2) EXPECT_EQ(s.row(r), "") << "row " << r;
  EXPECT_EQ(s.row(12), rule);
  const std::string press_line = tab + " Press Enter To Display Total Bill of Mr/Mrs :Asha";
  EXPECT_EQ(s.row(13), press_line);
  // The cursor waits directly behind the name, with nothing printed after it.
  EXPECT_EQ(s.con.screen().cursor().column, static_cast<int>(press_line.size()));
  EXPECT_EQ(s.con.screen().cursor().row, 13);
  if (HasFailure()) ADD_FAILURE() << s.dump();
}

// Typed lines with one refused answer among them; the bill still comes out right.
struct RefusalCase {
  const char* what;
  std::vector<std::string> lines;
  // Not always the row of the faulty line: in "Asha Rani" the name's read takes "Asha", and "Rani"
  // is refused by the weight's read on row 5.
  int answer_row;            // the input row of the refused read
  std::string answer_shown;  // what that row holds once the read is accepted
};

TEST(BillScreen, RefusedAnswerRingsOnceAndIsAskedAgain) {
  const std::string tab(8, ' ');
  // Whatever is refused, the accepted answers are those of the worked example, so one expected
  // bill serves all cases. 2147483648 is one more than the largest 32-bit int.
  const std::vector<RefusalCase> cases = {
      {"second word of the name, met by the weight's read",
       {"7", "Asha Rani", "10", "100", "50", "20"},
       5,
       tab + "Enter the Weight (In Gram) : 10"},
      {"name longer than 24 characters",
       {"7", std::string(25, 'N'), "Asha", "10", "100", "50", "20"},
       3,
       tab + "Enter the Name of the Customer :Asha"},
      {"customer id that is no number",
       {"seven", "7", "Asha", "10", "100", "50", "20"},
       1,
       tab + "Enter Customer ID :7"},
      {"rate beyond 32 bits",
       {"7", "Asha", "10", "100", "2147483648", "50", "20"},
       9,
       tab + "Enter Current Gold/Silver  rate : 50"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Two runs per case, because the bill overwrites the input rows: the first stops before it to
    // examine them, the second goes on to the bill.
    ScreenTest input;
    for (const std::string& line : c.lines) input.keys.line(line);
    EXPECT_EQ(input.run(calculatebill), std::nullopt);  // waiting at the "Press Enter" line
    EXPECT_EQ(input.keys.bells(), 1);
    EXPECT_EQ(input.row(c.answer_row), c.answer_shown);
    EXPECT_EQ(input.row(13), tab + " Press Enter To Display Total Bill of Mr/Mrs :Asha");

    ScreenTest bill;
    for (const std::string& line : c.lines) bill.keys.line(line);
    bill.keys.press(13).press(13);
    EXPECT_EQ(bill.run(calculatebill), Screen::main_menu);
    expect_bill(bill, {"7", "Asha", "10", "20", "  580.00"});
    if (::testing::Test::HasFailure()) ADD_FAILURE() << input.dump() << bill.dump();
  }
}

struct WaitCase {
  const char* what;
  // A plain key yields one code, while an extended key yields a pair such as 224, 72.
  std::vector<std::vector<int>> presses;  // one entry per key press: one code or two
  bool reaches_main_menu;
};

TEST(BillScreen, AnyKeyPassesEachWait) {
  // Each wait takes a single code, so {0, 59} passes both waits with one key press: the 0 ends the
  // first and the 59 ends the second.
  const std::vector<WaitCase> cases = {
      {"Enter, Enter", {{13}, {13}}, true},
      {"a letter, then an extended key", {{'x'}, {224, 72}}, true},
      {"an extended key at the first wait: its second code passes the bill", {{0, 59}}, true},
      {"one plain key: the bill waits", {{'x'}}, false},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenTest s;
    type_figures(s.keys, kWorkedExample);
    for (const std::vector<int>& codes : c.presses) {
      // The two-argument press() sends both codes as one key, which two separate calls would not
      // express.
      if (codes.size() == 1)
        s.keys.press(codes[0]);
      else
        s.keys.press(codes[0], codes[1]);
    }
    const std::optional<Screen> next = s.run(calculatebill);
    if (c.reaches_main_menu) {
      EXPECT_EQ(next, Screen::main_menu);
    } else {
      EXPECT_EQ(next, std::nullopt);
    }
    // The bill is expected in either outcome: it is drawn before the second wait and is still on
    // the screen after leaving.
    expect_bill(s, {"7", "Asha", "10", "20", "  580.00"});
  }
}

TEST(BillScreen, MainMenuKeySixLeadsToTheBillAndBack) {
  ScreenTest s;
  s.keys.press('6');
  type_figures(s.keys, kWorkedExample);
  s.keys.press(13).press(13);
  // The run ends at the second main menu, since no key is left for it to act on.
  EXPECT_EQ(s.navigate(Screen::main_menu),
            (std::vector<Screen>{Screen::main_menu, Screen::bill, Screen::main_menu}));
  EXPECT_TRUE(folder_is_empty(s));
}

}  // namespace
}  // namespace gemmora::testing
