// What the commands tell of the database's own states, through the built program: a commit whose
// answer never comes, a server that takes no changes, rows that are not whole records or whose
// columns are not their record's, and a shop folder whose stock was moved into the database.
// Each is told as what it is, and the database holds what the command says it does.
#include <gtest/gtest.h>

#include <thread>

#include "counters/counters_journey.h"

namespace gemmora::testing {
namespace {

using namespace std::chrono_literals;

std::string records_of(const std::vector<stock::staff>& records) {
  std::string bytes;
  for (const stock::staff& r : records) bytes += record_bytes(r);
  return bytes;
}

CommandOptions typing(std::string input) {
  CommandOptions options;
  options.input = std::move(input);
  return options;
}

bool says(const CommandRun& run, std::string_view words) {
  return (run.out + run.err).find(words) != std::string::npos;
}

// A server that waits for a standby that is not there holds every commit's answer; the counter
// here waits one second for a statement and two more for an answer.
class AnswerNeverComes : public ::testing::Test {
 protected:
  database::PrivateServer server;
  database::TestDatabase db{database::Holding::a_stock, server.socket()};
  TempDir shop;

  void set_standby_names(const char* names) {
    auto admin = db.session();
    admin->query(std::string("ALTER SYSTEM SET synchronous_standby_names = '") + names + "'");
    admin->query("SELECT pg_reload_conf()");
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (db.session()->value("SHOW synchronous_standby_names") != names) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up);
      std::this_thread::sleep_for(5ms);
    }
  }
  CommandRun run(const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {
        "--database", db.conninfo("application_name=held options='-c statement_timeout=1000'")};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return run_command(kProgram, shop.path(), line);
  }
};

struct HeldChange {
  const char* what;
  std::vector<std::string> arguments;
  int records;  // what the stock holds once the commit went through
};

TEST_F(AnswerNeverComes, AnImportOrAMoveInIsToldAsNotKnownWithAStatusOfItsOwn) {
  std::vector<stock::staff> rows;
  for (int code = 1; code <= 19; ++code) rows.push_back(numbered_record(code));
  write_file(shop / "new.csv", csv_of({numbered_record(100)}));
  write_file(shop / "stf.dat", records_of(rows));
  const HeldChange changes[] = {
      {"an import", {"import", "new.csv"}, 1},
      {"a move-in", {"move-in"}, 19},
  };
  for (const HeldChange& c : changes) {
    SCOPED_TRACE(c.what);
    db.session()->query("TRUNCATE gemmora.stock");
    ASSERT_NO_FATAL_FAILURE(set_standby_names("nobody"));
    const CommandRun held = run(c.arguments);
    EXPECT_EQ(held.status, 3) << held.err;
    EXPECT_TRUE(says(held, "whether the change was saved is not known")) << held.err;
    EXPECT_EQ(held.err.find("nothing"), std::string::npos) << held.err;
    ASSERT_NO_FATAL_FAILURE(set_standby_names(""));
    // The commit went through: what was said to be unknown is in the stock.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (db.session()->value("SELECT count(*) FROM gemmora.stock") != std::to_string(c.records)) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up);
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(shop / "stf.dat")) << "not set aside on an unknown outcome";
}

// A database set read-only takes no change from any command, and each says so.
TEST(ReadOnlyDatabase, TakesNoChangeAndEachCommandSaysSo) {
  database::TestDatabase db(database::Holding::a_stock);
  TempDir shop;
  ASSERT_EQ(run_on_database(db, shop.path(), {"--set-password"}, "pw\n").status, 0);
  auto sql = db.session();
  const std::string hash = sql->value("SELECT password_hash FROM gemmora.login");
  sql->query("ALTER DATABASE " + db.name() + " SET default_transaction_read_only = on");
  write_file(shop / "new.csv", csv_of({numbered_record(7)}));
  struct Change {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
  };
  const Change changes[] = {
      {"an import", {"import", "new.csv"}, ""},
      {"a password change", {"--set-password"}, "pw\nnew\n"},
      {"init", {"init"}, ""},
  };
  TempDir moving;
  write_file(moving / "stf.dat", records_of({numbered_record(8)}));
  for (const Change& c : changes) {
    const CommandRun refused = run_on_database(db, shop.path(), c.arguments, c.input);
    EXPECT_EQ(refused.status, 1) << c.what << ": " << refused.out << refused.err;
    EXPECT_TRUE(says(refused, "the database is read-only now")) << c.what << ": " << refused.err;
  }
  const CommandRun moved = run_on_database(db, moving.path(), {"move-in"});
  EXPECT_EQ(moved.status, 1) << moved.out << moved.err;
  EXPECT_TRUE(says(moved, "the database is read-only now")) << moved.err;
  EXPECT_EQ(sql->value("SELECT count(*) FROM gemmora.stock"), "0");
  EXPECT_EQ(sql->value("SELECT password_hash FROM gemmora.login"), hash);
  EXPECT_TRUE(std::filesystem::exists(moving / "stf.dat"));
}

