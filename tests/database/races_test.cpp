// Counters at once. Each race is forced: one side holds a lock (or a snapshot) while the other's
// call is seen waiting on it in pg_stat_activity, then the first side goes on. The outcome is
// decided by the server's locks and constraints, and the test reads what landed.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "database_test_support.h"
#include "support/stock_fixture.h"

namespace gemmora::testing::database {
namespace {

class Races : public ::testing::Test {
 protected:
  TestDatabase db;
  std::unique_ptr<StockDatabase> counter_a = db.open_initialised("application_name=counter_a");
  std::unique_ptr<StockDatabase> counter_b = db.open("application_name=counter_b");
  std::unique_ptr<SqlSession> observer = db.session();
  std::unique_ptr<SqlSession> other = db.session();  // a third counter, in plain SQL

  StoredRecord only_record_of(StockDatabase& counter, std::int32_t code) {
    std::vector<StoredRecord> rows;
    EXPECT_TRUE(counter.records_of_code(code, rows).ok());
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? StoredRecord{} : rows[0];
  }
};

staff renamed(staff record, const char* name) {
  stock::set_field_text(record.name, name);
  return record;
}

struct Ending {
  const char* name;
  const char* end;         // how the other counter's transaction ends
  stock::Reason expected;  // what the waiting counter is told
};

class InsertRace : public Races, public ::testing::WithParamInterface<Ending> {};

TEST_P(InsertRace, TwoSavesOfOneNewCodeSaveOne) {
  const staff theirs = make_record({7, "Theirs"});
  const staff ours = make_record({7, "Ours"});
  other->query("BEGIN");
  other->query(
      "INSERT INTO gemmora.stock (record, name, material) VALUES ($1::bytea, 'Theirs', "
      "'Gold')",
      {hex_bytea(record_bytes(theirs))});
  auto saved = std::async(std::launch::async, [&] { return counter_a->insert(ours); });
  ASSERT_TRUE(wait_until_waiting(*observer, "counter_a", "Lock"));
  other->query(GetParam().end);

  EXPECT_EQ(saved.get().reason(), GetParam().expected);
  const std::vector<StoredRecord> all = scan_all(*counter_b);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(record_bytes(all[0].record),
            record_bytes(GetParam().expected == stock::Reason::none ? ours : theirs));
}

INSTANTIATE_TEST_SUITE_P(OtherSave, InsertRace,
                         ::testing::Values(Ending{"Committed", "COMMIT", stock::Reason::code_held},
                                           Ending{"RolledBack", "ROLLBACK", stock::Reason::none}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stock moved into an empty database waits for a change under way, and is refused when that
// change leaves the stock holding a record; it is moved in when the change is rolled back.
class MoveInRace : public Races, public ::testing::WithParamInterface<Ending> {};

TEST_P(MoveInRace, AnImportIntoAnEmptyStockWaitsForTheOtherCounter) {
  const staff theirs = make_record({7, "Theirs"});
  other->query("BEGIN");
  other->query(
      "INSERT INTO gemmora.stock (record, name, material) VALUES ($1::bytea, 'Theirs', "
      "'Gold')",
      {hex_bytea(record_bytes(theirs))});
  using Into = StockDatabase::Into;
  std::unique_ptr<StockDatabase::Import> import;
  auto begun = std::async(std::launch::async,
                          [&] { return counter_a->begin_import(import, Into::an_empty_stock); });
  ASSERT_TRUE(wait_until_waiting(*observer, "counter_a", "Lock"));
  other->query(GetParam().end);

  const IoStatus outcome = begun.get();
  EXPECT_EQ(outcome.reason(), GetParam().expected) << outcome.describe();
  if (outcome.ok()) {
    ASSERT_TRUE(import->add(make_record({8, "Ours"})).ok());
    ASSERT_TRUE(import->commit().ok());
  } else {
    EXPECT_EQ(outcome.describe(), "the database holds a stock already");
  }
  import.reset();
  const std::vector<StoredRecord> all = scan_all(*counter_b);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].record.id, outcome.ok() ? 8 : 7);
}

INSTANTIATE_TEST_SUITE_P(OtherSave, MoveInRace,
                         ::testing::Values(Ending{"Committed", "COMMIT",
                                                  stock::Reason::stock_there},
                                           Ending{"RolledBack", "ROLLBACK", stock::Reason::none}),
                         [](const auto& info) { return std::string(info.param.name); });

class EditRace : public Races, public ::testing::WithParamInterface<Ending> {};

TEST_P(EditRace, AnEditOfARecordChangedMeanwhileIsRefused) {
  ASSERT_TRUE(counter_a->insert(make_record({7, "Ring"})).ok());
  const StoredRecord shown = only_record_of(*counter_a, 7);
  other->query("BEGIN");
  other->query("UPDATE gemmora.stock SET record = $1::bytea, name = 'Theirs' WHERE code = 7",
               {hex_bytea(record_bytes(renamed(shown.record, "Theirs")))});
  auto edited = std::async(std::launch::async,
                           [&] { return counter_a->update(shown, renamed(shown.record, "Ours")); });
  ASSERT_TRUE(wait_until_waiting(*observer, "counter_a", "Lock"));
  other->query(GetParam().end);

  const IoStatus outcome = edited.get();
  EXPECT_EQ(outcome.reason(), GetParam().expected) << outcome.describe();
  const char* expected = GetParam().expected == stock::Reason::none ? "Ours" : "Theirs";
  EXPECT_EQ(record_bytes(only_record_of(*counter_b, 7).record),
            record_bytes(renamed(shown.record, expected)));
}

INSTANTIATE_TEST_SUITE_P(OtherEdit, EditRace,
                         ::testing::Values(Ending{"Committed", "COMMIT",
                                                  stock::Reason::changed_meanwhile},
                                           Ending{"RolledBack", "ROLLBACK", stock::Reason::none}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Races, TwoCountersEditingOneRecordFromTheSameViewSaveOne) {
  ASSERT_TRUE(counter_a->insert(make_record({7, "Ring"})).ok());
  const StoredRecord shown_a = only_record_of(*counter_a, 7);
  const StoredRecord shown_b = only_record_of(*counter_b, 7);
  ASSERT_TRUE(counter_a->update(shown_a, renamed(shown_a.record, "ByA")).ok());
  EXPECT_EQ(counter_b->update(shown_b, renamed(shown_b.record, "ByB")).reason(),
            stock::Reason::changed_meanwhile);
  EXPECT_EQ(record_bytes(only_record_of(*counter_b, 7).record),
            record_bytes(renamed(shown_a.record, "ByA")));
}

// A removal and an edit of the same code at once: a third session holds the row, both counters
// queue behind it in a known order, and the first in the queue happens whole.
struct RemovalAgainstEdit {
  const char* name;
  bool removal_first;
};

class RemovalEditRace : public Races, public ::testing::WithParamInterface<RemovalAgainstEdit> {};

TEST_P(RemovalEditRace, OneHappensWholeTheOtherIsTold) {
  ASSERT_TRUE(counter_a->insert(make_record({6, "Before"})).ok());
  ASSERT_TRUE(counter_a->insert(make_record({7, "Ring"})).ok());
  ASSERT_TRUE(counter_a->insert(make_record({8, "After"})).ok());
  std::vector<StoredRecord> shown_for_removal;
  ASSERT_TRUE(counter_a->records_of_code(7, shown_for_removal).ok());
  const StoredRecord shown_for_edit = only_record_of(*counter_b, 7);

  other->query("BEGIN");
  other->query("SELECT 1 FROM gemmora.stock WHERE code = 7 FOR UPDATE");
  const auto remove = [&] { return counter_a->remove_code(7, shown_for_removal); };
  const auto edit = [&] {
    return counter_b->update(shown_for_edit, renamed(shown_for_edit.record, "Edited"));
  };
  std::future<IoStatus> removal;
  std::future<IoStatus> edition;
  if (GetParam().removal_first) {
    removal = std::async(std::launch::async, remove);
    ASSERT_TRUE(wait_until_waiting(*observer, "counter_a", "Lock"));
    edition = std::async(std::launch::async, edit);
    ASSERT_TRUE(wait_until_waiting(*observer, "counter_b", "Lock"));
  } else {
    edition = std::async(std::launch::async, edit);
    ASSERT_TRUE(wait_until_waiting(*observer, "counter_b", "Lock"));
    removal = std::async(std::launch::async, remove);
    ASSERT_TRUE(wait_until_waiting(*observer, "counter_a", "Lock"));
  }
  other->query("COMMIT");
  const IoStatus removed = removal.get();
  const IoStatus edited = edition.get();

  std::vector<std::string> names;
  for (const StoredRecord& s : scan_all(*counter_a)) {
    names.emplace_back(stock::field_text(s.record.name));
  }
  if (GetParam().removal_first) {
    EXPECT_TRUE(removed.ok()) << removed.describe();
    EXPECT_EQ(edited.reason(), stock::Reason::changed_meanwhile);
    EXPECT_EQ(names, (std::vector<std::string>{"Before", "After"}));
  } else {
    EXPECT_TRUE(edited.ok()) << edited.describe();
    EXPECT_EQ(removed.reason(), stock::Reason::changed_meanwhile);
    EXPECT_EQ(names, (std::vector<std::string>{"Before", "Edited", "After"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Order, RemovalEditRace,
                         ::testing::Values(RemovalAgainstEdit{"RemovalFirst", true},
                                           RemovalAgainstEdit{"EditFirst", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// While one counter's list is halfway through its batches, another removes, edits and imports:
// the list goes on showing the stock as it was when it began.
TEST_F(Races, AScanShowsOneSnapshotThroughAllItsBatches) {
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(counter_a->begin_import(import).ok());
  for (std::int32_t code = 0; code < 30000; ++code) {
    ASSERT_TRUE(import->add(numbered_record(code)).ok());
  }
  ASSERT_TRUE(import->commit().ok());
  import.reset();
  const std::string before = stock_file_bytes(*counter_a);

  std::string seen;
  bool others_done = false;
  const IoStatus scanned = counter_a->scan([&](std::span<const StoredRecord> batch) {
    for (const StoredRecord& s : batch) seen += record_bytes(s.record);
    if (others_done) return;
    others_done = true;
    std::vector<StoredRecord> last;
    ASSERT_TRUE(counter_b->records_of_code(29999, last).ok());
    ASSERT_TRUE(counter_b->remove_code(29999, last).ok());
    const StoredRecord middle = only_record_of(*counter_b, 20000);
    ASSERT_TRUE(counter_b->update(middle, renamed(middle.record, "Changed")).ok());
    std::unique_ptr<StockDatabase::Import> more;
    ASSERT_TRUE(counter_b->begin_import(more).ok());
    for (std::int32_t code = 30000; code < 31000; ++code) {
      ASSERT_TRUE(more->add(numbered_record(code)).ok());
    }
    ASSERT_TRUE(more->commit().ok());
  });
  ASSERT_TRUE(scanned.ok()) << scanned.describe();
  ASSERT_TRUE(others_done);
  EXPECT_TRUE(seen == before) << "the scan saw another counter's changes";
  // A new scan sees them all.
  const std::vector<StoredRecord> now = scan_all(*counter_a);
  EXPECT_EQ(now.size(), 30000u - 1 + 1000);
}

// An import is seen all at once: until its commit, no other counter sees any of its rows, not
// even those the server has already received.
TEST_F(Races, AnImportIsSeenWholeOrNotAtAll) {
  ASSERT_TRUE(counter_a->insert(make_record({1, "Ring"})).ok());
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(counter_a->begin_import(import).ok());
  for (std::int32_t code = 100; code < 20100; ++code) {
    ASSERT_TRUE(import->add(numbered_record(code)).ok());
  }
  EXPECT_EQ(scan_all(*counter_b).size(), 1u);
  std::optional<StoredRecord> found;
  ASSERT_TRUE(counter_b->first_of_code(100, found).ok());
  EXPECT_FALSE(found.has_value());
  EXPECT_EQ(other->value("SELECT count(*) FROM gemmora.stock"), "1");
  ASSERT_TRUE(import->commit().ok());
  EXPECT_EQ(scan_all(*counter_b).size(), 20001u);
}

// A counter that adds a code an open import holds waits for the import's end: told the code is
// held when the import commits, saved when it does not.
TEST_F(Races, AnAddOfACodeAnOpenImportHoldsWaitsForTheImport) {
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(counter_b->begin_import(import).ok());
  for (std::int32_t code = 0; code < 20000; ++code) {
    ASSERT_TRUE(import->add(numbered_record(code)).ok());
  }
  // Every batch but the last has reached the server; code 5 is in the first.
  auto saved = std::async(std::launch::async, [&] {
    return counter_a->insert(make_record({5, "Mine"}));
  });
  ASSERT_TRUE(wait_until_waiting(*observer, "counter_a", "Lock"));
  ASSERT_TRUE(import->commit().ok());
  EXPECT_EQ(saved.get().reason(), stock::Reason::code_held);
  EXPECT_EQ(other->value("SELECT name FROM gemmora.stock WHERE code = 5"), "Item5");
}

// An import that fills an empty stock holds the stock to itself until its commit: another
// counter's look-up waits for it, then finds what it imported.
TEST_F(Races, ALookUpWaitsForAnImportThatFillsAnEmptyStockAndFindsItsRecords) {
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(counter_a->begin_import(import).ok());
  for (std::int32_t code = 1; code <= 20000; ++code) {
    ASSERT_TRUE(import->add(numbered_record(code)).ok());
  }
  std::optional<StoredRecord> found;
  auto looked =
      std::async(std::launch::async, [&] { return counter_b->first_of_code(20000, found); });
  ASSERT_TRUE(wait_until_waiting(*observer, "counter_b", "Lock"));
  ASSERT_TRUE(import->commit().ok());
  import.reset();
  const IoStatus outcome = looked.get();
  ASSERT_TRUE(outcome.ok()) << outcome.describe();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(record_bytes(found->record), record_bytes(numbered_record(20000)));
}

// Where the import cannot have the empty stock to itself, it goes the ordinary way without
// waiting, and the other counters read on while it is open.
struct OrdinaryFill {
  const char* name;
  bool other_reads;  // another session is in the middle of a read of the stock
  bool counter_rights_only;
};

void PrintTo(const OrdinaryFill& fill, std::ostream* out) {
  *out << fill.name;
}

class OrdinaryFillRace : public ::testing::TestWithParam<OrdinaryFill> {
 protected:
  TestRole counter_role;  // before the database its rights are in, so that it goes after it
  TestDatabase db;
  std::unique_ptr<StockDatabase> counter_b = db.open_initialised("application_name=counter_b");
  std::unique_ptr<SqlSession> other = db.session();
};

TEST_P(OrdinaryFillRace, LetsTheOtherCountersReadWhileItIsOpen) {
  std::string as_whom;
  if (GetParam().counter_rights_only) {
    grant_counter_rights(*other, counter_role.name());
    as_whom = " user=" + counter_role.name();
  }
  std::unique_ptr<StockDatabase> importer = db.open("application_name=importer" + as_whom);
  if (GetParam().other_reads) {
    other->query("BEGIN ISOLATION LEVEL REPEATABLE READ");
    EXPECT_EQ(other->value("SELECT count(*) FROM gemmora.stock"), "0");
  }
  std::unique_ptr<StockDatabase::Import> import;
  const IoStatus begun = importer->begin_import(import);
  ASSERT_TRUE(begun.ok()) << begun.describe();
  for (std::int32_t code = 1; code <= 5000; ++code) {
    ASSERT_TRUE(import->add(numbered_record(code)).ok());
  }
  if (GetParam().other_reads) other->query("COMMIT");
  std::optional<StoredRecord> found;
  const IoStatus looked = counter_b->first_of_code(1, found);
  EXPECT_TRUE(looked.ok()) << looked.describe();
  EXPECT_FALSE(found.has_value());
  EXPECT_EQ(scan_all(*counter_b).size(), 0u);
  ASSERT_TRUE(import->commit().ok());
  import.reset();
  EXPECT_EQ(scan_all(*counter_b).size(), 5000u);
  EXPECT_EQ(counter_b->insert(numbered_record(1)).reason(), stock::Reason::code_held);
}

INSTANTIATE_TEST_SUITE_P(Fills, OrdinaryFillRace,
                         ::testing::Values(OrdinaryFill{"WhileAnotherSessionReads", true, false},
                                           OrdinaryFill{"ByACounterWithoutTheOwnersRights", false,
                                                        true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A long import is under way while another counter adds a record and commits first: the record
// the others then see last stays last when the long import's records come, rather than land
// among them where its place was drawn.
TEST_F(Races, ARecordsPlaceIsTheOrderItsChangeWasCommittedIn) {
  std::unique_ptr<StockDatabase::Import> long_import;
  ASSERT_TRUE(counter_a->begin_import(long_import).ok());
  for (std::int32_t code = 1000; code < 1500; ++code) {
    ASSERT_TRUE(long_import->add(numbered_record(code)).ok());
  }
  auto added =
      std::async(std::launch::async, [&] { return counter_b->insert(numbered_record(9101)); });
  ASSERT_TRUE(wait_until_waiting(*observer, "counter_b", "Lock"))
      << "the add waits for the import, which draws its places first";
  for (std::int32_t code = 1500; code < 2000; ++code) {
    ASSERT_TRUE(long_import->add(numbered_record(code)).ok());
  }
  ASSERT_TRUE(long_import->commit().ok());
  long_import.reset();
  ASSERT_TRUE(added.get().ok());
  const std::vector<StoredRecord> all = scan_all(*counter_a);
  ASSERT_EQ(all.size(), 1001u);
  EXPECT_EQ(all.back().record.id, 9101);
  EXPECT_EQ(all[999].record.id, 1999);
}

// While a counter imports, pair after pair, a sound record and one of no category, every check
// counts and finds in one state of the stock: twice as many records as records of no category.
TEST_F(Races, CheckCountsAndFindsInOneStateWhileCountersWrite) {
  std::atomic<bool> checking{true};
  std::atomic<int> pairs{0};
  std::thread writer([&] {
    for (std::int32_t code = 1; checking; code += 2) {
      staff no_category = numbered_record(code + 1);
      no_category.cat = 0x00406021;
      std::unique_ptr<StockDatabase::Import> import;
      if (!counter_b->begin_import(import).ok() || !import->add(numbered_record(code)).ok() ||
          !import->add(no_category).ok() || !import->commit().ok()) {
        ADD_FAILURE() << "the writer's import failed";
        return;
      }
      ++pairs;
    }
  });
  int checks = 0;
  while (checks < 40 || pairs < 40) {
    stock::database::CheckReport report;
    const IoStatus checked = counter_a->check(report, 1000000);
    ASSERT_TRUE(checked.ok()) << checked.describe();
    EXPECT_EQ(report.records, 2 * report.unknown_category_total)
        << "check " << checks << " counted and found in two states";
    EXPECT_EQ(report.unknown_category.size(),
              static_cast<std::size_t>(report.unknown_category_total));
    ++checks;
  }
  checking = false;
  writer.join();
}

}  // namespace
}  // namespace gemmora::testing::database
