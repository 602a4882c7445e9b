// What the screens tell of the database's own states, each as what it is: a key clash that is not
// the item code's, a server that takes no changes, a row lock held past the lock time-out. Nothing
// of the change is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/screen_test.h"
#include "support/stock_fixture.h"

namespace gemmora::testing {
namespace {

const std::vector<Item> kStock = {
    {6, "Chain", "Silver", 1, 9, 18, 5},
    {7, "Ring", "Gold", 2, 4, 22, 1},
};

class OnTheDatabase : public ::testing::Test {
 protected:
  ScreenTest here{Engine::database};
  database::SqlSession& sql() { return *here.database().sql; }

  OnTheDatabase() { here.put_items(kStock); }

  // A setting of the database's, in force for the sessions made from now on: every other session
  // of the database is ended, so the screen's next piece of work connects anew. The end is waited
  // for: a session still ending when the screen works would be told as a server gone away.
  void set_for_new_sessions(const std::string& setting) {
    sql().query("ALTER DATABASE " + here.database().db.name() + " SET " + setting);
    sql().query(
        "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity"
        " WHERE datname = current_database() AND pid <> pg_backend_pid()");
  }
  std::string names() {
    std::string all;
    for (const auto& row : sql().query("SELECT name FROM gemmora.stock ORDER BY position")) {
      all += row[0] + " ";
    }
    return all;
  }
  void add_nine() {
    here.keys.line("1").line("9").line("Anklet").line("Gold").line("1").line("2").line("22");
    here.keys.press('x');
  }
};

// The place the sequence hands out next is taken by a row put there by hand: the save of a free
// code meets that key, not the code's.
TEST_F(OnTheDatabase, AClashOfAnotherKeyIsNotToldAsAHeldCode) {
  sql().query(
      "INSERT INTO gemmora.stock (position, record, name, material) OVERRIDING SYSTEM VALUE"
      " VALUES ((SELECT max(position) + 1 FROM gemmora.stock), $1::bytea, 'Placed', 'Gold')",
      {database::hex_bytea(record_bytes(make_record({8, "Placed"})))});
  add_nine();
  EXPECT_EQ(here.run(additem), Screen::main_menu);
  EXPECT_NE(here.at(21, 13, 28), "The Item Code already exists") << here.dump();
  EXPECT_EQ(here.at(21, 14, 60), "The record could not be saved: the database refused the work")
      << here.dump();
  EXPECT_EQ(names(), "Chain Ring Placed ");
}

TEST_F(OnTheDatabase, AServerSetReadOnlyIsToldAsSuchAndTakesNothing) {
  set_for_new_sessions("default_transaction_read_only = on");
  add_nine();
  EXPECT_EQ(here.run(additem), Screen::main_menu);
  EXPECT_EQ(here.at(21, 14, 60), "The record could not be saved: the database is read-only now")
      << here.dump();
  EXPECT_EQ(names(), "Chain Ring ");
}

// Another session holds the record's row past the lock time-out: the edit is told the item is
// busy elsewhere, not that a change crossed it.
TEST_F(OnTheDatabase, ALockHeldPastTheLockTimeOutIsToldAsBusyElsewhere) {
  set_for_new_sessions("lock_timeout = '200ms'");
  auto holder = here.database().db.session();
  holder->query("BEGIN");
  holder->query("SELECT 1 FROM gemmora.stock WHERE code = 7 FOR UPDATE");
  here.keys.line("7").line("Bangle").line("Platinum").line("9").line("9").line("9");
  here.keys.press('n').press(13);
  EXPECT_EQ(here.run(edititem), Screen::main_menu);
  EXPECT_EQ(here.row(14),
            std::string(15, ' ') + "The record could not be modified: busy at another counter")
      << here.dump();
  holder->query("ROLLBACK");
  EXPECT_EQ(names(), "Chain Ring ");
}

}  // namespace
}  // namespace gemmora::testing
