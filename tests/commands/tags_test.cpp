// gemmora tags through the built program, its PDF read as a shop's tools read it: every tag's
// barcode decoded by zbarimg from pdftoppm's raster, the page size from pdfinfo, the texts from
// pdftotext. Every refusal writes nothing: a PDF there before stays as it was.
#include <gtest/gtest.h>

#include <cmath>

#include "commands/commands_test_support.h"
#include "support/file_size_limit.h"
#include "support/pdf_reading.h"

namespace gemmora::testing {
namespace {

using commands::kTagLayouts;
using commands::TagLayout;

// What a printer of each kind prints at: a sheet of labels on an office printer, a roll of
// jewellery tags on a label printer.
constexpr int kDotsPerInch = 300;

// Code page 437: 0x82 é, 0xB2 ▓.
const std::vector<Item> kStock = {
    {101, "Ring", "Gold", 2, 4, 22, 1},
    {102, "Caf\x82\xB2", "Silver", 1, 12, 18, 5},
    {103, "Sold", "Gold", 0, 4, 22, 1},  // no piece left: no tag
    {104, "Returned", "Gold", -1, 4, 22, 1},
    {INT32_MIN, "Lowest", "Gold", 1, 4, 22, 2},
    {INT32_MAX, "ABCDEFGHIJKLMNOPQRS", "Platinum", 1, 4, 22, 3},
    {7, "Locket", "WhiteGold", 20, 3, 14, 4},
};

// The expected tags for kStock, in file order: one per piece, so Quantity 2 gives 101 twice and 20
// gives 7 twenty times, 25 in all. 103 and 104 are absent because 0 and -1 are no pieces. A change
// to kStock must be carried over here and to the "25 tags" text below.
std::vector<std::string> codes_of_every_piece() {
  std::vector<std::string> codes = {"101", "101", "102", "-2147483648", "2147483647"};
  codes.insert(codes.end(), 20, "7");
  return codes;
}

// The text's lines that hold something, one "\n" after each: how far apart pdftotext sets two
// lines depends on their letters' sizes.
std::string written_lines(const std::string& text) {
  std::string lines;
  // Splits at line ends and at form feeds, which pdftotext writes after a page. A last line
  // without either ends at the text's size, and the step past it ends the loop.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find_first_of("\n\f", at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines += text.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return lines;
}

// Each test starts from a fresh kStock; a test that needs another stock writes its own over it.
class Tags : public ShopFolder {
 protected:
  void SetUp() override { write_stock(stock_path(), kStock); }
  std::filesystem::path pdf() const { return shop / "tags.pdf"; }
  // Only the shop's own files and those the test put there.
  void expect_nothing_else_in_the_folder(const std::vector<std::string>& put_there) const {
    // The lock's file is allowed because a run of the program leaves it behind. A scratch copy
    // under whatever name fails here, since names are checked against what is expected rather than
    // against a known scratch name.
    for (const auto& entry : std::filesystem::directory_iterator(shop.path())) {
      const std::string name = entry.path().filename().string();
      const bool expected = name == "stf.dat" || name == "stf.dat-lock" ||
                            std::find(put_there.begin(), put_there.end(), name) != put_there.end();
      EXPECT_TRUE(expected) << name << " left in the folder";
    }
  }
};

TEST_F(Tags, EveryLayoutPrintsATagForEachPieceThatScansBackInTheStocksOrder) {
  for (const TagLayout& layout : kTagLayouts) {
    SCOPED_TRACE(layout.name);
    const CommandRun run =
        gemmora({"tags", "--layout", std::string(layout.name), "-o", "tags.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::size_t per_page = static_cast<std::size_t>(layout.columns * layout.rows);
    // Rounds up, so a partly filled last page counts: at 21 tags a page, (25 + 20) / 21 = 2 pages.
    const std::size_t pages = (codes_of_every_piece().size() + per_page - 1) / per_page;
    EXPECT_EQ(run.out, "25 tags on " + std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                           ": tags.pdf\n");
    EXPECT_EQ(run.err, "");
    const PdfPages size = pdf_pages(pdf());
    EXPECT_EQ(size.pages, static_cast<int>(pages));
    // The layouts are in millimetres and a PDF's page size is in points, so the comparison leaves
    // room for rounding.
    EXPECT_NEAR(size.width_mm, layout.page_width, 0.1);
    EXPECT_NEAR(size.height_mm, layout.page_height, 0.1);
    // The lists are compared whole, so a tag that is missing, doubled, out of order or unreadable
    // at this resolution fails.
    EXPECT_EQ(codes_on_tags(pdf(), layout, kDotsPerInch), codes_of_every_piece());
  }
}

TEST_F(Tags, ATagShowsTheCodeNameMaterialWeightRangeAndKaratAsTheScreensShowThem) {
  for (const TagLayout& layout : kTagLayouts) {
    SCOPED_TRACE(layout.name);
    // One code named gives one tag, so the PDF's whole text must equal these lines and anything
    // printed besides them fails. The name of 102 is stored as code page 437 bytes and must come
    // out as UTF-8; the other item joins the largest code to a name of 19 letters.
    for (const auto& [code, lines] : std::vector<std::pair<std::string, std::string>>{
             {"102", "102 Café▓\nSilver\nWeight range 12, Karat 18\n"},
             {"2147483647", "2147483647 ABCDEFGHIJKLMNOPQRS\nPlatinum\nWeight range 4, Karat 22\n"},
         }) {
      const CommandRun run =
          gemmora({"tags", "--layout", std::string(layout.name), code, "-o", "tags.pdf"});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(written_lines(pdf_text(pdf())), lines);
    }
  }
}

TEST_F(Tags, CodesNamedGiveOneTagEachInTheOrderNamed) {
  const TagLayout& sheet = kTagLayouts[0];
  // One code that is not in the stock refuses the run, though 103 and 101 are there. 103 is not
  // reported: having no piece left is not the same as being absent.
  const CommandRun named = gemmora({"tags", "103", "101", "-5", "-o", "tags.pdf", "101"});
  ASSERT_EQ(named.status, 1) << "-5 is a code, and not in the stock";
  EXPECT_EQ(named.err,
            "gemmora: code -5 is not in the stock\n"
            "gemmora: 1 code named not in the stock; nothing written\n");
  EXPECT_FALSE(std::filesystem::exists(pdf()));

  // 007 is read as the number 7 and printed so. 7 has 20 pieces yet gets one tag, 101 is named
  // twice and gets two, and the 101 after the -o pair still counts as a code: 4 tags.
  const CommandRun on_the_line = gemmora({"tags", "103", "101", "007", "-o", "tags.pdf", "101"});
  ASSERT_EQ(on_the_line.status, 0) << on_the_line.err;
  EXPECT_EQ(on_the_line.out, "4 tags on 1 page: tags.pdf\n");
  EXPECT_EQ(codes_on_tags(pdf(), sheet, kDotsPerInch),
            (std::vector<std::string>{"103", "101", "7", "101"}))
      << "a code named is tagged whatever its Quantity";

  // A file of codes as a scanner app saves it: Windows line ends, blank lines, blanks around.
  put("codes.txt", "104\r\n\r\n  102 \r\n2147483647\r\n104");
  // The last 104 has no line end and must still be read; named twice, it gets two tags although
  // its Quantity is -1.
  const CommandRun from_file = gemmora({"tags", "--codes", "codes.txt", "-o", "tags.pdf"});
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(codes_on_tags(pdf(), sheet, kDotsPerInch),
            (std::vector<std::string>{"104", "102", "2147483647", "104"}));
}

// One row of the refusal table. The stock comes last so that rows content with kStock can leave it
// out.
struct Refusal {
  const char* what;
  std::vector<std::string> arguments;
  int status;
  std::string told;        // what standard error says
  std::string stock = "";  // the stock file instead of kStock's, when set
};

TEST_F(Tags, EveryRefusalWritesNothing) {
  std::string many;
  // 23 bad lines, 3 more than the 20 that are told one by one, so the count of the rest is tested
  // too.
  for (int line = 1; line <= 23; ++line) many += "x" + std::to_string(line) + "\n";
  put("bad-codes.txt", "101\n10a\n\n999999999999\n" + std::string(100, '7') + "\n");
  put("many-bad.txt", many);
  put("no-codes.txt", "\r\n \n");
  std::filesystem::create_directory(shop / "folder.pdf");
  // In the first row 555 is named twice but told once, hence "2 codes".
  const Refusal refusals[] = {
      {"a code not in the stock",
       {"tags", "101", "555", "556", "555", "-o", "out.pdf"},
       1,
       "gemmora: code 555 is not in the stock\ngemmora: code 556 is not in the stock\n"
       "gemmora: 2 codes named not in the stock; nothing written\n"},
      {"lines of the codes file that are no code",
       {"tags", "--codes", "bad-codes.txt", "-o", "out.pdf"},
       1,
       "bad-codes.txt:2: not an item code: '10a'\n"
       "bad-codes.txt:4: not an item code: '999999999999'\n"
       "bad-codes.txt:5: not an item code: '" +
           std::string(64, '7') +
           "...'\n"
           "gemmora: bad-codes.txt holds lines that are not item codes; nothing written\n"},
      {"more bad lines than are told",
       {"tags", "--codes", "many-bad.txt", "-o", "out.pdf"},
       1,
       [] {
         // Built on the spot by a lambda called at once: the 20 lines told, then the count of the
         // others.
         std::string told;
         for (int line = 1; line <= 20; ++line) {
           told += "many-bad.txt:" + std::to_string(line) + ": not an item code: 'x" +
                   std::to_string(line) + "'\n";
         }
         return told +
                "gemmora: and 3 more lines that are not item codes\n"
                "gemmora: many-bad.txt holds lines that are not item codes; nothing written\n";
       }()},
      {"a codes file that names no code",
       {"tags", "--codes", "no-codes.txt", "-o", "out.pdf"},
       1,
       "gemmora: no-codes.txt names no item code; nothing written\n"},
      {"a codes file that is not there",
       {"tags", "--codes", "gone.txt", "-o", "out.pdf"},
       1,
       "gemmora: cannot read gone.txt: No such file or directory; nothing written\n"},
      {"a layout there is none of",
       {"tags", "--layout", "a5", "-o", "out.pdf"},
       2,
       "gemmora: no layout 'a5'; the layouts: a4-3x7, dumbbell\n"},
      {"the stock file itself as the PDF",
       {"tags", "-o", "stf.dat"},
       1,
       "gemmora: stf.dat is the shop's own file; the PDF goes elsewhere; nothing written\n"},
      {"a folder as the PDF",
       {"tags", "-o", "folder.pdf"},
       1,
       "gemmora: cannot write folder.pdf: Is a directory; the PDF goes to a regular file, a "
       "terminal, a device like /dev/null or a FIFO; nothing written\n"},
      {"a stock of no piece",
       {"tags", "-o", "out.pdf"},
       1,
       "gemmora: the stock holds no piece to tag; nothing written\n",
       records_bytes({{1, "Sold", "Gold", 0, 1, 1, 1}})},
      {"more pieces than one run prints",
       {"tags", "-o", "out.pdf"},
       1,
       "gemmora: the stock holds 2000000001 pieces, more than 100000 tags in one run; name the "
       "codes; nothing written\n",
       records_bytes({{1, "Ring", "Gold", 1, 1, 1, 1}, {2, "Typo", "Gold", 2000000000, 1, 1, 1}})},
      {"no file to write", {"tags", "101"}, 2, ""},
      {"codes from a file and the command line", {"tags", "--codes", "c", "1", "-o", "x"}, 2, ""},
      {"a word that is no code", {"tags", "ring", "-o", "out.pdf"}, 2, ""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    const std::string stock_file = r.stock.empty() ? records_bytes(kStock) : r.stock;
    // Written anew for each row, since the row before may have put another stock there; out.pdf is
    // likewise set back to "old".
    write_file(stock_path(), stock_file);
    put("out.pdf", "old");
    const CommandRun run = gemmora(r.arguments);
    EXPECT_EQ(run.status, r.status);
    // A wrong command line with no text of its own is checked only for the usage line, so the
    // usage text can change without touching the table. The unknown layout also ends with 2 but
    // has its exact message compared.
    if (r.status == 2 && r.told.empty()) {
      EXPECT_NE(run.err.find("usage: gemmora"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err, r.told);
    }
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(text_of("out.pdf"), "old");
    EXPECT_EQ(stock(), stock_file);
    // Also catches a file made under a row's other output name, such as x.
    expect_nothing_else_in_the_folder(
        {"out.pdf", "bad-codes.txt", "many-bad.txt", "no-codes.txt", "folder.pdf"});
  }
}

// A disk that fills while the PDF is written: the file there before is left as it was, and no
// scratch copy stays; once there is room, the same command writes it whole.
TEST_F(Tags, APdfThatCannotBeWrittenWholeLeavesTheOldFile) {
  put("tags.pdf", "old");
  {
    // The limit must end with this block, as the run after it has to succeed. The PDF of 25 tags
    // has to be larger than these 16 KiB, or the first run would not fail.
    const FileSizeLimit limit(16 * 1024);
    const CommandRun full = gemmora({"tags", "-o", "tags.pdf"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "gemmora: cannot write tags.pdf: File too large; nothing written\n");
  }
  EXPECT_EQ(text_of("tags.pdf"), "old");
  expect_nothing_else_in_the_folder({"tags.pdf"});
  ASSERT_EQ(gemmora({"tags", "-o", "tags.pdf"}).status, 0);
  EXPECT_EQ(pdf_pages(pdf()).pages, 2);
}

TEST_F(Tags, ThePdfGoesToStandardOutputThatIsNoTerminal) {
  // Also covers the layout given with an equals sign. The output is saved to a file first because
  // the reading helpers take a path.
  const CommandRun piped = gemmora({"tags", "--layout=dumbbell", "101", "-o", "-"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  put("piped.pdf", piped.out);
  // Index 1 has to be the dumbbell row, as index 0 above is the layout used when none is named;
  // reordering the table breaks both.
  EXPECT_EQ(codes_on_tags(shop / "piped.pdf", kTagLayouts[1], kDotsPerInch),
            std::vector<std::string>{"101"});
}

// A shop's own sheet is one more row of the layout table: every row is offered by name.
TEST_F(Tags, TheHelpAndTheManualPageNameEveryLayout) {
  const CommandRun help = gemmora({"--help"});
  std::string manual = read_file(GEMMORA_MANUAL);
  // The manual's source may write a hyphen as a backslash and a hyphen. Dropping the backslash
  // lets a name like a4-3x7 be found; each pass removes one, so the loop ends.
  for (std::size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.erase(at, 1);
  for (const TagLayout& layout : kTagLayouts) {
    EXPECT_NE(help.out.find(std::string(layout.name)), std::string::npos) << layout.name;
    EXPECT_NE(manual.find(std::string(layout.name)), std::string::npos) << layout.name;
  }
}

}  // namespace
}  // namespace gemmora::testing
