// A server that goes away under the program: stopped at once (pg_ctl stop -m immediate) in the
// middle of each kind of write, which waits on a lock another session holds. The screen, or the
// command, says so within a bounded time and goes on as after a failed file operation; after a
// restart the database holds what it held before, and the same program works on. A program
// started while the server is down says so and ends before the login screen.
#include <gtest/gtest.h>

#include <functional>

#include "counters/counters_journey.h"

namespace gemmora::testing {
namespace {

using namespace std::chrono_literals;

// Well within the connection's time-outs: a lost connection is seen at once.
constexpr auto kBound = 10s;
// The narrowest window the screens are made for: a failure text must be whole in it.
constexpr int kNarrowest = 86;

class ServerGoneUnderTheProgram : public ::testing::Test {
 protected:
  database::PrivateServer server;
  database::TestDatabase db{database::Holding::a_stock, server.socket()};
  TempDir shell_folder;

  void SetUp() override {
    ASSERT_EQ(run_on_database(db, shell_folder.path(), {"--set-password"}, "pw\n").status, 0);
    database::import_records(*db.open(), numbered_records_bytes(5));
    std::vector<stock::staff> rows;
    for (int code = 100; code < 2100; ++code) rows.push_back(numbered_record(code));
    write_file(shell_folder / "items.csv", csv_of(rows));
  }
  // The stock and the login hash, read with plain SQL.
  std::string state() {
    auto sql = db.session();
    return database::stock_bytes_by_sql(*sql) + "|" +
           sql->value("SELECT password_hash FROM gemmora.login");
  }
};

// One kind of write, held by another session's lock while the server is stopped.
struct HeldWrite {
  const char* name;
  std::string hold;     // the other session's statement, in its open transaction
  bool at_the_screens;  // logged in first; otherwise a command at the shell
  std::function<void(Counter&, const std::filesystem::path& csv)> start;
  std::string failure;  // what the counter is told, all of the row from its column on
  int column;           // where; -1: on a line of the shell's
  int row;
  std::function<void(Counter&)> go_on;  // the keys after the failure, to the screen that follows
};

void PrintTo(const HeldWrite& write, std::ostream* out) {
  *out << write.name;
}

std::string inserted_elsewhere(int code) {
  return "INSERT INTO gemmora.stock (record, name, material) VALUES ('" +
         database::hex_bytea(record_bytes(make_record({code, "Theirs"}))) +
         "'::bytea, 'Theirs', 'Gold')";
}

const std::string kLockThree = "SELECT 1 FROM gemmora.stock WHERE code = 3 FOR UPDATE";

const HeldWrite kWrites[] = {
    {"Add", inserted_elsewhere(9), true,
     [](Counter& c, const auto&) {
       c.pane.type("1");
       c.answer(add_form("1", "9", "Anklet", "Gold", "1", "2", "22"));
     },
     "The record could not be saved: the database server went away", 21, 14,
     [](Counter& c) {
       c.pane.type("x");
       c.back_at_the_menu();
     }},
    {"Edit", kLockThree, true,
     [](Counter& c, const auto&) {
       c.pane.type("5");
       c.answer(edit_form("3", "Bangle", "Silver", "5", "7", "18"));
     },
     "The record could not be modified: the database server went away", 15, 14,
     [](Counter& c) {
       c.expect("Modify another Record?(Y/N)", 15, 16);
       c.pane.type("n");
       c.expect("Press ENTER to return to main menu", 15, 20);
       c.press_enter();
       c.back_at_the_menu();
     }},
    {"Removal", kLockThree, true,
     [](Counter& c, const auto&) {
       c.pane.type("2");
       c.answer({{"Enter the Item Code to  delete:", 10, 5, "3"}});
       c.expect("Do you want to delete it?(Y/N):", 10, 9);
       c.pane.type("y");
     },
     "The record could not be deleted: the database server went away", 10, 10,
     [](Counter& c) {
       c.expect("Delete another record?(Y/N)", 8, 12);
       c.pane.type("n");
       c.back_at_the_menu();
     }},
    {"Import", inserted_elsewhere(2099), false,
     [](Counter& c, const auto& csv) { c.pane.line(c.program("import " + quoted(csv.string()))); },
     "cannot write the database's stock: the connection to the database server was lost", -1, 0,
     [](Counter& c) {
       c.pane.line("echo status=$?");
       EXPECT_TRUE(c.pane.wait_for_text("status=1")) << c.pane.dump();
     }},
    {"Password", "SELECT 1 FROM gemmora.login FOR UPDATE", false,
     [](Counter& c, const auto&) {
       c.pane.line(c.program("--set-password"));
       for (const char* prompt :
            {"Current password:", "New password (1 to 9 characters):", "Type it again:"}) {
         ASSERT_TRUE(c.pane.wait_for_text(prompt)) << c.pane.dump();
         c.pane.line(prompt[0] == 'C' ? "pw" : "new");
       }
     },
     "The login password could not be saved: the connection to the database server was lost", -1, 0,
     [](Counter& c) {
       c.pane.line("echo status=$?");
       EXPECT_TRUE(c.pane.wait_for_text("status=1")) << c.pane.dump();
     }},
};

class ProgramStoppedDuringAWrite : public ServerGoneUnderTheProgram,
                                   public ::testing::WithParamInterface<HeldWrite> {};

INSTANTIATE_TEST_SUITE_P(Kinds, ProgramStoppedDuringAWrite, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ProgramStoppedDuringAWrite, TheCounterIsToldAndGoesOnAndTheDatabaseHoldsTheOldState) {
  const HeldWrite& write = GetParam();
  const std::string before = state();
  Counter counter(db, "counter", write.at_the_screens ? kNarrowest : 120);
  if (write.at_the_screens) counter.log_in("pw");
  auto other = db.session();
  auto observer = db.session();
  other->query("BEGIN");
  other->query(write.hold);
  write.start(counter, shell_folder / "items.csv");
  ASSERT_TRUE(database::wait_until_waiting(*observer, "counter", "Lock")) << counter.pane.dump();
  observer.reset();

  const auto stopped = std::chrono::steady_clock::now();
  server.stop("immediate");
  if (write.column < 0) {
    EXPECT_TRUE(counter.pane.wait_for_text(write.failure, kBound)) << counter.pane.dump();
  } else {
    counter.expect(write.failure, write.column, write.row, kBound);
    EXPECT_EQ(counter.pane.row(write.row), std::string(write.column, ' ') + write.failure)
        << "the whole text in the window\n"
        << counter.pane.dump();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, kBound);
  write.go_on(counter);

  other.reset();
  server.start();
  EXPECT_EQ(state(), before);
  if (!write.at_the_screens) return;
  counter.pane.type("4");  // the same program, on a new connection
  counter.expect("Press ENTER to return to main menu", 15, 20);
  for (int code = 1; code <= 5; ++code) {
    EXPECT_EQ(counter.pane.at(16, code + 3, 2), std::to_string(code) + " ") << counter.pane.dump();
  }
  EXPECT_EQ(counter.pane.row(9), "") << counter.pane.dump();
}

// While the server is down, the screens say so where they tell a failure, and go on.
TEST_F(ServerGoneUnderTheProgram, WhileTheServerIsDownEachScreenSaysSoAndGoesOn) {
  Counter counter(db, "counter", kNarrowest);
  counter.log_in("pw");
  server.stop("immediate");
  const std::string unread = "The stock could not be read: cannot reach the database server";
  counter.pane.type("4");
  counter.expect(unread, 3, 4, kBound);
  EXPECT_EQ(counter.pane.row(4), "   " + unread) << counter.pane.dump();
  counter.expect("Press ENTER to return to main menu", 15, 20);
  counter.press_enter();
  counter.back_at_the_menu();
  counter.pane.type("3");
  counter.expect("2. Search By Name", 20, 14);
  counter.pane.type("1");
  counter.answer({{"Enter the Item Code:", 20, 5, "3"}});
  counter.expect(unread, 20, 7, kBound);
  EXPECT_EQ(counter.pane.row(7), std::string(20, ' ') + unread) << counter.pane.dump();
  counter.expect("Try another search?(Y/N)", 20, 17);
  counter.pane.type("n");
  counter.back_at_the_menu();
  // The add screen meets it before its form, as it meets a stock file it cannot open.
  counter.pane.type("1");
  counter.answer({{"Enter your choice:", 20, 21, "1"}});
  const std::string unsaved = "The record could not be saved: cannot reach the database server";
  counter.expect(unsaved, 21, 13, kBound);
  EXPECT_EQ(counter.pane.row(13), std::string(21, ' ') + unsaved) << counter.pane.dump();
  EXPECT_EQ(counter.pane.row(6), "") << "no code is asked for\n" << counter.pane.dump();
  counter.pane.type("x");
  counter.back_at_the_menu();
  server.start();
  counter.pane.type("4");
  counter.expect("Press ENTER to return to main menu", 15, 20);
  EXPECT_EQ(counter.pane.at(16, 8, 2), "5 ") << counter.pane.dump();
}

TEST_F(ServerGoneUnderTheProgram,
       AStartWhoseServerCannotBeReachedSaysSoAndEndsBeforeTheLoginScreen) {
  server.stop("immediate");
  Counter counter(db, "counter");
  const auto started = std::chrono::steady_clock::now();
  counter.pane.line(counter.program());
  ASSERT_TRUE(counter.pane.wait_for_text(
      "gemmora: cannot use the stock's database: the database server cannot be reached", kBound))
      << counter.pane.dump();
  ASSERT_TRUE(counter.pane.wait_for_program_exit(kBound)) << counter.pane.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kBound);
  counter.pane.line("echo status=$?");
  EXPECT_TRUE(counter.pane.wait_for_text("status=1")) << counter.pane.dump();
  EXPECT_FALSE(counter.pane.wait_for_text("Enter Password:", 0ms));
  server.start();  // for the database's removal
}

}  // namespace
}  // namespace gemmora::testing
