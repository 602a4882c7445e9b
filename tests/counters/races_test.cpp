// Counters at once, each a real program on one database: the races a shop's counters can run
// into, each forced, and what each counter's screen says and what lands in the database.
#include <signal.h>

#include <future>
#include <thread>

#include "counters/counters_journey.h"

namespace gemmora::testing {
namespace {

using database::wait_until_waiting;

const std::vector<Item> kStock = {
    {6, "Chain", "Silver", 1, 9, 18, 5},
    {7, "Ring", "Gold", 2, 4, 22, 1},
    {8, "Stud", "Gold", 3, 1, 18, 2},
};

class CountersAtOnce : public ::testing::Test {
 protected:
  database::TestDatabase db{database::Holding::a_stock};
  std::unique_ptr<database::SqlSession> observer = db.session();
  std::unique_ptr<database::SqlSession> other = db.session();  // a third counter, in plain SQL
  TempDir shell_folder;

  void SetUp() override {
    ASSERT_EQ(run_on_database(db, shell_folder.path(), {"--set-password"}, "pw\n").status, 0);
    put_stock(kStock);
  }
  void put_stock(const std::vector<Item>& items) {
    database::import_records(*db.open(), records_bytes(items));
  }
  // The counter's write is seen waiting for a lock another session holds.
  void expect_waiting_on_a_lock(const Counter& counter) {
    ASSERT_TRUE(wait_until_waiting(*observer, counter.name(), "Lock")) << counter.name();
  }
  std::vector<std::string> items() { return items_in(*observer); }
};

// The texts the add screen ends with.
struct AddOutcome {
  bool saved;
  bool refused;
};

AddOutcome add_outcome(Counter& counter) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const bool saved = counter.pane.at(21, 14, 31) == "The record is sucessfully saved";
    const bool refused = counter.pane.at(21, 13, 28) == "The Item Code already exists";
    if (saved || refused) return {saved, refused};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << counter.name() << " shows no outcome of its save\n" << counter.pane.dump();
  return {false, false};
}

// Two counters save the same new code. One after the other: the first waits at its last field
// while the second saves. At once: both saves are sent while a third session holds the code in
// an open transaction, which it then rolls back, so both go on together.
struct SameCode {
  const char* name;
  bool at_once;
};

void PrintTo(const SameCode& order, std::ostream* out) {
  *out << order.name;
}

class TwoSavesOfOneCode : public CountersAtOnce, public ::testing::WithParamInterface<SameCode> {};

INSTANTIATE_TEST_SUITE_P(Order, TwoSavesOfOneCode,
                         ::testing::Values(SameCode{"OneAfterTheOther", false},
                                           SameCode{"AtOnce", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(TwoSavesOfOneCode, OneIsSavedTheOtherToldAtItsSaveWithTheAddScreensText) {
  Counter a(db, "counter_a");
  Counter b(db, "counter_b");
  a.log_in("pw");
  b.log_in("pw");
  a.pane.type("1");
  a.answer(add_form("1", "9", "Anklet", "Gold", "1", "2", "22"), true);
  b.pane.type("1");
  b.answer(add_form("2", "9", "Hoop", "Silver", "5", "6", "18"), true);
  if (GetParam().at_once) {
    other->query("BEGIN");
    other->query(
        "INSERT INTO gemmora.stock (record, name, material) VALUES ($1::bytea, 'Held', 'Tin')",
        {database::hex_bytea(record_bytes(make_record({9, "Held", "Tin"})))});
    a.press_enter();
    expect_waiting_on_a_lock(a);
    b.press_enter();
    expect_waiting_on_a_lock(b);
    other->query("ROLLBACK");
  } else {
    b.press_enter();
    b.expect("The record is sucessfully saved", 21, 14);
    a.press_enter();
  }
  const AddOutcome at_a = add_outcome(a);
  const AddOutcome at_b = add_outcome(b);
  EXPECT_NE(at_a.saved, at_b.saved) << "exactly one is saved";
  EXPECT_EQ(at_a.refused, at_b.saved);
  EXPECT_EQ(at_b.refused, at_a.saved);
  if (!GetParam().at_once) {
    EXPECT_TRUE(at_b.saved) << "the first to save";
  }
  Counter& told = at_a.refused ? a : b;
  EXPECT_EQ(told.pane.row(14), "") << "nothing saved, no question\n" << told.pane.dump();
  const std::string saved = at_a.saved ? "9 Anklet" : "9 Hoop";
  EXPECT_EQ(items(), (std::vector<std::string>{"6 Chain", "7 Ring", "8 Stud", saved}));
  told.pane.type("x");
  told.back_at_the_menu();
}

// What the other counter does to code 7 while the first one's screen shows it.
struct Meanwhile {
  const char* name;
  bool removes;
  std::vector<std::string> left;
};

void PrintTo(const Meanwhile& meanwhile, std::ostream* out) {
  *out << meanwhile.name;
}

class ChangedMeanwhile : public CountersAtOnce, public ::testing::WithParamInterface<Meanwhile> {
 protected:
  void other_counter_works(Counter& b) {
    if (GetParam().removes) {
      b.pane.type("2");
      b.answer({{"Enter the Item Code to  delete:", 10, 5, "7"}});
      b.expect("Do you want to delete it?(Y/N):", 10, 9);
      b.pane.type("y");
      b.expect("The record is sucessfully deleted", 10, 10);
      b.pane.type("n");
    } else {
      b.pane.type("5");
      b.answer(edit_form("7", "Theirs", "Gold", "2", "4", "22"));
      b.expect("The record is modified", 15, 14);
      b.pane.type("n");
      b.expect("Press ENTER to return to main menu", 15, 20);
      b.press_enter();
    }
    b.back_at_the_menu();
  }
};

INSTANTIATE_TEST_SUITE_P(
    Other, ChangedMeanwhile,
    ::testing::Values(Meanwhile{"Edited", false, {"6 Chain", "7 Theirs", "8 Stud"}},
                      Meanwhile{"Removed", true, {"6 Chain", "8 Stud"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ChangedMeanwhile, AnEditOfTheRecordShownIsRefusedAndNothingIsWritten) {
  Counter a(db, "counter_a");
  Counter b(db, "counter_b");
  a.log_in("pw");
  b.log_in("pw");
  a.pane.type("5");
  a.answer(edit_form("7", "Bangle", "Platinum", "9", "9", "9"), true);
  EXPECT_EQ(a.pane.at(15, 7, 20), "The Item is availble");
  other_counter_works(b);
  a.press_enter();
  a.expect("The record could not be modified: another counter changed it meanwhile", 15, 14);
  a.expect("Modify another Record?(Y/N)", 15, 16);
  EXPECT_EQ(items(), GetParam().left);
  a.pane.type("n");
  a.expect("Press ENTER to return to main menu", 15, 20);
  a.press_enter();
  a.back_at_the_menu();
}

// A removal and an edit of one code at once: both counters have shown it, a third session holds
// its row, and both writes queue behind that lock in a known order. The first in the queue
// happens whole; the other is told.
struct Queue {
  const char* name;
  bool removal_first;
};

void PrintTo(const Queue& queue, std::ostream* out) {
  *out << queue.name;
}

class RemovalAndEdit : public CountersAtOnce, public ::testing::WithParamInterface<Queue> {};

INSTANTIATE_TEST_SUITE_P(Order, RemovalAndEdit,
                         ::testing::Values(Queue{"RemovalFirst", true}, Queue{"EditFirst", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RemovalAndEdit, OneHappensWholeTheOtherIsTold) {
  Counter remover(db, "counter_a");
  Counter editor(db, "counter_b");
  remover.log_in("pw");
  editor.log_in("pw");
  remover.pane.type("2");
  remover.answer({{"Enter the Item Code to  delete:", 10, 5, "7"}});
  remover.expect("Do you want to delete it?(Y/N):", 10, 9);
  editor.pane.type("5");
  editor.answer(edit_form("7", "Edited", "Gold", "2", "4", "22"), true);

  other->query("BEGIN");
  other->query("SELECT 1 FROM gemmora.stock WHERE code = 7 FOR UPDATE");
  const auto remove = [&] {
    remover.pane.type("y");
    expect_waiting_on_a_lock(remover);
  };
  const auto edit = [&] {
    editor.press_enter();
    expect_waiting_on_a_lock(editor);
  };
  if (GetParam().removal_first) {
    remove();
    edit();
  } else {
    edit();
    remove();
  }
  other->query("COMMIT");

  const std::string refusal = "another counter changed it meanwhile";
  if (GetParam().removal_first) {
    remover.expect("The record is sucessfully deleted", 10, 10);
    editor.expect("The record could not be modified: " + refusal, 15, 14);
    EXPECT_EQ(items(), (std::vector<std::string>{"6 Chain", "8 Stud"}));
  } else {
    editor.expect("The record is modified", 15, 14);
    remover.expect("The record could not be deleted: " + refusal, 10, 10);
    EXPECT_EQ(items(), (std::vector<std::string>{"6 Chain", "7 Edited", "8 Stud"}));
  }
  remover.expect("Delete another record?(Y/N)", 8, 12);
  editor.expect("Modify another Record?(Y/N)", 15, 16);
}

// While one counter's list streams out of the server, another counter removes the last record and
// imports a thousand more. The list shows the stock as it stood when it began: its last records
// and nothing of the import. The list is paused halfway for that: the lock of a third session
// keeps it from starting, the program is stopped, and once the lock is gone the server is seen
// blocked writing to it, the rest of the list still to send.
TEST_F(CountersAtOnce, AListShowsOneStateNeverHalfOfAnotherCountersImportOrRemoval) {
  constexpr int kRecords = 40000;  // more rows than the screen keeps: the list ends in view
  other->query("DELETE FROM gemmora.stock");
  database::import_records(*db.open(), numbered_records_bytes(kRecords));
  std::vector<stock::staff> more;
  for (int code = kRecords + 1; code <= kRecords + 1000; ++code) {
    more.push_back(numbered_record(code));
  }
  write_file(shell_folder / "more.csv", csv_of(more));

  Counter lister(db, "counter_a");
  Counter worker(db, "counter_b");
  lister.log_in("pw");
  worker.log_in("pw");
  other->query("BEGIN");
  other->query("LOCK TABLE gemmora.stock IN ACCESS EXCLUSIVE MODE");
  lister.pane.type("4");
  expect_waiting_on_a_lock(lister);
  const int program = lister.pane.program_pid();
  ASSERT_GT(program, 0);
  ASSERT_EQ(::kill(program, SIGSTOP), 0);
  other->query("COMMIT");
  ASSERT_TRUE(wait_until_waiting(*observer, "counter_a", "ClientWrite"))
      << "the server holds the rest of the list";

  worker.pane.type("2");
  worker.answer({{"Enter the Item Code to  delete:", 10, 5, std::to_string(kRecords)}});
  worker.expect("Do you want to delete it?(Y/N):", 10, 9);
  worker.pane.type("y");
  worker.expect("The record is sucessfully deleted", 10, 10);
  const CommandRun imported = run_on_database(db, shell_folder.path(), {"import", "more.csv"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "1000 items imported\n");

  // The shell took the terminal when the program stopped, in the program's modes: a line end is
  // a line feed there.
  lister.pane.type("fg");
  lister.pane.press("C-j");
  ASSERT_TRUE(lister.pane.wait_for_text("Press ENTER to return to main menu"))
      << lister.pane.dump();
  const auto last_shown = [&](int code) {
    for (int row = 0; row < 40; ++row) {
      if (lister.pane.at(16, row, 6) == std::to_string(code) + " ") return row;
    }
    return -1;
  };
  EXPECT_GE(last_shown(kRecords), 0) << "the removed record, as it stood\n" << lister.pane.dump();
  EXPECT_EQ(last_shown(kRecords - 1), last_shown(kRecords) - 1);
  EXPECT_LT(last_shown(kRecords + 1), 0) << "nothing of the import\n" << lister.pane.dump();
  lister.press_enter();
  lister.back_at_the_menu();
  lister.pane.type("4");  // a new list shows both
  ASSERT_TRUE(lister.pane.wait_for("Press ENTER to return to main menu", 0, 39))
      << lister.pane.dump();
  EXPECT_GE(last_shown(kRecords + 1000), 0) << lister.pane.dump();
  EXPECT_LT(last_shown(kRecords), 0) << lister.pane.dump();
}

// An import is one transaction: while it waits for a code a third session holds, its other rows
// have reached the server but no counter sees any of them; then all of them, or none.
struct ImportEnd {
  const char* name;
  const char* other_ends;  // the third session's COMMIT or ROLLBACK
  bool imported;
};

void PrintTo(const ImportEnd& end, std::ostream* out) {
  *out << end.name;
}

class OneImport : public CountersAtOnce, public ::testing::WithParamInterface<ImportEnd> {};

INSTANTIATE_TEST_SUITE_P(Other, OneImport,
                         ::testing::Values(ImportEnd{"RolledBack", "ROLLBACK", true},
                                           ImportEnd{"Committed", "COMMIT", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(OneImport, IsSeenByTheOtherCountersWholeOrNotAtAll) {
  std::vector<stock::staff> rows;
  for (int code = 100; code < 2100; ++code) rows.push_back(numbered_record(code));
  write_file(shell_folder / "items.csv", csv_of(rows));
  other->query("BEGIN");
  other->query(
      "INSERT INTO gemmora.stock (record, name, material) VALUES ($1::bytea, 'Theirs', 'Tin')",
      {database::hex_bytea(record_bytes(make_record({2099, "Theirs", "Tin"})))});
  auto import = std::async(std::launch::async, [&] {
    return run_on_database(db, shell_folder.path(), {"import", "items.csv"}, "", "importer");
  });
  ASSERT_TRUE(wait_until_waiting(*observer, "importer", "Lock"));

  Counter a(db, "counter_a");
  a.log_in("pw");
  const auto search_for_100 = [&](const std::string& shown) {
    a.pane.type("3");
    a.expect("2. Search By Name", 20, 14);
    a.pane.type("1");
    a.answer({{"Enter the Item Code:", 20, 5, "100"}});
    a.expect("Try another search?(Y/N)", 20, 17);
    a.expect(shown, 20, shown == "No Record Found" ? 7 : 8);
    a.pane.type("n");
    a.back_at_the_menu();
  };
  search_for_100("No Record Found");
  a.pane.type("4");
  a.expect("Press ENTER to return to main menu", 15, 20);
  EXPECT_EQ(a.pane.at(16, 6, 2), "8 ") << a.pane.dump();
  EXPECT_EQ(a.pane.row(7), "") << "none of the import's rows\n" << a.pane.dump();
  a.press_enter();
  a.back_at_the_menu();

  other->query(GetParam().other_ends);
  const CommandRun run = import.get();
  if (GetParam().imported) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2000 items imported\n");
    EXPECT_EQ(observer->value("SELECT count(*) FROM gemmora.stock"), "2003");
    search_for_100("Item Code:100");
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("another counter saved one of these item codes meanwhile"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("nothing imported"), std::string::npos) << run.err;
    EXPECT_EQ(items(), (std::vector<std::string>{"6 Chain", "7 Ring", "8 Stud", "2099 Theirs"}));
    search_for_100("No Record Found");
  }
}

}  // namespace
}  // namespace gemmora::testing
