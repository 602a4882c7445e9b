// The commands beside the screens on a database, beside the same commands on a stock file: check
// reports the same findings, export writes the same CSV, import makes the same records, and a
// shop's stock file moves in and back out byte for byte. A code held twice cannot come about
// through Gemmora: every way in refuses it, and so does the database itself.
#include <gtest/gtest.h>

#include "counters/counters_journey.h"

namespace gemmora::testing {
namespace {

// The file's report in the database's words: the same lines, named after their stock.
std::string as_database_report(std::string report) {
  // Each search resumes where the last replacement began. That ends, because the new text does not
  // contain the text searched for. The colon is part of the match, so the file's name without one
  // is left as it is.
  for (std::size_t at = report.find("stf.dat:"); at != std::string::npos;
       at = report.find("stf.dat:", at)) {
    report.replace(at, 8, "database:");
  }
  return report;
}

// Joins the records with nothing between them, in the order given and with repeats kept: {8, 9, 8}
// gives three records, two of them with code 8.
std::string records_of(const std::vector<int>& codes) {
  std::string bytes;
  for (const int code : codes) bytes += record_bytes(numbered_record(code));
  return bytes;
}

// One stock given to both sides: its bytes are written as stf.dat and also imported into the
// database, so a difference between the reports comes from check and not from the data.
struct CheckCase {
  const char* what;
  std::string stock;
  bool held_twice;  // the database's constraint is dropped first, as only an outsider could
};

std::vector<CheckCase> check_cases() {
  stock::staff no_category = with_foreign_bytes(numbered_record(7));
  no_category.cat = 0x00406021;
  stock::staff no_nul = numbered_record(8);
  // memcpy fills the whole field and adds no NUL of its own. The literal has 20 letters, so a
  // larger kTextField would need a longer one, or the literal's own NUL would end the text.
  std::memcpy(no_nul.name, "ABCDEFGHIJKLMNOPQRST", stock::kTextField);
  std::memcpy(no_nul.Material, "ABCDEFGHIJKLMNOPQRST", stock::kTextField);
  std::vector<int> many_twice;
  // Up, then down again: code 25 is the first to have its second record and code 1 the last, so
  // the order of second records is the reverse of the order of first ones.
  for (int code = 1; code <= 25; ++code) many_twice.push_back(code);
  for (int code = 25; code >= 1; --code) many_twice.push_back(code);
  std::string odd;
  // The same record 22 times gives many findings of one kind, but also one code held 22 times.
  // That is why the case built on it sets held_twice, though it is not about codes.
  for (int n = 0; n < 22; ++n) odd += record_bytes(no_category);
  // In {5, 3, 9, 3, 5, 5} the second 3 is the fourth record and the second 5 the fifth, so 3 has
  // to be told before 5, although 5 comes first in the stock.
  return {
      {"a sound stock", records_of({3, 1, 2}), false},
      {"an empty stock", "", false},
      {"no category, texts without their end",
       records_of({1, 2}) + record_bytes(no_category) + record_bytes(no_nul), false},
      {"more findings than are shown", records_of({1}) + odd + record_bytes(no_nul), true},
      {"codes held twice, told in the order of their second record", records_of({5, 3, 9, 3, 5, 5}),
       true},
      {"more codes held twice than are shown", records_of(many_twice), true},
  };
}

TEST(CommandsOnTheDatabase, CheckReportsWhatItReportsOnTheFile) {
  for (const CheckCase& c : check_cases()) {
    SCOPED_TRACE(c.what);
    TempDir shop;
    write_file(shop / "stf.dat", c.stock);
    // Run without --database, so this check reads the stf.dat just written; its result is the
    // measure for the run on the database.
    const CommandRun on_file = run_command(kProgram, shop.path(), {"check"});

    database::TestDatabase db(database::Holding::a_stock);
    if (c.held_twice) {
      // Has to come before the import below, which the constraint would otherwise refuse. The
      // database belongs to this case alone, so no other case runs without the constraint.
      db.session()->query("ALTER TABLE gemmora.stock DROP CONSTRAINT stock_code_is_unique");
    }
    database::import_records(*db.open(), c.stock);
    // The database run gets an empty folder, so it has no stf.dat to read, and anything it left
    // behind would show in the last check.
    TempDir elsewhere;
    const CommandRun on_database = run_on_database(db, elsewhere.path(), {"check"});
    // Compared with the file's status and not with a fixed number, since the cases include both
    // sound stocks and stocks with findings.
    EXPECT_EQ(on_database.status, on_file.status) << on_database.err;
    EXPECT_EQ(on_database.out, as_database_report(on_file.out));
    EXPECT_EQ(on_database.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  }
}

TEST(CommandsOnTheDatabase, ExportAndImportGiveWhatTheyGiveOnTheFile) {
  std::string stock;
  // The codes run down from 40 to 1, so an export that sorted by code on one side only would show
  // as a difference.
  for (int code = 40; code > 0; --code)
    stock += record_bytes(with_foreign_bytes(numbered_record(code)));
  stock::staff accented = numbered_record(41);
  // Only the four bytes are copied, without the literal's NUL, so what numbered_record put after
  // them in the name stays there.
  std::memcpy(accented.name, "Caf\x82", 4);  // é in code page 437
  stock += record_bytes(accented);

  TempDir shop;
  write_file(shop / "stf.dat", stock);
  const CommandRun from_file = run_command(kProgram, shop.path(), {"export"});
  // ASSERT and not EXPECT, as this output becomes the CSV both imports below read; after a failed
  // export they would tell nothing.
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  database::TestDatabase db(database::Holding::a_stock);
  database::import_records(*db.open(), stock);
  const CommandRun from_database = run_on_database(db, shop.path(), {"export"});
  ASSERT_EQ(from_database.status, 0) << from_database.err;
  EXPECT_EQ(from_database.out, from_file.out);

  // The CSV back into an empty stock of each kind: the same records.
  write_file(shop / "stock.csv", from_file.out);
  TempDir empty_shop;
  // This run stands in empty_shop, so the CSV is named by its path in the other folder. The
  // database run below stands in shop itself and needs only the file's name.
  ASSERT_EQ(
      run_command(kProgram, empty_shop.path(), {"import", (shop / "stock.csv").string()}).status,
      0);
  database::TestDatabase empty_db(database::Holding::a_stock);
  const CommandRun imported = run_on_database(empty_db, shop.path(), {"import", "stock.csv"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "41 items imported\n");
  // The two imports are compared with each other and not with the stock they came from: a CSV
  // carries its seven columns, so record bytes outside them do not come back.
  EXPECT_EQ(database::stock_bytes_by_sql(*empty_db.session()), read_file(empty_shop / "stf.dat"));
}

TEST(CommandsOnTheDatabase, AShopsStockMovesInAndBackOutByteForByte) {
  TempDir shop;
  std::string stock;
  // Neither rising nor falling codes: the byte comparisons below hold only if the records keep
  // their places through the database.
  for (int code : {12, 3, 7, 1}) stock += record_bytes(with_foreign_bytes(numbered_record(code)));
  write_file(shop / "stf.dat", stock);
  CommandOptions password;
  password.input = "pw\n";
  // The password is set before the move, so that the folder has a login.hash to take along. The
  // hash is read here to be compared with the database's and with the one moved out.
  ASSERT_EQ(run_command(kProgram, shop.path(), {"--set-password"}, password).status, 0);
  const std::string hash = read_file(shop / "login.hash");

  database::TestDatabase db(database::Holding::a_stock);
  const CommandRun moved_in = run_on_database(db, shop.path(), {"move-in"});
  ASSERT_EQ(moved_in.status, 0) << moved_in.err;
  EXPECT_EQ(moved_in.out,
            "stf.dat: 4 records\nstf.dat: nothing found\n4 records moved into the database\n"
            "the login password is the one this shop folder had, moved with the stock\n"
            "stf.dat set aside as stf.dat.moved-in: the counters work on the database now\n")
      << "what check found in the file, then what was moved, and where the counters work now";
  auto sql = db.session();
  EXPECT_EQ(database::stock_bytes_by_sql(*sql), stock);
  // The file's hash ends in a newline and the database's value does not, so one is added before
  // comparing.
  EXPECT_EQ(sql->value("SELECT password_hash FROM gemmora.login") + "\n", hash);
  EXPECT_EQ(read_file(shop / "stf.dat.moved-in"), stock) << "set aside byte for byte";
  // A second folder is needed because the first no longer has its stf.dat under that name. With a
  // stock file in place, the refusal can only come from the records the database already holds.
  TempDir another;
  write_file(another / "stf.dat", stock);
  const CommandRun again = run_on_database(db, another.path(), {"move-in"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "gemmora: the database holds a stock already; nothing moved\n");
  EXPECT_EQ(database::stock_bytes_by_sql(*sql), stock) << "nothing was moved twice";
  EXPECT_EQ(read_file(another / "stf.dat"), stock) << "a stock not moved stays in its place";

  TempDir out;
  // Moving out leaves the records in the database: the second move-out further down tells of the
  // same 4.
  const CommandRun moved_out = run_on_database(db, shop.path(), {"move-out", out.path().string()});
  ASSERT_EQ(moved_out.status, 0) << moved_out.err;
  EXPECT_EQ(read_file(out / "stf.dat"), stock);
  EXPECT_EQ(read_file(out / "login.hash"), hash);

  // A folder's name is shown with its control bytes escaped, wherever the command tells it.
  const std::filesystem::path odd = out / "a\x1b[2Jb";
  // The folder's real name holds an ESC byte, here the start of the terminal's clear-screen
  // sequence. The text expected below has a backslash and the letters x1b in its place, so the
  // terminal would show the name and not obey it.
  std::filesystem::create_directory(odd);
  const CommandRun named = run_on_database(db, shop.path(), {"move-out", odd.string()});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, "4 records moved out to " + (out / "a\\x1b[2Jb").string() +
                           "/stf.dat\nthe login password is the one the shop's database had, "
                           "moved with the stock\n");
}

// Every way a code held twice could come into the database, and each one's refusal.
struct TwiceCase {
  const char* what;
  std::vector<std::string> arguments;
  std::string folder_stock;  // the shop folder's stf.dat, when it has one
  std::string csv;
  // Searched for in output and error text joined, so a case need not say which of the two carries
  // it.
  std::string told;  // in what the command says
};

TEST(CommandsOnTheDatabase, NoWayThroughGemmoraMakesACodeHeldTwice) {
  const std::string held = records_of({4, 5});
  const TwiceCase cases[] = {
      {"an import of a code the stock holds",
       {"import", "new.csv"},
       "",
       "Category,Item Code,Item Name,Material,Quantity,Weight Range,Karat\r\n"
       "Rings,6,Band,Gold,1,1,1\r\nRings,5,Band,Gold,1,1,1\r\n",
       "new.csv:3: Item Code: 5 is already in the stock"},
      {"an import holding one code twice",
       {"import", "new.csv"},
       "",
       "Category,Item Code,Item Name,Material,Quantity,Weight Range,Karat\r\n"
       "Rings,6,Band,Gold,1,1,1\r\nRings,6,Hoop,Gold,1,1,1\r\n",
       "new.csv:3: Item Code: 6 is already on line 2"},
      {"a move-in of a stock file holding a code twice",
       {"move-in"},
       records_of({8, 9, 8}),
       "",
       "stf.dat: code 8 is held by 2 records"},
  };
  for (const TwiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    database::TestDatabase db(database::Holding::a_stock);
    const bool moving = c.arguments[0] == "move-in";
    // A move-in needs an empty database: with records in it, the command would be refused for
    // those and not for the code held twice.
    if (!moving) database::import_records(*db.open(), held);
    TempDir shop;
    if (!c.folder_stock.empty()) write_file(shop / "stf.dat", c.folder_stock);
    if (!c.csv.empty()) write_file(shop / "new.csv", c.csv);
    const CommandRun refused = run_on_database(db, shop.path(), c.arguments);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE((refused.out + refused.err).find(c.told), std::string::npos)
        << refused.out << refused.err;
    // The stock must be as it was before the command: empty for a move-in, codes 4 and 5 for an
    // import, without the good code 6.
    EXPECT_EQ(database::stock_bytes_by_sql(*db.session()), moving ? "" : held);
  }
  // Nor the database itself, whoever writes to it.
  database::TestDatabase db(database::Holding::a_stock);
  database::import_records(*db.open(), held);
  // Written past the program by plain SQL. The record's bytes carry code 5, which the stock holds,
  // and 23505 is PostgreSQL's code for a broken unique constraint.
  EXPECT_EQ(db.session()->failure("INSERT INTO gemmora.stock (record, name, material)"
                                  " VALUES ($1::bytea, 'Item5', 'Silver')",
                                  {database::hex_bytea(record_bytes(numbered_record(5)))}),
            "23505");
}

// Which database a run works on, and what a start says of one it cannot work on.
TEST(CommandsOnTheDatabase, TheDatabaseIsNamedByTheOptionOrTheEnvironmentAndTheStartSaysWhyNot) {
  database::TestDatabase with_stock(database::Holding::a_stock);
  database::import_records(*with_stock.open(), records_of({1, 2}));
  database::TestDatabase without_stock;
  // Same server, but a database name that is not there, so the connection itself fails and not the
  // search for a stock.
  const std::string missing = with_stock.conninfo("dbname=gemmora_no_such_database");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string environment;  // GEMMORA_DATABASE, when set
    int status;
    std::string out;
    std::string err;
  };
  // In the second case the two ways name different databases: if the environment won, the run
  // would end with status 1 and the message about no stock, not with 2 records.
  const Case cases[] = {
      {"GEMMORA_DATABASE",
       {"check"},
       with_stock.conninfo(),
       0,
       "database: 2 records\ndatabase: nothing found\n",
       ""},
      {"--database before GEMMORA_DATABASE",
       {"--database", with_stock.conninfo(), "check"},
       without_stock.conninfo(),
       0,
       "database: 2 records\ndatabase: nothing found\n",
       ""},
      {"a database without the stock",
       {"--database", without_stock.conninfo(), "check"},
       "",
       1,
       "",
       "gemmora: this database holds no Gemmora stock: run gemmora --database ... init\n"},
      {"a database that does not exist",
       {"--database", missing, "check"},
       "",
       1,
       "",
       "gemmora: cannot use the stock's database: the database named does not exist on the "
       "server (connection to server on socket \"" +
           database::shared_server_socket() +
           "/.s.PGSQL.5432\" failed: FATAL:  database \"gemmora_no_such_database\" does not "
           "exist)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir shop;
    CommandOptions options;
    // An empty string here means that the variable is not set at all, not that it is set to
    // nothing.
    if (!c.environment.empty()) options.environment = {"GEMMORA_DATABASE=" + c.environment};
    // Called directly and not through run_on_database, which puts --database before the arguments
    // and so would hide what the environment does.
    const CommandRun run = run_command(kProgram, shop.path(), c.arguments, options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(std::filesystem::is_empty(shop.path())) << "the shop folder is not touched";
  }
}

}  // namespace
}  // namespace gemmora::testing
