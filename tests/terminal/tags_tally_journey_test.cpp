// gemmora tally on a terminal, scanned as a scanner that types like a keyboard scans: each code
// and Enter. The running count stays on one line, a code the stock does not hold rings the bell,
// and Ctrl-D ends the scanning with the report. And gemmora tags, whose PDF never goes to a
// terminal.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/stock_fixture.h"
#include "support/temp_dir.h"
#include "terminal/tmux_session.h"

namespace gemmora::testing {
namespace {

const std::string kProgram = GEMMORA_BINARY;

TEST(TallyOnATerminal, TheCountStaysOnOneLineAnUnknownCodeRingsAndCtrlDEnds) {
  TempDir shop;
  write_stock(shop / "stf.dat", {{101, "Ring", "Gold", 2, 4, 22, 1}, {102, "Stud", "Gold", 1}});
  TmuxSession term(shop.path(), 100, 20);
  // What the program writes to the terminal, bytes and all, for the bell.
  term.tmux("pipe-pane -o " + quoted("cat > " + quoted((shop / "terminal.out").string())));
  term.line(quoted(kProgram) + " tally; echo status=$?");
  ASSERT_TRUE(term.wait_for_text("0 scanned, 0 distinct, 0 unknown")) << term.dump();
  const int row = term.cursor().second;

  term.line("101");
  ASSERT_TRUE(term.wait_for_text("1 scanned, 1 distinct, 0 unknown")) << term.dump();
  term.line("101");
  term.line("555");
  ASSERT_TRUE(term.wait_for_text("3 scanned, 2 distinct, 1 unknown")) << term.dump();
  EXPECT_EQ(term.cursor().second, row) << "the count moved off its line\n" << term.dump();
  const std::vector<std::string> screen = term.screen();
  EXPECT_EQ(
      std::count_if(screen.begin(), screen.end(),
                    [](const std::string& line) { return line.find("scanned,") != line.npos; }),
      1)
      << term.dump();
  const std::string written = read_file(shop / "terminal.out");
  EXPECT_EQ(std::count(written.begin(), written.end(), '\a'), 1) << "one bell, at 555";

  term.press("C-d");
  ASSERT_TRUE(term.wait_for_text("status=1")) << term.dump();
  const std::string shown = term.dump();
  EXPECT_NE(shown.find("Missing: 1 piece of 1 item"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  102 Stud, Gold: 1 missing, 0 of 1 scanned"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  555: scanned once"), std::string::npos) << shown;
}

TEST(TagsOnATerminal, ThePdfIsRefusedAStandardOutputThatIsATerminal) {
  TempDir shop;
  write_stock(shop / "stf.dat", {{101, "Ring", "Gold", 2, 4, 22, 1}});
  TmuxSession term(shop.path(), 100, 20);
  term.line(quoted(kProgram) + " tags -o -; echo status=$?");
  ASSERT_TRUE(term.wait_for_text("status=1")) << term.dump();
  EXPECT_NE(term.dump().find("gemmora: a PDF is no text for a terminal: name its file with -o "
                             "FILE.pdf; nothing written"),
            std::string::npos)
      << term.dump();
}

}  // namespace
}  // namespace gemmora::testing
