// check, check --repair, the folder lock every command takes, and the words of --help and the
// manual page.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "commands/commands_test_support.h"
#include "stock/file/stock_lock.h"

namespace gemmora::testing {
namespace {

std::string numbered(int count, int first = 1) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += record_bytes(make_record({first + i, "Ring", "Gold"}));
  return bytes;
}

std::string with_code(int code) {
  return record_bytes(make_record({code, "Ring", "Gold"}));
}

struct CheckCase {
  const char* what;
  std::string stock;
  bool repair;
  int status;
  std::string report;  // standard output, whole
  std::string after;   // the stock file afterwards
};

std::vector<CheckCase> check_cases() {
  const std::string three = numbered(3);
  stock::staff no_category = make_record({7, "Odd", "Tin"});
  no_category.cat = 0;
  stock::staff no_nul = make_record({8, "", "Gold"});
  std::memcpy(no_nul.Material, "ABCDEFGHIJKLMNOPQRST", stock::kTextField);
  const std::string odd = three + record_bytes(no_category) + record_bytes(no_nul);
  // Just below the first reference, just past it, between two entries, and one step past the
  // last (0x0040606B + 15): none of them names a category.
  std::string beside;
  for (const auto& [code, reference] : {std::pair{11, 0x0040601Fu}, std::pair{12, 0x00406021u},
                                        std::pair{13, 0x0040604Cu}, std::pair{14, 0x0040607Au}}) {
    stock::staff r = make_record({code, "Odd"});
    r.cat = reference;
    beside += record_bytes(r);
  }
  // A text's one NUL at each of its 20 places, every other byte not zero: each ends; one of 20
  // bytes without a NUL, between texts that end, does not.
  std::string nul_anywhere;
  for (std::size_t at = 0; at < stock::kTextField; ++at) {
    stock::staff r = make_record({static_cast<int>(at) + 1, "", ""});
    std::memset(r.name, 'N', stock::kTextField);
    std::memset(r.Material, 'M', stock::kTextField);
    r.name[at] = '\0';
    r.Material[stock::kTextField - 1 - at] = '\0';
    nul_anywhere += record_bytes(r);
    if (at == 9) {
      stock::staff endless = r;
      endless.id = 99;
      std::memset(endless.name, 'N', stock::kTextField);
      nul_anywhere += record_bytes(endless);
    }
  }
  std::string twice = numbered(25);
  for (int code = 1; code <= 25; ++code) twice += with_code(code);
  twice += with_code(2);
  std::string twice_report = "stf.dat: 51 records\n";
  for (int code = 1; code <= 20; ++code) {
    twice_report += "stf.dat: code " + std::to_string(code) + " is held by " +
                    (code == 2 ? "3" : "2") + " records\n";
  }
  twice_report += "stf.dat: and 5 more codes held by more than one record\n";
  return {
      {"a sound file", three, false, 0, "stf.dat: 3 records\nstf.dat: nothing found\n", three},
      {"an empty file", "", false, 0, "stf.dat: 0 records\nstf.dat: nothing found\n", ""},
      {"one record", numbered(1), false, 0, "stf.dat: 1 record\nstf.dat: nothing found\n",
       numbered(1)},
      {"a trailing piece", three + "12345", false, 1,
       "stf.dat: 3 records\nstf.dat: a trailing piece of 5 bytes after the last record\n",
       three + "12345"},
      {"a trailing piece, repaired", three + "12345", true, 0,
       "stf.dat: 3 records\nstf.dat: a trailing piece of 5 bytes after the last record\n"
       "stf.dat: cut the trailing piece of 5 bytes\nstf.dat: nothing else found\n",
       three},
      {"a piece only, repaired", "12", true, 0,
       "stf.dat: 0 records\nstf.dat: a trailing piece of 2 bytes after the last record\n"
       "stf.dat: cut the trailing piece of 2 bytes\nstf.dat: nothing else found\n",
       ""},
      {"codes held twice, repair leaves them", twice, true, 1, twice_report, twice},
      {"no category and no NUL", odd, false, 1,
       "stf.dat: 5 records\n"
       "stf.dat: record 4 (code 7): its category reference 0x00000000 names no category\n"
       "stf.dat: record 5 (code 8): Material has no NUL in its 20 bytes\n",
       odd},
      {"references beside the six", beside, false, 1,
       "stf.dat: 4 records\n"
       "stf.dat: record 1 (code 11): its category reference 0x0040601F names no category\n"
       "stf.dat: record 2 (code 12): its category reference 0x00406021 names no category\n"
       "stf.dat: record 3 (code 13): its category reference 0x0040604C names no category\n"
       "stf.dat: record 4 (code 14): its category reference 0x0040607A names no category\n",
       beside},
      {"a NUL at any of the 20 places ends a text", nul_anywhere, false, 1,
       "stf.dat: 21 records\n"
       "stf.dat: record 11 (code 99): Item Name has no NUL in its 20 bytes\n",
       nul_anywhere},
  };
}

class Check : public ShopFolder {};

TEST_F(Check, ReportsWhatIsUnsoundAndRepairsOnlyTheTrailingPiece) {
  for (const CheckCase& c : check_cases()) {
    SCOPED_TRACE(c.what);
    put("stf.dat", c.stock);
    const CommandRun checked = gemmora(c.repair ? std::vector<std::string>{"check", "--repair"}
                                                : std::vector<std::string>{"check"});
    EXPECT_EQ(checked.status, c.status) << checked.err;
    EXPECT_EQ(checked.out, c.report);
    EXPECT_EQ(stock(), c.after);
  }
}

TEST_F(Check, TellsAMissingFileFromOneThatCannotBeRead) {
  const CommandRun missing = gemmora({"check"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, "stf.dat: no stock file, so no records\n");
  EXPECT_FALSE(std::filesystem::exists(stock_path()));

  std::filesystem::create_directory(stock_path());
  for (const char* repair : {"", "--repair"}) {
    std::vector<std::string> arguments{"check"};
    if (*repair != '\0') arguments.emplace_back(repair);
    const CommandRun unreadable = gemmora(arguments);
    EXPECT_EQ(unreadable.status, 2) << repair;
    EXPECT_EQ(unreadable.err, "gemmora: stf.dat cannot be read: Is a directory\n");
  }
  std::filesystem::remove(stock_path());

  // An account that may not write the stock file may not take its lock: it changes nothing.
  put("stf.dat", numbered(2) + "x");
  ASSERT_EQ(::chmod(stock_path().c_str(), 0), 0);
  std::filesystem::permissions(shop.path(), std::filesystem::perms::all);
  for (const char* repair : {"", "--repair"}) {
    std::vector<std::string> arguments{"check"};
    if (*repair != '\0') arguments.emplace_back(repair);
    const CommandRun refused = gemmora(arguments, CommandOptions::as_nobody());
    EXPECT_EQ(refused.status, 1) << repair;
    EXPECT_EQ(refused.err,
              "gemmora: cannot lock the stock file: stf.dat-lock: Permission denied; the lock is "
              "taken only by an account that may write the stock file\n");
  }
  // A tally refused so could not count: status 2, never the 1 of pieces missing.
  put("scans.txt", "1\n");
  const CommandRun tally = gemmora({"tally", "scans.txt"}, CommandOptions::as_nobody());
  EXPECT_EQ(tally.status, 2);
  EXPECT_EQ(tally.out, "");
  EXPECT_NE(tally.err.find("cannot lock the stock file"), std::string::npos) << tally.err;
  ASSERT_EQ(::chmod(stock_path().c_str(), 0644), 0);
  EXPECT_EQ(stock(), numbered(2) + "x");
}

TEST_F(Check, EveryCommandIsRefusedWhileTheStockIsLocked) {
  const std::string before = numbered(2) + "x";
  put("stf.dat", before);
  put("in.csv", kHeader + "Rings,50,Ring,Gold,1,2,3\r\n");
  stock::StockLock held;
  ASSERT_TRUE(stock::StockLock::acquire(stock::system_files(), shop.path(), held).ok());
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"export"},
                                                    {"export", "out.csv"},
                                                    {"import", "in.csv"},
                                                    {"check"},
                                                    {"check", "--repair"}}) {
    const CommandRun refused = gemmora(arguments);
    EXPECT_EQ(refused.status, 2) << arguments[0];
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "gemmora: Gemmora is already running on this stock file.\n");
  }
  EXPECT_EQ(stock(), before);
  EXPECT_FALSE(std::filesystem::exists(shop / "out.csv"));
}

