// The scan reader's lines: what each line of a scanner's file is (a code, a line that is none,
// or a blank line skipped), its number and the text kept of it, for every kind of line end and
// line, fed whole and in pieces of every small size, so that a line read where it lies in a
// piece and one gathered from several pieces are read alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/code_lines.h"

namespace gemmora::commands {
namespace {

using namespace std::string_literals;

struct Case {
  const char* what;
  std::string text;
  std::vector<std::string> lines;  // "number 'kept' code", "-" for no code
};

std::vector<Case> cases() {
  const std::string sevens(64, '7');
  const std::string blanks(100, ' ');
  return {
      {"LF", "1\n22\n333\n", {"1 '1' 1", "2 '22' 22", "3 '333' 333"}},
      {"CR LF", "7\r\n8\r\n", {"1 '7' 7", "2 '8' 8"}},
      {"CR alone", "7\r8\r", {"1 '7' 7", "2 '8' 8"}},
      {"CR CR LF: a blank line between", "1\r\r\n2", {"1 '1' 1", "3 '2' 2"}},
      {"LF CR: a blank line between", "1\n\r2\n", {"1 '1' 1", "3 '2' 2"}},
      {"no line end after the last", "1\n2", {"1 '1' 1", "2 '2' 2"}},
      {"blank lines skipped, counted", "\n\n \t \n5\n\r\n", {"4 '5' 5"}},
      {"blanks around a code", "  007 \t\n", {"1 '007 \t' 7"}},
      {"signs", "-7\n+8\n-2147483648\n", {"1 '-7' -7", "2 '+8' 8", "3 '-2147483648' -2147483648"}},
      {"lines that are no code",
       "1o1\n99999999999\n12 34\n0x10\n-\n1\0"s,
       {"1 '1o1' -", "2 '99999999999' -", "3 '12 34' -", "4 '0x10' -", "5 '-' -", "6 '1\0' -"s}},
      {"a line of 64 bytes, kept whole", sevens + "\n", {"1 '" + sevens + "' -"}},
      {"a line of 65 bytes, cut", sevens + "7\n", {"1 '" + sevens + "...' -"}},
      {"blanks past the 64 bytes cut nothing",
       "5" + blanks + "\n9\n",
       {"1 '5" + std::string(63, ' ') + "' 5", "2 '9' 9"}},
      {"blanks before a code crowd nothing out", blanks + "5\r\n", {"1 '5' 5"}},
      {"a long line, then a code",
       sevens + sevens + "\r\n42",
       {"1 '" + sevens + "...' -", "2 '42' 42"}},
      {"nothing", "", {}},
      {"only a line end", "\r\n", {}},
  };
}

std::string shown(const CodeLine& line) {
  return std::to_string(line.number) + " '" + std::string(line.text) + (line.cut ? "...' " : "' ") +
         (line.code ? std::to_string(*line.code) : "-");
}

// The lines of `text` fed in pieces of `piece` bytes (all at once when 0).
std::vector<std::string> lines_of(std::string_view text, std::size_t piece) {
  std::vector<std::string> lines;
  CodeLines reader([&](const CodeLine& line) { lines.push_back(shown(line)); });
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = piece == 0 ? text.size() : std::min(piece, text.size() - at);
    reader.feed(text.substr(at, size));
    at += size;
  }
  reader.finish();
  return lines;
}

TEST(CodeLines, EveryKindOfLineReadsAlikeWholeAndInPieces) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lines_of(c.text, 0), c.lines);
    for (const std::size_t piece : {1, 2, 3, 5, 15, 16, 17, 63, 64, 65}) {
      EXPECT_EQ(lines_of(c.text, piece), c.lines) << "in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace gemmora::commands
