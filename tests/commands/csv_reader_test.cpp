// The CSV reader's rows, line numbers and stops on texts that reach every corner of RFC 4180 and
// of what spreadsheets save, fed whole and in pieces of every small size, held against
// tests/fixtures/csv-reader-rows.txt: what the reader gave when libcsv read every byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/stock_csv.h"
#include "support/temp_dir.h"

namespace gemmora::commands {
namespace {

// Runs a table of CSV texts through CsvReader and compares what comes out with a golden file.
// cases() supplies the named texts, rows_of() drives one reader over one text, and Dump, handed to
// the reader as a bare pointer beside its callback, turns the rows into printable lines, to which
// rows_of() adds how the reading ended. The whole-text dumps are joined in table order, so the
// names, their order and the dump's format must all agree with the golden file. The dumps of texts
// fed in pieces are compared with the whole-text dump of the same case.
struct Case {
  const char* name;
  std::string text;
};

// Zero times gives an empty string. A row built as "x," 64 times and a closing "x" has 65 fields,
// one more than its commas.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::vector<Case> cases() {
  using namespace std::string_literals;
  const std::string header =
      "Category,Item Code,Item Name,Material,Quantity,Weight Range,Karat\r\n";
  // The texts with NUL bytes carry the s suffix, since a plain literal turned into a std::string
  // would end at its first NUL. The little-endian mark stands in a literal of its own because the
  // hexadecimal escape would otherwise take in the "a" behind it.
  return {
      {"rows with CR LF", header + "Rings,1,Ring,Gold,1,2,3\r\nChain,2,Rope,Silver,4,5,6\r\n"},
      {"rows with LF", "a,b,c\n1,2,3\n4,5,6\n"},
      {"rows with CR", "a,b\r1,2\r3,4\r"},
      {"blank lines between and after", "a,b\n\n\n1,2\r\n\r\n\r\n3,4\n\n"},
      {"blank lines and a BOM before the header", "\xEF\xBB\xBF\r\n\r\n  \r\na,b\r\n1,2\r\n"},
      {"CR CR LF", "a,b\r\r\n1,2\r\r\n"},
      {"LF CR", "a,b\n\r1,2\n\r"},
      {"blanks around fields", "  a  ,\tb\t, c d \r\n 1 ,\t2 , 3\t \r\n"},
      {"a line of blanks only", "a,b\r\n   \t \r\n1,2\r\n"},
      {"empty fields", "a,b,c\r\n,,\r\n , ,\t\r\n"},
      {"quoted fields", "a,\"b,c\",d\r\n\"1\",\"\",\"3\"\r\n"},
      {"a doubled quote", "a,\"b\"\"c\"\r\n\"\"\"\",x\r\n"},
      {"line ends in quotes", "a,\"b\r\nc\",d\r\ne,\"f\ng\nh\",i\r\nj,k\r\n"},
      {"blanks around quotes", "a,  \"b\"  ,c\r\n1, \"2\",3\r\n"},
      {"a quote inside an unquoted field", "a,b\r\n1,x\"y,3\r\n4,5,6\r\n"},
      {"a character after a closing quote", "a,b\r\n\"x\"y,2\r\n"},
      {"a quoted field never closed", "a,b\r\n\"open,2\r\n3,4\r\n"},
      {"no line end at the end", "a,b\r\n1,2"},
      {"blanks at the end", "a,b\r\n1,2\r\n   "},
      {"a lone CR at the end", "a,b\r\n1,2\r"},
      {"semicolons", "a;b;c\r\n1;2;3\r\n\"x;y\";\"p,q\";z\r\n"},
      {"a semicolon beside a comma outside quotes", "a;b,c\r\n1;2,3\r\n"},
      {"a semicolon in quotes only", "\"a;b\",c\r\n1,2\r\n"},
      {"UTF-8 beyond ASCII", "a,b\r\n\xC3\xA9,\xE2\x96\x93\r\n"},
      {"Windows-1252", "a,b\r\n1,2\r\ncaf\xE9,3\r\n"},
      {"UTF-8 split by a quote", "a,\"\xC3\"\"\xA9\"\r\n"},
      {"UTF-16 little-endian",
       "\xFF\xFE"
       "a\0,\0b\0\r\0\n\0"s},
      {"UTF-16 big-endian", "\xFE\xFF\0a\0,\0b\0\r\0\n"s},
      {"NUL bytes", "a,b\r\nx\0y,\0\r\n"s},
      {"tabs and controls", "a,b\r\n\x01\x02,\x7F\t\x1B\r\n"},
      {"only a line end", "\n"},
      {"nothing", ""},
      {"only blanks", "  \t  "},
      {"65 fields", repeated("x,", 64) + "x\r\n1,2\r\n"},
      {"64 fields", repeated("x,", 63) + "x\r\n1,2\r\n"},
      {"64 fields of 4351 bytes", "a,b\r\n" + repeated(std::string(4351, 'w') + ",", 63) +
                                      std::string(4351, 'v') + "\r\n1,2\r\n"},
      {"a field of 4096 bytes", "a,b\r\n" + std::string(4096, 'y') + ",2\r\n"},
      {"a field of 4352 bytes", "a,b\r\n" + std::string(4352, 'y') + ",2\r\n"},
      {"a field of 4353 bytes", "a,b\r\n" + std::string(4353, 'y') + ",2\r\n"},
      {"a quoted field of 4353 bytes", "a,b\r\n\"" + std::string(4353, 'y') + "\",2\r\n"},
      {"trailing blanks past the bound", "a,b\r\nx" + std::string(4400, ' ') + ",2\r\n"},
      {"rows after a stop", "a,b\r\n1,\"2\r\n3,4\r\n\"x\"y\r\n5,6\r\n"},
      {"quoted then plain", "a,b\r\n\"x\",\"y\"\r\n1,2\r\n\"p\r\nq\",r\r\ns,t\r\n"},
      {"a line end in quotes before a byte that is no UTF-8", "a,b\r\n\"x\ny\xE9\",c\r\n"},
  };
}

struct Dump {
  std::string text;