// A standby streams the primary's stock and takes no change: the program works on it as on a
// server set read-only, and says so.
TEST(Standby, TakesNoChangeAndSaysItIsReadOnly) {
  database::PrivateServer primary;
  database::TestDatabase db(database::Holding::a_stock, primary.socket());
  database::import_records(*db.open(), records_of({numbered_record(1)}));
  const database::PrivateServer standby(database::PrivateServer::StandbyOf{primary});
  TempDir shop;
  write_file(shop / "new.csv", csv_of({numbered_record(7)}));
  const std::string on_standby =
      "host=" + standby.socket() + " dbname=" + db.name() + " user=gemmora_test";
  const CommandRun checked =
      run_command(kProgram, shop.path(), {"--database", on_standby, "check"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, "database: 1 record\ndatabase: nothing found\n");
  const CommandRun imported =
      run_command(kProgram, shop.path(), {"--database", on_standby, "import", "new.csv"});
  EXPECT_EQ(imported.status, 1) << imported.out << imported.err;
  EXPECT_TRUE(says(imported, "the database is read-only now")) << imported.err;
  EXPECT_EQ(db.session()->value("SELECT count(*) FROM gemmora.stock"), "1");
}

// Rows the owner's own SQL left damaged, once the constraints that keep every row whole and
// consistent were dropped: check reports each, and export names the first it meets.
TEST(DamagedRows, CheckReportsEachAndExportNamesTheRow) {
  database::TestDatabase db(database::Holding::a_stock);
  database::import_records(
      *db.open(), records_of({numbered_record(201), numbered_record(202), numbered_record(203),
                              numbered_record(204), numbered_record(205)}));
  auto sql = db.session();
  sql->query("ALTER TABLE gemmora.stock DROP CONSTRAINT record_is_108_bytes");
  sql->query("ALTER TABLE gemmora.stock DROP CONSTRAINT texts_are_the_records");
  const auto insert = [&](const std::string& record, const stock::staff& of) {
    sql->query("INSERT INTO gemmora.stock (record, name, material) VALUES ($1::bytea, $2, $3)",
               {database::hex_bytea(record), std::string(stock::field_text(of.name)),
                std::string(stock::field_text(of.Material))});
  };
  insert(record_bytes(numbered_record(206)).substr(0, 107), numbered_record(206));
  insert(record_bytes(numbered_record(207)) + "x", numbered_record(207));
  sql->query("UPDATE gemmora.stock SET name = 'Renamed' WHERE code = 203");

  TempDir shop;
  const CommandRun checked = run_on_database(db, shop.path(), {"check"});
  EXPECT_EQ(checked.status, 1) << checked.err;
  EXPECT_EQ(checked.out,
            "database: 7 records\n"
            "database: record 3 (code 203): its readable columns are not what its record's bytes "
            "hold\n"
            "database: record 6 (code 206): its record is 107 bytes, not a whole record\n"
            "database: record 7 (code 207): its record is 109 bytes, not a whole record\n");
  const CommandRun exported = run_on_database(db, shop.path(), {"export", "out.csv"});
  EXPECT_EQ(exported.status, 1);
  EXPECT_TRUE(says(exported, "record 6 is damaged: run check")) << exported.err;
  EXPECT_FALSE(std::filesystem::exists(shop / "out.csv"));
}

// After a move-in the folder's stock is set aside: a counter started there without the database
// is refused with where the stock is now, and the move back still works.
TEST(MovedIn, TheFolderLeftBehindIsRefusedUntilTheStockMovesBack) {
  database::TestDatabase db(database::Holding::a_stock);
  TempDir shop;
  const std::string stock = records_of({numbered_record(1), numbered_record(2)});
  write_file(shop / "stf.dat", stock);
  ASSERT_EQ(run_command(kProgram, shop.path(), {"--set-password"}, typing("mine\n")).status, 0);
  ASSERT_EQ(run_on_database(db, shop.path(), {"--set-password"}, "theirs\n").status, 0);
  const CommandRun moved = run_on_database(db, shop.path(), {"move-in"});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_TRUE(says(moved,
                   "the login password is the one the shop's database had already; this "
                   "shop folder's stays"))
      << moved.out;
  EXPECT_FALSE(std::filesystem::exists(shop / "stf.dat"));

  for (const std::vector<std::string>& on_file : std::vector<std::vector<std::string>>{
           {"export"}, {"check"}, {"import", "new.csv"}, {"--set-password"}}) {
    const CommandRun refused = run_command(kProgram, shop.path(), on_file, typing("mine\n"));
    EXPECT_EQ(refused.status, 1) << on_file[0];
    EXPECT_TRUE(says(refused, "stf.dat was moved into the shop's database")) << refused.err;
    EXPECT_TRUE(says(refused, "move-out")) << refused.err;
  }
  EXPECT_FALSE(std::filesystem::exists(shop / "stf.dat")) << "no stock file made on the side";

  const CommandRun back = run_on_database(db, shop.path(), {"move-out"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(read_file(shop / "stf.dat"), stock);
  EXPECT_EQ(run_command(kProgram, shop.path(), {"check"}).status, 0);
}

}  // namespace
}  // namespace gemmora::testing
