// Key reads and typed-line reads of the console: echo, editing, the three conversions, pending
// input across reads, its discard, and refused input.
#include <gtest/gtest.h>

#include "console/console.h"
#include "support/scripted_device.h"

namespace gemmora::console {
namespace {

// Runs typed-line and key reads against a scripted device, with a fresh device and console for
// each test. A test queues its keys first, then calls the reads, and then checks the values
// returned, the cells and cursor of the console's screen, and the bells the device counted. A line
// taken from the device can outlast the read that asked for it: what that read leaves is pending
// for the next line read, while key reads pass it by.
class LineInput : public ::testing::Test {
 protected:
  ScriptedDevice keys;
  // Members are built in the order they are declared, so the device must stand above the console
  // that is given it.
  Console con{keys};
};

struct NumberCase {
  const char* typed;
  std::int32_t value;
};

TEST_F(LineInput, DecimalReadsTakeSignedDecimalNumbers) {
  // A leading zero has no meaning here: "010" is 10, where scan_integer reads the same text as 8.
  // The lowest value is spelled as a difference because 2147483648 alone does not fit an int.
  const NumberCase cases[] = {{"123", 123},
                              {"-5", -5},
                              {"+7", 7},
                              {"007", 7},
                              {"010", 10},
                              {"2147483647", 2147483647},
                              {"-2147483648", -2147483647 - 1}};
  // The lines are all typed ahead, so each read must take one number and step over the line end
  // the read before it left pending.
  for (const NumberCase& c : cases) keys.line(c.typed);
  for (const NumberCase& c : cases) EXPECT_EQ(con.scan_decimal(), c.value) << c.typed;
  EXPECT_EQ(keys.bells(), 0);
}

TEST_F(LineInput, BasedReadsTakeTheirBaseFromThePrefix) {
  // "0x1A" is 1 * 16 + 10 = 26, and "012" is 1 * 8 + 2 = 10. A sign stands before the prefix, so
  // "-010" is -8.
  const NumberCase cases[] = {{"010", 8},
                              {"0x1A", 26},
                              {"0X1a", 26},
                              {"012", 10},
                              {"-0x10", -16},
                              {"0", 0},
                              {"26", 26},
                              {"-010", -8},
                              {"0x7fffffff", 2147483647},
                              {"-0x80000000", -2147483647 - 1}};
  for (const NumberCase& c : cases) keys.line(c.typed);
  for (const NumberCase& c : cases) EXPECT_EQ(con.scan_integer(), c.value) << c.typed;
  EXPECT_EQ(keys.bells(), 0);
}

struct RefusedCase {
  const char* typed;
  // Chooses the read: true for scan_integer, false for scan_decimal. "0x1A" is refused only
  // because its case is a decimal read, and "08" only because its case is a based one, where 8 is
  // no octal digit.
  bool based;
};

TEST_F(LineInput, TextThatIsNoWhole32BitIntegerIsRefusedAndTheReadWaitsAgain) {
  const RefusedCase cases[] = {{"abc", false},         {"12abc", false},     {"2147483648", false},
                               {"-2147483649", false}, {"1e5", false},       {"--1", false},
                               {"+", false},           {"0x1A", false},      {"08", true},
                               {"0x", true},           {"0x80000000", true}, {"9z", true}};
  // Each case has a device and console of its own, so the bell count and row 6 belong to that case
  // alone.
  for (const RefusedCase& c : cases) {
    ScriptedDevice device;
    Console console(device);
    console.gotoxy(31, 6);
    // A number with a tail is refused whole: "12abc" does not give 12 and leave "abc" pending. The
    // second line ends the wait, and the ten cells of a refused "2147483648" must be blank again
    // after the "42".
    device.line(c.typed).line("42");
    const std::int32_t value = c.based ? console.scan_integer() : console.scan_decimal();
    EXPECT_EQ(value, 42) << c.typed;
    EXPECT_EQ(device.bells(), 1) << c.typed;
    EXPECT_EQ(console.screen().row_text(6), std::string(31, ' ') + "42")
        << c.typed << ": the refused echo is erased and the new answer typed where it began";
  }
}

TEST_F(LineInput, AChoiceOutsideItsRangeIsRefusedLikeANonNumber) {
  con.gotoxy(38, 21);
  // Three lines are refused, hence three bells. In "8 3" the 8 is above 7 and the 3 goes with it;
  // were the 3 kept pending, it would be the answer instead of 7.
  keys.line("0").line("8 3").line("-1").line("7");
  EXPECT_EQ(con.scan_decimal(1, 7), 7);
  EXPECT_EQ(keys.bells(), 3);
  EXPECT_EQ(con.screen().row_text(21), std::string(38, ' ') + "7");
}

TEST_F(LineInput, TypedTextIsEchoedAtTheCursorAndEnterGoesToTheNextRow) {
  con.gotoxy(33, 7);
  keys.line("Necklace");
  EXPECT_EQ(con.scan_word(19), "Necklace");
  EXPECT_EQ(con.screen().text(33, 7, 8), "Necklace");
  EXPECT_EQ(con.screen().cursor(), (Position{0, 8}));
}

TEST_F(LineInput, BackspaceAndEscEditTheLineBeingTyped) {
  con.gotoxy(10, 2);
  // The literal is split because a hex escape takes every hex digit after it: "\x7f3" would be one
  // escape, not DEL and a 3. The keys leave "1", then "13".
  keys.type(
      "12\x7f"
      "3\r");  // DEL from the terminal is Backspace
  keys.type(
      "99\x1b"
      "5\r");            // Esc clears the line
  // The Backspaces come while the third line is still empty, so they must not reach back into the
  // rows above.
  keys.type("\b\b7\r");  // Backspace on an empty line does nothing
  EXPECT_EQ(con.scan_decimal(), 13);
  EXPECT_EQ(con.screen().text(10, 2, 3), "13 ");
  EXPECT_EQ(con.scan_decimal(), 5);
  EXPECT_EQ(con.screen().row_text(3), "5");
  EXPECT_EQ(con.scan_decimal(), 7);
  EXPECT_EQ(con.screen().row_text(4), "7");
}

TEST_F(LineInput, EmptyLinesKeepTheReadWaitingOneRowLower) {
  con.gotoxy(38, 21);
  // Each Enter moves the echo down a row, to column 0: the empty line ends row 21, the blanks end
  // row 22, and the 3 is typed on row 23.
  keys.line("").line("   ").line("3");
  EXPECT_EQ(con.scan_decimal(), 3);
  EXPECT_EQ(con.screen().row_text(23), "3");
  EXPECT_EQ(con.screen().cursor(), (Position{0, 24}));
}

TEST_F(LineInput, WhatAReadLeavesStaysPendingForTheNextLineRead) {
  keys.line("Ring Gold 0x1A");
  EXPECT_EQ(con.scan_word(19), "Ring");
  EXPECT_EQ(con.scan_word(19), "Gold");
  EXPECT_EQ(con.scan_integer(), 26);
  // No keys are left on the device, so the Enter has been taken from it and waits in the console
  // as a line end.
  EXPECT_EQ(con.pending(), "\n") << "the line end stays pending";
  EXPECT_EQ(keys.keys_left(), 0u);
}

TEST_F(LineInput, KeyReadsNeverSeePendingLineInput) {
  keys.line("5 6").press('y');
  EXPECT_EQ(con.scan_decimal(), 5);
  EXPECT_EQ(con.getch(), 'y') << "a key read waits for a fresh key, not the pending \" 6\"";
  EXPECT_EQ(con.scan_decimal(), 6) << "the pending rest is still there for the next line read";
}

TEST_F(LineInput, DiscardForgetsTheRestOfTheTypedLine) {
  // The first read takes the 5 and leaves " 6" and the line end pending. Without the discard the
  // next read would return 6.
  keys.line("5 6").line("7");
  EXPECT_EQ(con.scan_decimal(), 5);
  con.discard_pending();
  EXPECT_EQ(con.scan_decimal(), 7);
}

TEST_F(LineInput, ARefusedPendingWordIsDiscardedWithoutErasingEarlierEcho) {
  keys.line("John Smith").line("10");
  EXPECT_EQ(con.scan_word(24), "John");
  // Enter left the cursor on row 1, so the line end goes to row 2 and the tab to column 8, where
  // the prompt starts. The read then finds "Smith" pending, rings once and waits for the typed 10.
  con.printf("\n\tEnter the Weight (In Gram) : ");
  EXPECT_EQ(con.scan_decimal(), 10);
  EXPECT_EQ(keys.bells(), 1);
  EXPECT_EQ(con.screen().row_text(0), "John Smith") << "the name's line stays as typed";
  EXPECT_EQ(con.screen().row_text(2), "        Enter the Weight (In Gram) : 10");
}

TEST_F(LineInput, AWordLongerThanItsFieldIsRefused) {
  con.gotoxy(33, 7);
  // Twenty characters are one too many for the field. The word is refused, not cut to 19, and the
  // twentieth cell must be blank afterwards.
  keys.line(std::string(20, 'x')).line(std::string(19, 'y'));
  EXPECT_EQ(con.scan_word(19), std::string(19, 'y'));
  EXPECT_EQ(keys.bells(), 1);
  EXPECT_EQ(con.screen().text(33, 7, 20), std::string(19, 'y') + " ");
}

TEST_F(LineInput, ARefusedEchoRestoresWhatTheScreenShowedUnderIt) {
  con.gotoxy(0, 20);
  con.printf("Press ENTER to return to main menu");
  // Column 15 is the "r" of "return", so "abcdef" covers just that word. The refusal puts it back,
  // and the accepted "1" then covers only the "r".
  con.gotoxy(15, 20);
  keys.line("abcdef").line("1");
  EXPECT_EQ(con.scan_decimal(), 1);
  EXPECT_EQ(con.screen().row_text(20), "Press ENTER to 1eturn to main menu");
}

TEST_F(LineInput, ExtendedKeysDoNotEditATypedLine) {
  // An extended key is two codes, and both must be dropped: 75 and 59 by themselves are the
  // characters "K" and ";".
  keys.press('4').press(224, 75).press(0, 59).press('2').press(13);
  EXPECT_EQ(con.scan_decimal(), 42);
}

// A character whose code page 437 byte is a control would ring, end the line or take a character
// back instead of showing: the line ignores it as it ignores one without a byte, and the same
// code from any device (the byte 0x7F) is not typed either.
TEST_F(LineInput, CharactersWhoseByteIsAControlAreIgnored) {
  keys.type("R\u2022i\u25D8n\u266Ag\u2190\u2302\u20AC").press(0x7F).type("\u00E9\r");
  EXPECT_EQ(con.scan_word(19), "Ring\x82");
  EXPECT_EQ(con.screen().row_text(0), "Ring\x82");
  EXPECT_EQ(keys.bells(), 0);
}

TEST_F(LineInput, ALineHoldsAtMostTheLongestLineAndFurtherKeysRing) {
  // The three keys past the limit ring once each, and Enter still ends the line. Were the full
  // line refused, the read would answer "5" and ring again.
  keys.line(std::string(Console::kMaxLine + 3, '1'));
  keys.line("5");
  EXPECT_EQ(con.scan_word(Console::kMaxLine), std::string(Console::kMaxLine, '1'));
  EXPECT_EQ(keys.bells(), 3);
}

TEST_F(LineInput, ExtendedKeysGiveTwoCodesOnTwoKeyReads) {
  // type() gives the terminal's escape sequences for the up arrow and F1. Each becomes a pair, 224
  // and 72, then 0 and 59, and the second code must be kept for the next key read.
  keys.type("\x1b[A\x1bOP").press('x');
  EXPECT_EQ(con.getch(), 224);
  EXPECT_EQ(con.getch(), 72);
  EXPECT_EQ(con.getch(), 0);
  EXPECT_EQ(con.getch(), 59);
  EXPECT_EQ(con.getch(), 'x');
}

TEST_F(LineInput, OutputIsShownBeforeEveryRead) {
  keys.press('a').line("1");
  con.getch();
  const int after_key = keys.shows();
  con.scan_decimal();
  EXPECT_GE(after_key, 1);
  EXPECT_GT(keys.shows(), after_key);
}

TEST_F(LineInput, MaskedLinesShowStarsAndBackspaceTakesOneBack) {
  con.gotoxy(5, 1);
  // DEL takes back the "b" and its star, leaving three characters and three stars. Unlike the
  // scanning reads, this one leaves no line end pending.
  keys.type(
      "ab\x7f"
      "cd\r");
  EXPECT_EQ(con.read_masked_line(9), "acd");
  EXPECT_EQ(con.screen().row_text(1), "     ***");
  EXPECT_EQ(con.pending(), "");
}

}  // namespace
}  // namespace gemmora::console
