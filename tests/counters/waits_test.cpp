// A server that stops answering, as a paused server or a cut network looks from a counter: the
// built program in a terminal, reaching the server through a link the test cuts. A wait past a
// second is shown at the place where the screen's outcome comes; Ctrl-C ends the wait and the
// change, nothing is written, and the program goes on. Whatever the role's own settings, no wait
// outlasts the program's bounds.
#include <gtest/gtest.h>

#include <future>

#include "counters/counters_journey.h"
#include "database/cuttable_link.h"

namespace gemmora::testing {
namespace {

using namespace std::chrono_literals;

const std::string kNotice = "Waiting for the database server; Ctrl-C ends the wait";

class CutOff : public ::testing::Test {
 protected:
  database::TestDatabase db{database::Holding::a_stock};
  database::CuttableLink link{db.socket()};
  TempDir folder;
  TmuxSession pane{folder.path()};

  void SetUp() override {
    ASSERT_EQ(run_on_database(db, folder.path(), {"--set-password"}, "pw\n").status, 0);
    database::import_records(*db.open(), numbered_records_bytes(5));
    pane.line(quoted(kProgram) + " --database " +
              quoted("host=127.0.0.1 port=" + std::to_string(link.port()) + " dbname=" + db.name() +
                     " user=gemmora_test application_name=cut_off"));
    ASSERT_TRUE(pane.wait_for("Enter Password:", 1, 6)) << pane.dump();
    pane.line("pw");
    ASSERT_TRUE(pane.wait_for("Password matched!!", 16, 9)) << pane.dump();
    pane.type(" ");
    ASSERT_TRUE(pane.wait_for("MAIN MENU", 32, 3)) << pane.dump();
  }
};

TEST_F(CutOff, TheListShowsItWaitsAndCtrlCEndsTheWait) {
  link.cut();
  pane.type("4");
  ASSERT_TRUE(pane.wait_for_text(kNotice, 3s)) << pane.dump();
  pane.press("C-c");
  ASSERT_TRUE(pane.wait_for_text("the wait was ended (Ctrl-C)", 3s)) << pane.dump();
  EXPECT_FALSE(pane.wait_for_text(kNotice, 0ms)) << "the notice goes with the wait";
  ASSERT_TRUE(pane.wait_for("Press ENTER to return to main menu", 15, 20)) << pane.dump();
  link.mend();
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for("MAIN MENU", 32, 3)) << pane.dump();
  pane.type("4");
  ASSERT_TRUE(pane.wait_for_text("Item5", 10s)) << "the program goes on\n" << pane.dump();
}

TEST_F(CutOff, ASaveEndedByCtrlCWritesNothing) {
  pane.type("1");
  ASSERT_NO_FATAL_FAILURE(
      fill_in(pane, {{"Enter your choice:", 20, 21, "1"}, {"Item Code:", 21, 6, "9"}}));
  ASSERT_TRUE(pane.wait_for("Item's Name:", 21, 7)) << pane.dump();
  link.cut();
  ASSERT_NO_FATAL_FAILURE(fill_in(pane, {{"Item's Name:", 21, 7, "Anklet"},
                                         {"Material:", 21, 8, "Gold"},
                                         {"Quantity:", 21, 9, "1"},
                                         {"Weight Range:", 21, 10, "2"},
                                         {"Karat:", 21, 11, "22"}}));
  ASSERT_TRUE(pane.wait_for_text(kNotice, 3s)) << pane.dump();
  pane.press("C-c");
  ASSERT_TRUE(
      pane.wait_for("The record could not be saved: the wait was ended (Ctrl-C)", 21, 14, 3s))
      << pane.dump();
  link.mend();
  EXPECT_EQ(db.session()->value("SELECT count(*) FROM gemmora.stock WHERE code = 9"), "0");
  pane.type("x");
  ASSERT_TRUE(pane.wait_for("MAIN MENU", 32, 3)) << pane.dump();
}

// A role whose own settings let statements and lock waits last for ever: a change held behind
// another session's lock still ends within the program's own lock time-out.
TEST(RoleSettings, NoWaitOutlastsTheProgramsBounds) {
  database::TestRole counter_role;
  database::TestDatabase db(database::Holding::a_stock);
  auto sql = db.session();
  database::grant_counter_rights(*sql, counter_role.name());
  sql->query("ALTER ROLE " + counter_role.name() + " SET statement_timeout = 0");
  sql->query("ALTER ROLE " + counter_role.name() + " SET lock_timeout = 0");
  sql->query("BEGIN");
  sql->query("LOCK TABLE gemmora.stock IN ACCESS EXCLUSIVE MODE");
  TempDir shop;
  write_file(shop / "new.csv", csv_of({numbered_record(7)}));
  auto imported = std::async(std::launch::async, [&] {
    return run_command(
        kProgram, shop.path(),
        {"--database", db.conninfo("user=" + counter_role.name()), "import", "new.csv"});
  });
  const bool ended = imported.wait_for(20s) == std::future_status::ready;
  sql->query("ROLLBACK");
  ASSERT_TRUE(ended) << "still waiting after 20 s";
  const CommandRun run = imported.get();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("busy at another counter"), std::string::npos) << run.err;
  EXPECT_EQ(sql->value("SELECT count(*) FROM gemmora.stock"), "0");
}

}  // namespace
}  // namespace gemmora::testing