TEST_F(Check, UsageErrorsAreRefusedWithTheUsageLines) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"import"},
                                                    {"import", "a.csv", "b.csv"},
                                                    {"import", "--force", "a"},
                                                    {"export", "a.csv", "b.csv"},
                                                    {"check", "--fix"},
                                                    {"check", "--repair", "x"},
                                                    {"--database"},
                                                    {"--database", ""},
                                                    {"--database=", "check"},
                                                    {"move-in", "a", "b"},
                                                    {"init", "now"}}) {
    const CommandRun refused = gemmora(arguments);
    EXPECT_EQ(refused.status, 2) << arguments.back();
    EXPECT_NE(refused.err.find("gemmora [--database CONNINFO] import [--dry-run] FILE"),
              std::string::npos);
  }
  // The database's own commands without a database, and a password where every account sees it.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"init"},
        {"move-in"},
        {"move-out", "elsewhere"},
        {"--database", "dbname=shop password=secret", "check"},
        {"--database", "service=shop", "--database", "dbname=shop password=secret"},
        {"--database", "service=shop", "--database=dbname=shop password=secret", "check"},
        {"check", "--database", "postgresql://shop:secret@server/shop"},
        {"export", "a.csv", "password=secret"}}) {
    const CommandRun refused = gemmora(arguments);
    EXPECT_EQ(refused.status, 2) << arguments.back();
    EXPECT_EQ(refused.err.find("secret"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(shop.path()));
}

TEST_F(Check, HelpAndTheManualPageNameEveryCommandAndOption) {
  const CommandRun help = gemmora({"--help"});
  ASSERT_EQ(help.status, 0);
  // The page as man shows it: roff's "\-" is a plain hyphen there.
  std::string manual = read_file(GEMMORA_MANUAL);
  for (std::size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.erase(at, 1);
  for (const char* word :
       {"export", "import", "--dry-run", "check", "--repair", "--set-password", "--help",
        "--version", "tags", "--layout", "--codes", "-o", "tally", "--csv"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
    EXPECT_NE(manual.find(word), std::string::npos) << word;
  }
  // What a CSV file to import must hold: a header row first, naming the columns.
  EXPECT_NE(help.out.find("A header row must come"), std::string::npos) << help.out;
  for (const char* column :
       {"Category", "Item Code", "Item Name", "Material", "Quantity", "Weight Range", "Karat"}) {
    EXPECT_NE(help.out.find(column), std::string::npos) << column;
  }
}

TEST(ManualPage, RendersWithoutWarnings) {
  const std::string page = GEMMORA_MANUAL;
  EXPECT_EQ(shell_output("mandoc -T lint -W warning '" + page + "' 2>&1; echo status=$?"),
            "status=0\n");
  EXPECT_EQ(shell_output("groff -ww -z -man '" + page + "' 2>&1; echo status=$?"), "status=0\n");
}

}  // namespace
}  // namespace gemmora::testing
