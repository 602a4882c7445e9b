// gemmora tally on a stock file and on a database, each case run on both with the same scans:
// the same report, the same status, and the stock unchanged. On the database the tally counts
// one snapshot, whatever another counter does meanwhile. Beside it, tags on the database give
// the tags they give on the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "counters/counters_journey.h"
#include "support/pdf_reading.h"

namespace gemmora::testing {
namespace {

const std::vector<Item> kStock = {
    {101, "Ring", "Gold", 2, 4, 22, 1},
    {102, "Caf\x82", "Silver", 1, 12, 18, 2},  // é in code page 437
    {103, "Chain", "Gold", 1, 20, 22, 5},
};

struct TallyCase {
  const char* what;
  std::string scans;
  int status;
  std::string out;
  std::string err = "";
  std::vector<std::string> options = {};
};

const std::string kAllThere =
    "Counted 4 scans against 4 pieces of 3 items: every piece accounted for\n";

std::vector<TallyCase> tally_cases() {
  return {
      {"all present", "101\n103\n101\n102\n", 0, kAllThere},
      {"one missing of a Quantity 2", "101\n102\n103\n", 1,
       "Missing: 1 piece of 1 item\n"
       "  101 Ring, Gold: 1 missing, 1 of 2 scanned\n"
       "Counted 3 scans against 4 pieces of 3 items: 3 found, 1 missing, 0 extra, 0 not in the "
       "stock\n"},
      {"an extra scan", "101\n102\n102\n101\n103\n", 1,
       "Extra: 1 piece of 1 item\n"
       "  102 Café, Silver: 1 extra, 2 scanned of 1\n"
       "Counted 5 scans against 4 pieces of 3 items: 4 found, 0 missing, 1 extra, 0 not in the "
       "stock\n"},
      {"an unknown code", "101\n555\n102\n101\n103\n555\n-7\n", 1,
       "Not in the stock: 3 scans of 2 codes\n"
       "  555: scanned 2 times\n"
       "  -7: scanned once\n"
       "Counted 7 scans against 4 pieces of 3 items: 4 found, 0 missing, 0 extra, 3 not in the "
       "stock\n"},
      {"lines that are no code", "101\n1o1\n101\n  102  \n\n103\n99999999999\n", 1,
       "Counted 4 scans against 4 pieces of 3 items: 4 found, 0 missing, 0 extra, 0 not in the "
       "stock, 2 lines not a code\n",
       "scans.txt:2: not an item code: '1o1'\nscans.txt:7: not an item code: '99999999999'\n"},
      {"Windows line ends, and none after the last", "101\r\n0103\r\n101\r\n\r\n102", 0, kAllThere},
      {"an empty scan file", "", 1,
       "Missing: 4 pieces of 3 items\n"
       "  101 Ring, Gold: 2 missing, 0 of 2 scanned\n"
       "  102 Café, Silver: 1 missing, 0 of 1 scanned\n"
       "  103 Chain, Gold: 1 missing, 0 of 1 scanned\n"
       "Counted 0 scans against 4 pieces of 3 items: 0 found, 4 missing, 0 extra, 0 not in the "
       "stock\n"},
      {"as CSV",
       "103\n103\n555\n101\n",
       1,
       "Finding,Item Code,Item Name,Material,Quantity,Scanned,Missing,Extra\r\n"
       "missing,101,Ring,Gold,2,1,1,0\r\n"
       "missing,102,Café,Silver,1,0,1,0\r\n"
       "extra,103,Chain,Gold,1,2,0,1\r\n"
       "not in the stock,555,,,0,1,0,1\r\n"
       "total,,,,4,4,2,2\r\n",
       "",
       {"--csv"}},
  };
}

// Runs the tally of `scans` in a folder of its own, on the file or on the database.
CommandRun tally_on_file(const std::string& stock, const std::string& scans,
                         const std::vector<std::string>& options) {
  TempDir shop;
  write_file(shop / "stf.dat", stock);
  write_file(shop / "scans.txt", scans);
  std::vector<std::string> arguments = {"tally"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back("scans.txt");
  CommandRun run = run_command(kProgram, shop.path(), arguments);
  EXPECT_EQ(read_file(shop / "stf.dat"), stock) << "the tally changed the stock file";
  return run;
}

CommandRun tally_on_database(const database::TestDatabase& db, const std::string& scans,
                             const std::vector<std::string>& options) {
  TempDir folder;
  write_file(folder / "scans.txt", scans);
  std::vector<std::string> arguments = {"tally"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back("scans.txt");
  return run_on_database(db, folder.path(), arguments);
}

TEST(Tally, EachCaseGivesTheSameReportOnTheFileAndOnTheDatabase) {
  const std::string stock = records_bytes(kStock);
  database::TestDatabase db(database::Holding::a_stock);
  database::import_records(*db.open(), stock);
  for (const TallyCase& c : tally_cases()) {
    SCOPED_TRACE(c.what);
    const CommandRun on_file = tally_on_file(stock, c.scans, c.options);
    EXPECT_EQ(on_file.status, c.status);
    EXPECT_EQ(on_file.out, c.out);
    EXPECT_EQ(on_file.err, c.err);
    const CommandRun on_database = tally_on_database(db, c.scans, c.options);
    EXPECT_EQ(on_database.status, c.status);
    EXPECT_EQ(on_database.out, c.out);
    EXPECT_EQ(on_database.err, c.err);
  }
  EXPECT_EQ(database::stock_bytes_by_sql(*db.session()), stock) << "the tally changed the stock";
}

// What a spreadsheet reads of the CSV: python3's csv module, as UTF-8.
TEST(Tally, TheCsvReadsAsASpreadsheetReadsIt) {
  TempDir shop;
  write_stock(shop / "stf.dat", {{5, "Hoop,\"Big\"", "Gold", 2, 1, 1, 1}, {6, "Stud", "Gold", 1}});
  write_file(shop / "scans.txt", "6\n6\n");
  const CommandRun run = run_command(kProgram, shop.path(), {"tally", "--csv", "scans.txt"});
  ASSERT_EQ(run.status, 1) << run.err;
  write_file(shop / "tally.csv", run.out);
  EXPECT_EQ(shell("cd " + quoted(shop.path().string()) +
                  " && python3 -c \"import csv\n"
                  "for r in csv.reader(open('tally.csv', newline='', encoding='utf-8')):"
                  " print('|'.join(r))\""),
            "Finding|Item Code|Item Name|Material|Quantity|Scanned|Missing|Extra\n"
            "missing|5|Hoop,\"Big\"|Gold|2|0|2|0\n"
            "extra|6|Stud|Gold|1|2|0|1\n"
            "total||||3|2|2|1\n");
}

// A stock of 1,000,000 records, each of Quantity 1, against 1,000,000 scans: every code but one,
// in another order, and one code the stock does not hold.
TEST(Tally, AMillionScansAgainstAMillionRecordsOnBothEngines) {
  constexpr std::int32_t kRecords = 1'000'000;
  std::string stock;
  stock.reserve(static_cast<std::size_t>(kRecords) * stock::kRecordSize);
  for (std::int32_t code = 1; code <= kRecords; ++code) {
    stock::staff record = numbered_record(code);
    record.Quantity = 1;
    stock += record_bytes(record);
  }
  std::string scans;
  for (std::int32_t code = kRecords; code >= 1; --code) {
    if (code != 500'000) scans += std::to_string(code) + "\n";
  }
  scans += "1000001\n";
  const std::string expected =
      "Missing: 1 piece of 1 item\n"
      "  500000 Item500000, Gold: 1 missing, 0 of 1 scanned\n"
      "Not in the stock: 1 scan of 1 code\n"
      "  1000001: scanned once\n"
      "Counted 1000000 scans against 1000000 pieces of 1000000 items: 999999 found, 1 missing, 0 "
      "extra, 1 not in the stock\n";
  const CommandRun on_file = tally_on_file(stock, scans, {});
  EXPECT_EQ(on_file.status, 1) << on_file.err;
  EXPECT_EQ(on_file.out, expected);
  database::TestDatabase db(database::Holding::a_stock);
  database::import_records(*db.open(), stock);
  const CommandRun on_database = tally_on_database(db, scans, {});
  EXPECT_EQ(on_database.status, 1) << on_database.err;
  EXPECT_EQ(on_database.out, expected);
}

// Whether a process working in `folder` waits reading a pipe: the tally, its view of the stock
// taken, waiting for its scans. Nothing is decided by this timing; it only tells when the order
// the test forces is in place.
bool waits_for_scans(const std::filesystem::path& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
      std::error_code ignored;
      if (std::filesystem::read_symlink(process.path() / "cwd", ignored) != folder) continue;
      if (read_file(process.path() / "wchan").ends_with("pipe_read")) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The tally reads its scans from a FIFO, so that it waits with its view of the stock taken while
// another counter removes an item through its screens and an import adds one: the tally counts
// the stock as it stood when it began, and changes nothing of what the other did.
TEST(Tally, OnTheDatabaseItCountsOneSnapshotWhileAnotherCounterRemovesAndAdds) {
  database::TestDatabase db(database::Holding::a_stock);
  database::import_records(*db.open(), records_bytes(kStock));
  TempDir folder;
  ASSERT_EQ(run_on_database(db, folder.path(), {"--set-password"}, "pw\n").status, 0);
  // The other counter's terminal first: its tmux server would keep open whatever descriptors
  // the test holds when it starts (the FIFO's writer among them).
  Counter other(db, "counter_b");
  other.log_in("pw");
  const std::filesystem::path fifo = folder / "scans.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto tally = std::async(std::launch::async, [&] {
    return run_on_database(db, folder.path(), {"tally", "scans.fifo"});
  });
  std::ofstream scanner(fifo);  // waits for the tally to open it
  ASSERT_TRUE(waits_for_scans(folder.path()));

  other.pane.type("2");
  other.answer({{"Enter the Item Code to  delete:", 10, 5, "103"}});
  other.expect("Do you want to delete it?(Y/N):", 10, 9);
  other.pane.type("y");
  other.expect("The record is sucessfully deleted", 10, 10);
  write_file(folder / "new.csv", csv_of({make_record({104, "Bangle", "Gold", 1, 9, 22, 3})}));
  ASSERT_EQ(run_on_database(db, folder.path(), {"import", "new.csv"}).status, 0);
  const std::string after_the_others = database::stock_bytes_by_sql(*db.session());

  scanner << "101\n101\n102\n103\n104\n";
  scanner.close();
  const CommandRun counted = tally.get();
  EXPECT_EQ(counted.status, 1) << counted.err;
  EXPECT_EQ(counted.out,
            "Not in the stock: 1 scan of 1 code\n"
            "  104: scanned once\n"
            "Counted 5 scans against 4 pieces of 3 items: 4 found, 0 missing, 0 extra, 1 not in "
            "the stock\n");
  EXPECT_EQ(database::stock_bytes_by_sql(*db.session()), after_the_others);
}

// The same stock's tags from the file and from the database: the same codes scan back from
// the same places, and the same texts stand on them.
TEST(Tags, OnTheDatabaseTheyAreTheTagsOfTheFile) {
  const std::string stock = records_bytes(kStock);
  TempDir shop;
  write_file(shop / "stf.dat", stock);
  ASSERT_EQ(run_command(kProgram, shop.path(), {"tags", "-o", "file.pdf"}).status, 0);
  database::TestDatabase db(database::Holding::a_stock);
  database::import_records(*db.open(), stock);
  TempDir elsewhere;
  const CommandRun made = run_on_database(db, elsewhere.path(), {"tags", "-o", "db.pdf"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "4 tags on 1 page: db.pdf\n");
  const commands::TagLayout& sheet = commands::kTagLayouts[0];
  EXPECT_EQ(codes_on_tags(elsewhere / "db.pdf", sheet, 300),
            (std::vector<std::string>{"101", "101", "102", "103"}));
  EXPECT_EQ(codes_on_tags(elsewhere / "db.pdf", sheet, 300),
            codes_on_tags(shop / "file.pdf", sheet, 300));
  EXPECT_EQ(pdf_text(elsewhere / "db.pdf"), pdf_text(shop / "file.pdf"));
  const CommandRun named = run_on_database(db, elsewhere.path(), {"tags", "7", "-o", "db.pdf"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err,
            "gemmora: code 7 is not in the stock\n"
            "gemmora: 1 code named not in the stock; nothing written\n");
}

}  // namespace
}  // namespace gemmora::testing