  // The cast holds because rows_of() passes the address of a Dump beside this callback. The fields
  // are copied into the text before the call returns, so no view is kept.
  static void on_row(void* self, const CsvReader::Row& row) {
    auto& dump = *static_cast<Dump*>(self);
    dump.text += "  row at line " + std::to_string(row.line) + ", " +
                 std::to_string(row.fields.size()) + " fields:";
    for (std::string_view field : row.fields) dump.text += " [" + shown(field) + "]";
    dump.text += "\n";
  }
  static std::string shown(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
      // Where char is signed, 0xE9 would reach snprintf as a negative number and print as a run of
      // F digits instead of \xE9.
      const auto byte = static_cast<unsigned char>(c);
      // The backslash is escaped too, so that \xE9 in a dump can only stand for a byte, never for
      // four characters of the text.
      if (byte >= 0x20 && byte < 0x7F && c != '\\') {
        out += c;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        out += hex;
      }
    }
    return out;
  }
};

// What the reader makes of the text fed in pieces of `piece` bytes (all at once when 0).
std::string rows_of(std::string_view text, std::size_t piece) {
  Dump dump;
  CsvReader reader(Dump::on_row, &dump);
  bool going = true;
  // Seven bytes in pieces of 5 go in as 5 and 2. An empty text feeds nothing and goes straight to
  // finish(); a false from feed() ends the loop, and finish() is then not called.
  for (std::size_t at = 0; going && at < text.size();) {
    const std::size_t size = piece == 0 ? text.size() : std::min(piece, text.size() - at);
    going = reader.feed(text.substr(at, size));
    at += size;
  }
  if (going) going = reader.finish();
  dump.text += going ? "  read to the end\n" : "";
  if (const auto& stop = reader.stop()) {
    dump.text += "  stopped at line " + std::to_string(stop->line) + ", field " +
                 std::to_string(stop->field) + ": " + stop->reason + "\n";
  }
  return dump.text;
}

TEST(CsvReader, RowsLinesAndStopsAreWhatTheyWereInWholeTextsAndInPieces) {
  std::string all;
  for (const Case& c : cases()) {
    const std::string whole = rows_of(c.text, 0);
    all += std::string(c.name) + ":\n" + whole;
    // Pieces of one byte put a boundary inside each CR LF, doubled quote and multibyte character.
    // A piece of 4097 splits only the long texts: the 4361 bytes around the field of 4352 arrive
    // as 4097 and 264.
    for (const std::size_t piece : {1, 2, 3, 5, 8, 13, 64, 4097}) {
      EXPECT_EQ(rows_of(c.text, piece), whole) << c.name << ", in pieces of " << piece;
    }
  }
  const std::string golden =
      testing::read_file(std::filesystem::path(GEMMORA_FIXTURES) / "csv-reader-rows.txt");
  EXPECT_EQ(all, golden);
}

}  // namespace
}  // namespace gemmora::commands
