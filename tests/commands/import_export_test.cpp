// export and import through the built program: the round trip, real CSV clients on both sides,
// and every refusal, after which the stock file is byte for byte what it was.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "commands/commands_test_support.h"
#include "console/cp437.h"

namespace gemmora::testing {

// Runs the built program on stock files and CSV texts and judges it by exit status, messages and
// the bytes it leaves in the folder. The shell_output defined first stands outside the unnamed
// namespace because the shared test header declares it for other tests too; here it brings in
// Python and sqlite3 as independent CSV clients. Most tests put a stock file, run export or
// import, and compare the stock with records built directly from Item values. Refusals come from
// one table, each tried with and without --dry-run against the same starting stock.
std::string shell_output(const std::string& command) {
  // A failed popen leaves the pointer null, for which unique_ptr calls no deleter, and the result
  // is then an empty string. The command's exit status is dropped, so a failing tool shows itself
  // only through its missing output.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char chunk[4096];
  // fread gives 0 at the end of the output, which ends the loop. Appending by count keeps NUL
  // bytes and takes a short last chunk as it is.
  for (std::size_t got; pipe && (got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) {
    out.append(chunk, got);
  }
  return out;
}

namespace {

// Names with what CSV must quote, and code page 437 bytes beyond ASCII (0x82 é, 0x9B ¢, 0xB2 ▓).
const std::vector<Item> kItems = {
    {101, "Ring", "Gold", 3, 12, 22, 1},
    {102, "Stud", "Silver", 1, 2, 18, 2},
    {103, "Bangle", "Gold", 0, -5, 24, 3},
    {104, "Locket\x82", "Platinum", -2147483647 - 1, 2147483647, 0, 4},
    {105, "Chain,Link", "White\"Gold", 7, 8, 9, 5},
    {-7, "\x9B\xB2", "Brass", 1, 1, 1, 6},
};
// The same items as UTF-8 rows, fields joined by '|'.
const std::string kItemRows =
    "Rings|101|Ring|Gold|3|12|22\n"
    "Ear Rings|102|Stud|Silver|1|2|18\n"
    "Bracelet|103|Bangle|Gold|0|-5|24\n"
    "Pendant|104|Locket\u00E9|Platinum|-2147483648|2147483647|0\n"
    "Chain|105|Chain,Link|White\"Gold|7|8|9\n"
    "Jewelry Set|-7|\u00A2\u2593|Brass|1|1|1\n";

// Gives each record its own seed, 0x41 for the first, 0x42 for the second and so on. The round
// trip compares the imported file with records_bytes of the same items, built without this step,
// so what it puts into the records must not travel through the CSV.
std::string foreign_stock(const std::vector<Item>& items) {
  std::string bytes;
  unsigned char seed = 0x41;
  for (const Item& item : items)
    bytes += record_bytes(with_foreign_bytes(make_record(item), seed++));
  return bytes;
}

// Adds nothing to ShopFolder but the name the tests are grouped under. GoogleTest builds a new
// fixture for each test, so each begins in a folder of its own.
class ImportExport : public ShopFolder {};

// Exports a stock, imports the CSV in a second folder and exports again. Comparing both the
// records and the second CSV catches a loss that the two directions would otherwise hide from each
// other.
TEST_F(ImportExport, RoundTripGivesTheSameCsvAndRecordsAsTheAddScreenBuildsThem) {
  put("stf.dat", foreign_stock(kItems));
  const CommandRun exported = gemmora({"export", "items.csv"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "");
  const std::string csv = text_of("items.csv");

  // This folder has no stock file, so the import has to create one, and its contents are the
  // imported records alone.
  TempDir other;
  std::filesystem::copy_file(shop / "items.csv", other / "items.csv");
  const CommandRun imported = run_command(kProgram, other.path(), {"import", "items.csv"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "6 items imported\n");
  // Every field a screen shows and `cat` as they were; zero in every byte no screen shows.
  EXPECT_EQ(read_file(other / "stf.dat"), records_bytes(kItems));
  EXPECT_FALSE(std::filesystem::exists(other / "test.dat"));

  // The second export goes to standard output while the first went to a file, so equal text also
  // shows that both destinations get the same bytes.
  const CommandRun again = run_command(kProgram, other.path(), {"export"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, csv);
}

// Both clients must arrive at kItemRows, including the comma in Chain,Link, the quote in
// White"Gold and the characters beyond ASCII. No item holds a '|', so joining the fields with it
// stays unambiguous.
TEST_F(ImportExport, PythonsCsvModuleAndSqliteImportReadTheExportedFields) {
  put("stf.dat", records_bytes(kItems));
  ASSERT_EQ(gemmora({"export", "items.csv"}).status, 0);
  // Python opens the file with newline='' so that the csv module sees the CR LF line ends itself.
  // The header row is printed first and is therefore part of the expected text.
  const std::string python =
      shell_output("cd '" + shop.path().string() +
                   "' && python3 -c \"import csv\n"
                   "rows = list(csv.reader(open('items.csv', newline='', encoding='utf-8')))\n"
                   "print('|'.join(rows[0]))\n"
                   "for r in rows[1:]: print('|'.join(r))\"");
  EXPECT_EQ(python,
            "Category|Item Code|Item Name|Material|Quantity|Weight Range|Karat\n" + kItemRows);
  // The table does not exist yet, so sqlite3 takes the first CSV row as its column names. That is
  // why the header is missing from the expected output here, though Python prints it.
  const std::string sqlite = shell_output("cd '" + shop.path().string() +
                                          "' && sqlite3 items.db '.import --csv items.csv stock' "
                                          "'.mode list' 'select * from stock'");
  EXPECT_EQ(sqlite, kItemRows);
}

// The header puts Karat first and Category last, and the two rows give the category once as the
// number 5 and once by name, so values have to be found by column name and not by position.
TEST_F(ImportExport, ImportsWhatPythonsCsvModuleWritesInAnyColumnOrder) {
  // Every field quoted, commas and quotes inside fields, CRLF line ends, a byte order mark.
  shell_output("cd '" + shop.path().string() +
               "' && python3 -c \"import csv\n"
               "f = open('sheet.csv', 'w', newline='', encoding='utf-8-sig')\n"
               "w = csv.writer(f, quoting=csv.QUOTE_ALL)\n"
               "w.writerow(['Karat', 'Item Name', 'Material', 'Item Code', 'Quantity',"
               " 'Weight Range', 'Category'])\n"
               "w.writerow(['22', 'Chain,Link', 'White\\\"Gold', '105', '7', '8', '5'])\n"
               "w.writerow(['9', 'Caf\\u00e9', 'Gold', '-3', '-1', '0', 'Jewelry Set'])\n"
               "f.close()\"");
  // Checked before the import so that a sheet Python failed to write, or wrote without the mark or
  // the quotes, fails here and is not taken for an import error.
  ASSERT_TRUE(text_of("sheet.csv").starts_with("\xEF\xBB\xBF\"Karat\""));
  const CommandRun imported = gemmora({"import", "sheet.csv"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "2 items imported\n");
  // The name written as Caf and U+00E9 is stored with the single byte 0x82, its place in code page
  // 437; the negative code and quantity are kept as they are.
  EXPECT_EQ(stock(), records_bytes({{105, "Chain,Link", "White\"Gold", 7, 8, 22, 5},
                                    {-3, "Caf\x82", "Gold", -1, 0, 9, 6}}));
}

// CSV files as spreadsheets save them, written with Python's csv module (tests/fixtures/
// spreadsheet-*.csv: dialect excel, or excel with ';' as the delimiter; a UTF-8 byte order mark,
// CR LF line ends), each showing one way a sheet differs from what export writes.
struct SheetCase {
  const char* fixture;
  std::string said;  // standard output, whole: what import says, then what --dry-run says
  // Compared whole as well, so the counts of items and of empty rows must agree between the trial
  // and the real import.
  std::string checked;
  // Listed in the order of the sheet's rows, since the resulting stock file is compared byte for
  // byte.
  std::vector<Item> items;
};

// Each sheet is first tried with --dry-run and then imported. The order matters: only while no
// stock file has been made yet can its absence show that the trial wrote nothing.
TEST_F(ImportExport, ImportsSpreadsheetsAsTheySaveTheirCsv) {
  const std::string dry = "; nothing written (--dry-run)\n";
  const SheetCase sheets[] = {
      {"spreadsheet-header-any-case.csv",  // every cell quoted, names in any case and with blanks
       "1 item imported\n",
       "1 item can be imported" + dry,
       {{101, "Ring", "Gold", 1, 4, 22, 1}}},
      {"spreadsheet-menu-category.csv",  // "Jewellery Set" as the add screen's menu spells it
       "2 items imported\n",
       "2 items can be imported" + dry,
       {{201, "Necklace", "Gold", 1, 15, 22, 6}, {202, "Tiara", "Silver", 2, 9, 18, 6}}},
      {"spreadsheet-empty-rows.csv",  // rows of seven empty cells between and below the items
       "2 items imported, 4 empty rows skipped\n",
       "2 items can be imported, 4 empty rows skipped" + dry,
       {{301, "Rope", "Gold", 1, 8, 22, 5}, {302, "Locket", "Silver", 3, 2, 18, 4}}},
      {"spreadsheet-semicolons.csv",  // ';' between fields, a quoted ';' and a plain ',' in them
       "2 items imported\n",
       "2 items can be imported" + dry,
       {{401, "Chain;Link", "Gold,22K", 1, 12, 22, 3}, {402, "Stud", "Silver", 2, 1, 18, 2}}},
      {"spreadsheet-semicolons-blank-first-line.csv",  // ';', and a blank line after the mark
       "2 items imported, 1 empty row skipped\n",
       "2 items can be imported, 1 empty row skipped" + dry,
       {{801, "Hoop", "Gold", 2, 2, 22, 2}, {802, "Link", "Silver", 1, 7, 18, 5}}},
      {"spreadsheet-trailing-empty-cells.csv",  // ",," right of Karat, and in every row
       "2 items imported, 1 empty row skipped\n",
       "2 items can be imported, 1 empty row skipped" + dry,
       {{501, "Band", "Gold", 1, 4, 22, 1}, {502, "Rope", "Silver", 2, 9, 18, 5}}},
      {"spreadsheet-blank-lines.csv",  // a blank line between the items, and one below them
       "2 items imported, 2 empty rows skipped\n",
       "2 items can be imported, 2 empty rows skipped" + dry,
       {{701, "Locket", "Gold", 1, 3, 22, 4}, {702, "Bangle", "Silver", 1, 12, 18, 3}}},
      {"spreadsheet-category-any-case.csv",  // "rings", "JEWELLERY SET", "ear rings"
       "4 items imported\n",
       "4 items can be imported" + dry,
       {{601, "Band", "Gold", 1, 4, 22, 1},
        {602, "Tiara", "Silver", 1, 9, 18, 6},
        {603, "Stud", "Gold", 2, 1, 22, 2},
        {604, "Suite", "Gold", 1, 30, 22, 6}}},
  };
  for (const SheetCase& c : sheets) {
    SCOPED_TRACE(c.fixture);
    // Takes away the stock the previous sheet left. Its records would otherwise stand before the
    // new ones and break the comparison of the whole file, and the check after the dry run would
    // find a file.
    std::filesystem::remove(stock_path());
    // From the second sheet on, sheet.csv is already there, and copy_file would throw without
    // overwrite_existing.
    std::filesystem::copy_file(std::filesystem::path(GEMMORA_FIXTURES) / c.fixture,
                               shop / "sheet.csv",
                               std::filesystem::copy_options::overwrite_existing);
    const CommandRun checked = gemmora({"import", "--dry-run", "sheet.csv"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, c.checked);
    EXPECT_FALSE(std::filesystem::exists(stock_path()));
    const CommandRun imported = gemmora({"import", "sheet.csv"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    // Skipped empty rows are part of the summary on standard output; they are no warning, so
    // standard error stays empty.
    EXPECT_EQ(imported.err, "");
    EXPECT_EQ(imported.out, c.said);
    EXPECT_EQ(stock(), records_bytes(c.items));
  }
}

// Sheets saved in another encoding than UTF-8, as spreadsheets offer "Unicode" CSV (UTF-16, a
// byte order mark first: spreadsheet-utf16.csv little-endian, spreadsheet-utf16-big-endian.csv
// big-endian) and save plain "CSV" on Windows (spreadsheet-windows-1252.csv, names with
// accents in three rows): one line says what to do, however many rows the encoding spoils.
TEST_F(ImportExport, ASheetInAnotherEncodingIsToldInOneLine) {
  // The shared end of all three messages. It closes with "read no further", which is why one line
  // is expected even where several rows hold bad bytes.
  const std::string save_as_utf8 = "save it as CSV in UTF-8 (\"CSV UTF-8\"); read no further\n";
  const struct {
    const char* fixture;
    std::string said;
  } sheets[] = {
      {"spreadsheet-utf16.csv", "sheet.csv:1: header: the file is UTF-16 text; " + save_as_utf8},
      {"spreadsheet-utf16-big-endian.csv",
       "sheet.csv:1: header: the file is UTF-16 text; " + save_as_utf8},
      {"spreadsheet-windows-1252.csv",
       "sheet.csv:3: Item Name: not UTF-8 text: the file is in another encoding (Windows-1252, "
       "say); " +
           save_as_utf8},
  };
  // One item stands in the stock beforehand, so that a refusal can be seen to leave existing
  // records as they were.
  put("stf.dat", records_bytes({kItems[0]}));
  for (const auto& sheet : sheets) {
    SCOPED_TRACE(sheet.fixture);
    std::filesystem::copy_file(std::filesystem::path(GEMMORA_FIXTURES) / sheet.fixture,
                               shop / "sheet.csv",
                               std::filesystem::copy_options::overwrite_existing);
    for (const char* dry_run : {"--dry-run", ""}) {
      std::vector<std::string> arguments{"import", "sheet.csv"};
      // An empty string means no option. It must not be passed on, as the program would receive it
      // as an argument; otherwise the option goes in right after "import".
      if (*dry_run != '\0') arguments.insert(arguments.begin() + 1, dry_run);
      const CommandRun refused = gemmora(arguments);
      EXPECT_EQ(refused.status, 1);
      // The whole of standard error is compared, so one extra line about another spoiled row would
      // fail the test.
      EXPECT_EQ(refused.err, sheet.said + "gemmora: nothing imported\n");
      EXPECT_EQ(stock(), records_bytes({kItems[0]}));
    }
  }
}

// The header line and the line after it, where a document gives a CSV file to copy.
std::string csv_given_in(const std::string& document) {
  const std::string text = read_file(document);
  // The leading newline ties the match to the start of a line, so the header quoted in the middle
  // of a sentence is not taken. An empty result tells the caller that the document gives no such
  // line.
  const std::size_t header = text.find("\nCategory,Item Code,");
  if (header == std::string::npos) return "";
  // The inner search finds the end of the header line, and the outer one, starting behind it, the
  // end of the item line.
  const std::size_t item_end = text.find('\n', text.find('\n', header + 1) + 1);
  // The text runs from the character after the newline at header up to and including the one at
  // item_end. With header at 10 and item_end at 90 it is 80 characters, from 11 to 90.
  return text.substr(header + 1, item_end - header);
}

TEST_F(ImportExport, TheCsvTheReadmeAndTheManualPageGiveImportsOneItem) {
  for (const char* document : {GEMMORA_README, GEMMORA_MANUAL}) {
    SCOPED_TRACE(document);
    // Both documents give an item with code 101, so the stock made from the first would have the
    // second refused as a code already in the stock.
    std::filesystem::remove(stock_path());
    const std::string csv = csv_given_in(document);
    // Two line ends mean a header and one item. A document whose example can no longer be found
    // gives an empty text with none, and fails here with a clear cause.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;
    put("given.csv", csv);
    const CommandRun imported = gemmora({"import", "given.csv"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "1 item imported\n");
    EXPECT_EQ(stock(), records_bytes({{101, "Ring", "Gold", 1, 4, 22, 1}}));
  }
}

// A header whose columns are separated otherwise (tabs, bars) reads as one field: one line says
// so, not a line for every column it seems to lack.
TEST_F(ImportExport, AHeaderOfOneFieldIsToldInOneLine) {
  const struct {
    const char* what;
    std::string header;
  } cases[] = {
      {"tabs", "Category\tItem Code\tItem Name\tMaterial\tQuantity\tWeight Range\tKarat"},
      {"bars", "Category|Item Code|Item Name|Material|Quantity|Weight Range|Karat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("in.csv", c.header + "\r\n");
    const CommandRun refused = gemmora({"import", "in.csv"});
    EXPECT_EQ(refused.status, 1);
    // The header is quoted in the message as console::printable gives it, so the expectation goes
    // through the same function, which matters for the header holding tabs. The message names the
    // separators once and no missing column.
    EXPECT_EQ(refused.err, "in.csv:1: header: one field '" + console::printable(c.header) +
                               "'; the columns must be separated by commas (or semicolons)\n"
                               "gemmora: nothing imported\n");
    EXPECT_FALSE(std::filesystem::exists(stock_path()));
  }
}

// Covers a stock file that ends in an incomplete record. The new records must start on a record
// boundary, so the piece has to go before they are added, while the whole records before it keep
// their bytes.
TEST_F(ImportExport, ImportAppendsBehindTheWholeRecordsKeepingThemAndTheFileMode) {
  const std::string before = foreign_stock({kItems[0], kItems[1]});
  // Five bytes behind two whole records; the warning checked below counts exactly these.
  put("stf.dat", before + "piece");
  ASSERT_EQ(::chmod(stock_path().c_str(), 0640), 0);
  put("more.csv", kHeader + "3,201,Anklet,Silver,2,3,18\r\nChain,202,Rope,Gold,1,9,22\r\n");
  const CommandRun imported = gemmora({"import", "more.csv"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "2 items imported\n");
  EXPECT_NE(imported.err.find("cut a trailing piece of 5 bytes"), std::string::npos)
      << imported.err;
  // The first row gave its category as the number 3 and the second as the name Chain; both forms
  // may stand in one file. The old records are compared with their foreign bytes, so rewriting
  // them from their shown fields would fail.
  EXPECT_EQ(stock(), before + records_bytes({{201, "Anklet", "Silver", 2, 3, 18, 3},
                                             {202, "Rope", "Gold", 1, 9, 22, 5}}));
  struct stat info {};
  ASSERT_EQ(::stat(stock_path().c_str(), &info), 0);
  // The mask leaves the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Follows a symbolic link to the file it names, and gives 0 when there is none. Tests take the
// number before and after a run to tell a file written in place from a new one put under the same
// name.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Tries the two ways a stock file can have another name, first a symbolic link and then a hard
// link. Replacing the file by a rename would break either: the link would become a plain file, or
// the other name would keep the old bytes.
TEST_F(ImportExport, ImportWritesIntoTheStockFileItself) {
  const std::string before = records_bytes({kItems[0]});
  const std::string added = records_bytes({{201, "Anklet", "Silver", 2, 3, 18, 3}});
  put("more.csv", kHeader + "3,201,Anklet,Silver,2,3,18\r\n");

  // A linked stock file stays a link; the file it names takes the new records.
  std::filesystem::create_directory(shop / "data");
  write_file(shop / "data" / "stf.dat", before);
  // The link's target is relative and is resolved from the shop folder, where the link itself
  // lies.
  std::filesystem::create_symlink("data/stf.dat", stock_path());
  ASSERT_EQ(gemmora({"import", "more.csv"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(stock_path()));
  EXPECT_EQ(read_file(shop / "data" / "stf.dat"), before + added);
  // Removes the link and not the file it names, so that the second half can put a regular file
  // under the stock's name.
  std::filesystem::remove(stock_path());

  // The same file, so its inode, its other names, its owner, group and mode are kept.
  put("stf.dat", before);
  std::filesystem::create_hard_link(stock_path(), shop / "data" / "other-name");
  // Giving a file to another account takes privilege, so this assertion fails for a test run by an
  // ordinary user. The foreign owner makes a newly created file, which would belong to the running
  // account, easy to tell apart.
  ASSERT_EQ(::chown(stock_path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(stock_path().c_str(), 0604), 0);
  // Taken after the file's owner and mode are set and just before the import, which must leave the
  // same number behind.
  const ino_t inode = inode_of(stock_path());
  ASSERT_EQ(gemmora({"import", "more.csv"}).status, 0);
  struct stat info {};
  ASSERT_EQ(::stat(stock_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_ino, inode);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 0777, 0604u);
  EXPECT_EQ(stock(), before + added);
  // Read through the second name, the added record shows that both names still lead to one file.
  EXPECT_EQ(read_file(shop / "data" / "other-name"), before + added);
  for (const char* scratch : {"test.dat", "stf.dat-journal"}) {
    EXPECT_FALSE(std::filesystem::exists(shop / scratch)) << scratch;
  }
}

// A stock file the import cannot write into is refused before anything is read or written.
TEST_F(ImportExport, AStockFileThatCannotBeWrittenIsRefused) {
  const std::string before = records_bytes({kItems[0]});
  put("more.csv", kHeader + "3,201,Anklet,Silver,2,3,18\r\n");
  // Opens the folder to all accounts, so that the refusal below can come only from the mode of the
  // stock file and not from a folder that admits no new file.
  std::filesystem::permissions(shop.path(), std::filesystem::perms::all);

  // One this account may only read, though the folder would let it make a new one.
  put("stf.dat", before);
  ASSERT_EQ(::chmod(stock_path().c_str(), 0644), 0);
  // The file belongs to the account running the test and has mode 0644, so the other account can
  // read it but not write it. The refusal comes at the lock, before any row is looked at.
  const CommandRun refused = gemmora({"import", "more.csv"}, CommandOptions::as_nobody());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "gemmora: cannot lock the stock file: stf.dat-lock: Permission denied; the lock is "
            "taken only by an account that may write the stock file\n");
  EXPECT_EQ(stock(), before);
  // One it may write, but that is no file of its own to replace: the records go in.
  ASSERT_EQ(::chmod(stock_path().c_str(), 0666), 0);
  const CommandRun imported = gemmora({"import", "more.csv"}, CommandOptions::as_nobody());
  EXPECT_EQ(imported.status, 0) << imported.err;
  // One record from before and one from more.csv. With mode 0666 the other account may write the
  // file though it does not own it.
  EXPECT_EQ(stock().size(), 2 * stock::kRecordSize);
  ASSERT_EQ(::chmod(stock_path().c_str(), 0644), 0);

  // One that is no regular file: the import neither waits on it nor writes into it.
  std::filesystem::remove(stock_path());
  // Opening a FIFO for writing normally blocks until something reads it, and nothing does here. An
  // import that opened it without looking at its kind first would hang the test.
  ASSERT_EQ(::mkfifo(stock_path().c_str(), 0644), 0);
  const CommandRun fifo = gemmora({"import", "more.csv"});
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.err, "gemmora: cannot write stf.dat: Is a FIFO; nothing imported\n");
  EXPECT_TRUE(std::filesystem::is_fifo(stock_path()));
  for (const char* scratch : {"test.dat", "stf.dat-journal"}) {
    EXPECT_FALSE(std::filesystem::exists(shop / scratch)) << scratch;
  }
}

// The row is good and its code is new, so nothing but the option keeps it out of the stock.
TEST_F(ImportExport, DryRunChecksAndWritesNothing) {
  put("stf.dat", records_bytes({kItems[0]}));
  put("more.csv", kHeader + "1,201,Anklet,Silver,2,3,18\r\n");
  const CommandRun checked = gemmora({"import", "--dry-run", "more.csv"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, "1 item can be imported; nothing written (--dry-run)\n");
  EXPECT_EQ(stock(), records_bytes({kItems[0]}));
  EXPECT_FALSE(std::filesystem::exists(shop / "test.dat"));
}

// --- refusals ---

struct Refusal {
  const char* what;
  // The whole file as it is written, header included, so that a case can also break the header or
  // leave it out.
  std::string csv;
  std::vector<std::string> said;  // each must stand on standard error
};

// Adds the line end and nothing else: fields are neither quoted nor checked, which lets a case
// hold a stray quote or the wrong number of fields.
std::string row(const std::string& fields) {
  return fields + "\r\n";
}

std::string garbage() {
  // The fixed seed and the generator's standard definition give the same 4096 bytes in each run,
  // so a failure can be repeated.
  std::mt19937 random(12);
  std::string bytes(4096, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A header and 20,000 good rows: enough that some go to the stock file before the last is read.
std::string long_good_rows() {
  std::string csv = kHeader;
  for (int code = 1000; code < 21000; ++code)
    csv += row("Rings," + std::to_string(code) + ",Ring,Gold,1,2,3");
  return csv;
}

// The first and the last entry are also used by position at the end of the test: front() must be a
// file whose good rows reach the stock before a bad one is read, and back() one with more than
// twenty problems. New cases belong between them.
std::vector<Refusal> refusals() {
  const std::string h = kHeader;
  std::string many = h;
  for (int i = 0; i < 25; ++i) many += row("Rings," + std::to_string(300 + i) + ",Ring,Gold,1,2,x");
  std::string one_more = h;
  // One row over the limit checks the singular: the expected text ends in "problem" and a line
  // end, so "1 more problems" would not match.
  for (int i = 0; i < 21; ++i) {
    one_more += row("Rings," + std::to_string(300 + i) + ",Ring,Gold,1,2,x");
  }
  return {
      {"a bad row behind more good ones than one write takes",
       long_good_rows() + row("Rings,101,Ring,Gold,1,2,x"),
       {"in.csv:20002: Item Code: 101 is already in the stock", "in.csv:20002: Karat: not a"}},
      {"an unknown column",
       "Category,Item Code,Item Name,Material,Quantity,Weight Range,Price\n",
       {"in.csv:1: header: unknown column 'Price'", "in.csv:1: header: no column 'Karat'"}},
      {"an extra column before the others",
       "Price," + h + row("9,Rings,5,Ring,Gold,1,2,3"),
       {"in.csv:1: header: unknown column 'Price'"}},
      {"a missing column",
       row("Category,Item Code,Item Name,Material,Quantity,Weight Range") +
           row("Rings,5,Ring,Gold,1,2"),
       {"in.csv:1: header: no column 'Karat'"}},
      {"a column twice",
       row("Category,Item Code,Item Name,Material,Quantity,Karat,Karat"),
       {"in.csv:1: header: column 'Karat' twice", "no column 'Weight Range'"}},
      {"a code that is no number",
       h + row("Rings,12a,Ring,Gold,1,2,3"),
       {"in.csv:2: Item Code: not a 32-bit decimal integer"}},
      {"a code beyond 32 bits",
       h + row("Rings,2147483648,Ring,Gold,1,2,3"),
       {"in.csv:2: Item Code: not a 32-bit decimal integer"}},
      {"a code the stock holds",
       h + row("Rings,101,Ring,Gold,1,2,3"),
       {"in.csv:2: Item Code: 101 is already in the stock"}},
      {"a code twice in the file",
       h + row("Rings,500,Ring,Gold,1,2,3") + row("Chain,500,Rope,Gold,1,2,3"),
       {"in.csv:3: Item Code: 500 is already on line 2"}},
      {"an unknown category",
       h + row("Necklace,5,Ring,Gold,1,2,3"),
       {"in.csv:2: Category: not one of Rings, Ear Rings, Bracelet, Pendant, Chain, Jewelry Set"}},
      {"category number 7", h + row("7,5,Ring,Gold,1,2,3"), {"in.csv:2: Category: not one of"}},
      {"category number 0", h + row("0,5,Ring,Gold,1,2,3"), {"in.csv:2: Category: not one of"}},
      {"an empty name", h + row("Rings,5,,Gold,1,2,3"), {"in.csv:2: Item Name: empty"}},
      {"a name of two words",
       h + row("Rings,5,\"Big Ring\",Gold,1,2,3"),
       {"in.csv:2: Item Name: holds a blank"}},
      {"a name of 20 bytes",
       h + row("Rings,5,ABCDEFGHIJKLMNOPQRST,Gold,1,2,3"),
       {"in.csv:2: Item Name: 20 bytes in code page 437, more than the 19"}},
      {"a character code page 437 lacks",
       h + row("Rings,5,Ring\u20AC,Gold,1,2,3"),
       {"in.csv:2: Item Name: '\u20AC' has no code page 437 byte"}},
      {"a character whose byte is the bell",
       h + row("Rings,5,Ring\u2022,Gold,1,2,3"),
       {"in.csv:2: Item Name: '\u2022' is code page 437's control byte 0x07, which the screens "
        "cannot show"}},
      {"a character whose byte is DEL",
       h + row("Rings,5,Ring,\u2302Gold,1,2,3"),
       {"in.csv:2: Material: '\u2302' is code page 437's control byte 0x7F"}},
      {"a material that is not UTF-8",
       h + row("Rings,5,Ring,Gold\xFF,1,2,3"),
       {"in.csv:2: Material: not UTF-8 text"}},
      {"a quantity with a fraction",
       h + row("Rings,5,Ring,Gold,3.5,2,3"),
       {"in.csv:2: Quantity: not a 32-bit integer (decimal, octal after a leading 0, "
        "hexadecimal after 0x)"}},
      {"an empty weight range",
       h + row("Rings,5,Ring,Gold,1,,3"),
       {"in.csv:2: Weight Range: empty"}},
      {"a hexadecimal item code",
       h + row("Rings,0x16,Ring,Gold,1,2,3"),
       {"in.csv:2: Item Code: not a 32-bit decimal integer"}},
      {"a karat in a base it breaks",
       h + row("Rings,5,Ring,Gold,1,2,08"),
       {"in.csv:2: Karat: not a 32-bit integer"}},
      {"a short row",
       h + row("Rings,5,Ring,Gold,1,2"),
       {"in.csv:2: row: 6 fields, where the header has 7"}},
      {"a long row, its last field a karat that would do",
       h + row("Rings,5,Ring,Gold,1,2,3,22"),
       {"in.csv:2: row: 8 fields, where the header has 7"}},
      {"a row longer than a header with empty cells",
       row("Category,Item Code,Item Name,Material,Quantity,Weight Range,Karat,,") +
           row("Rings,5,Ring,Gold,1,2,3,,,"),
       {"in.csv:2: row: 10 fields, where the header has 9"}},
      {"a value below an empty cell of the header",
       row("Category,Item Code,Item Name,Material,Quantity,Weight Range,Karat,") +
           row("Rings,5,Ring,Gold,1,2,3,22"),
       {"in.csv:2: row: field 8 holds '22' below an empty cell of the header"}},
      {"an empty cell amid the header",
       row("Category,Item Code,Item Name,,Material,Quantity,Weight Range,Karat"),
       {"in.csv:1: header: unknown column ''"}},
      {"a header only", h, {"in.csv: no items below the header"}},
      {"an empty file", "", {"in.csv: no header row"}},
      {"binary garbage", garbage(), {"in.csv:1: "}},
      {"a newline inside a quoted name",
       h + "Rings,5,\"Ri\nng\",Gold,1,2,3\nRings,6,Ring,Gold,1,2,x\n",
       {"in.csv:2: Item Name: U+000A has no code page 437 byte", "in.csv:4: Karat: not a 32-bit"}},
      {"a quote inside an unquoted field",
       h + row("Rings,5,Ri\"ng,Gold,1,2,3"),
       {"in.csv:2: Item Name: a quote out of place"}},
      {"a quoted field never closed",
       h + "Rings,5,\"Ring,Gold,1,2,3\n",
       {"in.csv:2: Item Name: a quoted field without its closing quote"}},
      {"a 10 MB field",
       h + "Rings,5," + std::string(10 << 20, 'A') + ",Gold,1,2,3\n",
       {"in.csv:2: Item Name: a field longer than 4096 bytes"}},
      {"a header whose names are wrong, separated by semicolons",
       row("Category;Item Code;Name;Material;Quantity;Weight Range;Karat"),
       {"in.csv:1: header: unknown column 'Name'", "in.csv:1: header: no column 'Item Name'"}},
      {"a header after empty rows, and an empty row below it",
       row(",,,,,,") + h + row(",,,,,,"),
       {"in.csv: no items below the header"}},
      {"a header of empty cells only", row(",,,,,,") + row(",,"), {"in.csv: no header row"}},
      {"an empty row of fewer cells between good rows",
       h + row("Rings,5,Ring,Gold,1,2,3") + row(",,") + row("Rings,6,Ring,Gold,1,2,x"),
       {"in.csv:4: Karat: not a 32-bit"}},
      {"more than twenty bad rows", many, {"in.csv:21: Karat:", "in.csv: and 5 more problems"}},
      {"twenty-one bad rows", one_more, {"in.csv: and 1 more problem\n"}},
  };
}

TEST_F(ImportExport, EveryRefusalIsReportedByLineAndColumnAndLeavesTheStockAsItWas) {
  // The trailing piece makes the test stricter: a successful import cuts it off, so a refused one
  // must not have done so, or must have put it back.
  const std::string before = records_bytes({kItems[0], kItems[1]}) + "piece";
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, so that a case that damages the stock does not make the
    // following ones fail as well.
    put("stf.dat", before);
    // Taken after the file is written, so that it belongs to the file the import will meet.
    const ino_t inode = inode_of(stock_path());
    put("in.csv", c.csv);
    // The real import runs first and the trial second, both on the same stock; the trial would
    // therefore also notice changes the first run left behind.
    for (const char* dry_run : {"", "--dry-run"}) {
      std::vector<std::string> arguments{"import", "in.csv"};
      if (*dry_run != '\0') arguments.insert(arguments.begin() + 1, dry_run);
      const CommandRun refused = gemmora(arguments);
      EXPECT_EQ(refused.status, 1) << dry_run;
      EXPECT_EQ(refused.out, "");
      // The words are looked for anywhere in standard error, so a case names only the messages it
      // is about and others may stand beside them.
      for (const std::string& words : c.said) {
        EXPECT_NE(refused.err.find(words), std::string::npos) << words << "\n" << refused.err;
      }
      EXPECT_NE(refused.err.find("nothing imported"), std::string::npos) << refused.err;
      EXPECT_EQ(stock(), before);
      // Equal bytes alone would also pass if the old contents had been put back as a new file; the
      // inode shows it is still the same one.
      EXPECT_EQ(inode_of(stock_path()), inode);
      EXPECT_FALSE(std::filesystem::exists(shop / "test.dat"));
      // A journal left behind would mean that the change was not brought to its end, even if the
      // stock's bytes look right.
      EXPECT_FALSE(std::filesystem::exists(shop / "stf.dat-journal"));
    }
  }
  // A folder without a stock file is left without one, though records went to a new one.
  std::filesystem::remove(stock_path());
  // Without a stock the code 101 is free, so it is the bad karat on the last line alone that
  // refuses the file, after 20,000 good rows.
  put("in.csv", refusals().front().csv);
  EXPECT_EQ(gemmora({"import", "in.csv"}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(stock_path()));
  // Only the first twenty problems are listed.
  put("in.csv", refusals().back().csv);
  EXPECT_EQ(gemmora({"import", "in.csv"}).err.find("in.csv:22:"), std::string::npos);
}

// Measures two runs that differ only in the length of the name. Subtracting the small one takes
// out what the program needs in any case and leaves what the long field costs.
TEST_F(ImportExport, AHugeFieldIsRefusedWithinBoundedMemory) {
  // A name of 100 bytes is refused as well, being longer than 19, so neither run adds an item and
  // no stock file may exist afterwards.
  put("small.csv", kHeader + "Rings,5," + std::string(100, 'A') + ",Gold,1,2,3\n");
  put("huge.csv", kHeader + "Rings,5," + std::string(64 << 20, 'A') + ",Gold,1,2,3\n");
  const CommandRun small = gemmora({"import", "small.csv"});
  const CommandRun huge = gemmora({"import", "huge.csv"});
  ASSERT_EQ(huge.status, 1);
  EXPECT_FALSE(std::filesystem::exists(stock_path()));
  // Peak memory is in KiB, so the limit is 8 MiB, an eighth of the field. Holding the field in
  // memory even once would exceed it.
  EXPECT_LT(huge.peak_kib - small.peak_kib, 8 * 1024) << "a 64 MiB field costs no 64 MiB";
}

// --- export ---

TEST_F(ImportExport, ExportOfAMissingStockFileIsTheHeaderRowOnly) {
  const CommandRun exported = gemmora({"export"});
  EXPECT_EQ(exported.status, 0);
  EXPECT_EQ(exported.out, kHeader);
  EXPECT_FALSE(std::filesystem::exists(stock_path())) << "export creates no stock file";
}

// Covers records the add screen would not build: a reference that names no category, a name
// without its closing NUL, and an incomplete record at the end. The export still succeeds and
// shows what can be shown.
TEST_F(ImportExport, ExportSkipsATrailingPieceAndShowsWhatFilesMadeElsewhereHold) {
  stock::staff unknown_category = make_record({9, "Odd", "Tin", 1, 2, 3});
  // No category goes with this value, so the row's first field is empty and the line begins with a
  // comma.
  unknown_category.cat = 0x00406021;
  stock::staff full_name = make_record({10, "", "Gold", 4, 5, 6, 2});
  // Fills the whole field and leaves no room for a NUL, so reading the name must stop at the
  // field's end; running on would bring bytes of the next field into the CSV.
  std::memcpy(full_name.name, "ABCDEFGHIJKLMNOPQRST", stock::kTextField);  // no NUL
  put("stf.dat", record_bytes(unknown_category) + record_bytes(full_name) + "abc");
  // Leaving the destination out and giving "-" both mean standard output. The warning about the
  // piece goes to standard error, so the CSV stays free of it.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"export"}, {"export", "-"}}) {
    const CommandRun exported = gemmora(arguments);
    EXPECT_EQ(exported.status, 0);
    EXPECT_EQ(exported.out, kHeader + ",9,Odd,Tin,1,2,3\r\n" +
                                "Ear Rings,10,ABCDEFGHIJKLMNOPQRST,Gold,4,5,6\r\n");
    EXPECT_NE(exported.err.find("skipped a trailing piece of 3 bytes"), std::string::npos)
        << exported.err;
  }
}

TEST_F(ImportExport, ExportToAFileReplacesItWholeOrLeavesItAlone) {
  put("stf.dat", records_bytes({kItems[0]}));
  put("items.csv", "old");
  ASSERT_EQ(gemmora({"export", "items.csv"}).status, 0);
  // The old text is gone completely; nothing of it stands before or behind the new rows.
  EXPECT_EQ(text_of("items.csv"), kHeader + "Rings,101,Ring,Gold,3,12,22\r\n");

  // A stock file that cannot be read: the old export stays, and no scratch file is left.
  put("items.csv", "old");
  // Mode 0 keeps other accounts from reading the stock. The run below uses such an account, since
  // the file's owner might be privileged and read it all the same.
  ASSERT_EQ(::chmod(stock_path().c_str(), 0), 0);
  // Lets the other account create files here, so the refusal cannot be put down to a folder closed
  // to it.
  std::filesystem::permissions(shop.path(), std::filesystem::perms::all);
  const CommandRun refused = gemmora({"export", "items.csv"}, CommandOptions::as_nobody());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("cannot lock the stock file: stf.dat-lock: Permission denied"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(text_of("items.csv"), "old");
  // Never over the shop's own files, by whatever name.
  ASSERT_EQ(::chmod(stock_path().c_str(), 0644), 0);
  // The stock file is given by its plain name, with "./" and by its full path, so comparing the
  // argument's text would not be enough. Names such as login.hash are refused although no such
  // file exists in this folder.
  for (const std::string& own :
       {std::string("stf.dat"), std::string("./stf.dat"), std::string("test.dat"),
        std::string("login.hash"), std::string("stf.dat-journal"), std::string("stf.dat-lock"),
        stock_path().string()}) {
    const CommandRun refused_own = gemmora({"export", own});
    EXPECT_EQ(refused_own.status, 1) << own;
    EXPECT_NE(refused_own.err.find("is the shop's own file"), std::string::npos) << own;
  }
  EXPECT_EQ(stock(), records_bytes({kItems[0]}));
  // A destination in a folder that does not exist is reported under the name given on the command
  // line.
  const CommandRun nowhere = gemmora({"export", "no/such/folder/items.csv"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.err.find("cannot write no/such/folder/items.csv"), std::string::npos);
  // Counts what the exports above, successful and refused, have left in the folder; a scratch file
  // from any of them would raise the number.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(shop.path()))
    files += entry.exists();
  EXPECT_EQ(files, 3u) << "stf.dat, its lock and items.csv only";
}

}  // namespace
}  // namespace gemmora::testing
