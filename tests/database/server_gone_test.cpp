// A server that goes away: stopped in the middle of each kind of write, stopped or restarted
// between calls, the network cut. Every call comes back within a bounded time with words for the
// shop assistant, nothing is half-written, and the same object works again once the server is
// back. These tests stop servers, so each runs one of its own.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "cuttable_link.h"
#include "database_test_support.h"
#include "stock/database/database_engine.h"
#include "support/stock_fixture.h"

namespace gemmora::testing::database {
namespace {

using namespace std::chrono_literals;
using stock::database::CheckReport;
using stock::database::kConnectionLost;
using stock::database::kNoAnswer;
using stock::database::kServerUnreachable;

// A call comes back well within the time-outs of the connection under test.
constexpr auto kBound = 10s;

bool says(const IoStatus& status, std::string_view words) {
  return status.describe().find(words) != std::string::npos;
}

class ServerGone : public ::testing::Test {
 protected:
  PrivateServer server;
  TestDatabase db{server.socket()};
  std::unique_ptr<StockDatabase> counter = db.open_initialised("application_name=counter");

  void fill() {
    for (std::int32_t code = 1; code <= 5; ++code) {
      ASSERT_TRUE(counter->insert(numbered_record(code)).ok());
    }
    ASSERT_TRUE(counter->set_login_hash("$y$before", std::nullopt).ok());
  }
  // The stock and the login hash, read on a connection of its own.
  std::string state() {
    auto reader = db.open();
    std::optional<std::string> hash;
    EXPECT_TRUE(reader->login_hash(hash).ok());
    return stock_file_bytes(*reader) + "|" + hash.value_or("<none>");
  }
  StoredRecord record_of(std::int32_t code) {
    std::vector<StoredRecord> rows;
    EXPECT_TRUE(counter->records_of_code(code, rows).ok());
    return rows.empty() ? StoredRecord{} : rows[0];
  }
};

// One kind of write, held by another session's lock while the server is stopped.
struct HeldWrite {
  const char* name;
  std::string hold;  // the other session's statement, in its open transaction
  std::function<IoStatus(StockDatabase&, const StoredRecord& shown)> write;
};

std::string inserted_elsewhere() {
  return "INSERT INTO gemmora.stock (record, name, material) VALUES ('" +
         hex_bytea(record_bytes(make_record({9, "Theirs"}))) + "'::bytea, 'Theirs', 'Gold')";
}

class StoppedDuringAWrite : public ServerGone, public ::testing::WithParamInterface<HeldWrite> {};

TEST_P(StoppedDuringAWrite, LeavesTheDatabaseAsBeforeAndTheCounterWorksAfterTheRestart) {
  fill();
  const std::string before = state();
  const StoredRecord shown = record_of(3);
  auto other = db.session();
  auto observer = db.session();
  other->query("BEGIN");
  other->query(GetParam().hold);

  auto written = std::async(std::launch::async, [&] { return GetParam().write(*counter, shown); });
  ASSERT_TRUE(wait_until_waiting(*observer, "counter", "Lock"));
  IoStatus outcome;
  const auto took = timed([&] {
    server.stop("immediate");
    outcome = written.get();
  });
  EXPECT_LT(took, kBound);
  EXPECT_EQ(outcome.error(), kConnectionLost) << outcome.describe();
  EXPECT_TRUE(says(outcome, "nothing was changed")) << outcome.describe();

  server.start();
  EXPECT_EQ(state(), before);
  // The same counter again, on a new connection: the write goes through now.
  const IoStatus again = GetParam().write(*counter, shown);
  EXPECT_TRUE(again.ok()) << again.describe();
  EXPECT_NE(state(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StoppedDuringAWrite,
    ::testing::Values(HeldWrite{"Insert", inserted_elsewhere(),
                                [](StockDatabase& s, const StoredRecord&) {
                                  return s.insert(make_record({9, "Ours"}));
                                }},
                      HeldWrite{"Update", "SELECT 1 FROM gemmora.stock WHERE code = 3 FOR UPDATE",
                                [](StockDatabase& s, const StoredRecord& shown) {
                                  staff changed = shown.record;
                                  stock::set_field_text(changed.name, "Edited");
                                  return s.update(shown, changed);
                                }},
                      HeldWrite{"Removal", "SELECT 1 FROM gemmora.stock WHERE code = 3 FOR UPDATE",
                                [](StockDatabase& s, const StoredRecord& shown) {
                                  return s.remove_code(3, {shown});
                                }},
                      HeldWrite{"LoginHash", "SELECT 1 FROM gemmora.login FOR UPDATE",
                                [](StockDatabase& s, const StoredRecord&) {
                                  return s.set_login_hash("$y$after", "$y$before");
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerGone, StoppedDuringAnImportLeavesNoneOfItsRecords) {
  fill();
  const std::string before = state();
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(counter->begin_import(import).ok());
  for (std::int32_t code = 100; code < 20100; ++code) {
    ASSERT_TRUE(import->add(numbered_record(code)).ok());
  }
  server.stop("immediate");
  IoStatus outcome;
  const auto took = timed([&] {
    for (std::int32_t code = 20100; code < 40100 && outcome.ok(); ++code) {
      outcome = import->add(numbered_record(code));
    }
    if (outcome.ok()) outcome = import->commit();
  });
  EXPECT_LT(took, kBound);
  EXPECT_EQ(outcome.error(), kConnectionLost) << outcome.describe();
  EXPECT_TRUE(says(outcome, "nothing was changed")) << outcome.describe();
  import.reset();

  server.start();
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(counter->insert(numbered_record(6)).ok());
}

// Once the server wrote the COMMIT, it stands; what the counter is told depends on whether it
// can still ask. A server that waits for a standby that never comes holds the COMMIT's answer.
class LostDuringTheCommit : public ServerGone {
 protected:
  void hold_every_commit() {
    auto admin = db.session();
    admin->query("ALTER SYSTEM SET synchronous_standby_names = 'nobody'");
    admin->query("SELECT pg_reload_conf()");
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (db.session()->value("SHOW synchronous_standby_names") != "nobody") {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up);
      std::this_thread::sleep_for(5ms);
    }
    // A connection made after the reload has it for sure.
    counter = db.open("application_name=committer");
  }
  void let_commits_through() {
    auto admin = db.session();
    admin->query("ALTER SYSTEM RESET synchronous_standby_names");
    admin->query("SELECT pg_reload_conf()");
  }

  std::unique_ptr<SqlSession> observer;
  std::future<IoStatus> saved;  // what the insert is told, once it is

  // The stock filled, and the committer's insert of code 9 sent: its COMMIT written and its
  // answer held.
  void insert_held_at_its_commit() {
    ASSERT_NO_FATAL_FAILURE(fill());
    ASSERT_NO_FATAL_FAILURE(hold_every_commit());
    observer = db.session();
    saved = std::async(std::launch::async, [this] {
      return counter->insert(make_record({9, "Ours"}));
    });
    ASSERT_TRUE(wait_until_waiting(*observer, "committer", "SyncRep"));
  }
};

TEST_F(LostDuringTheCommit, ByAStoppedServerTheCounterIsToldItIsNotKnown) {
  ASSERT_NO_FATAL_FAILURE(insert_held_at_its_commit());
  server.stop("immediate");
  const IoStatus outcome = saved.get();
  EXPECT_EQ(outcome.reason(), stock::Reason::outcome_unknown) << outcome.describe();
  EXPECT_TRUE(says(outcome, "not known")) << outcome.describe();

  server.start();
  let_commits_through();
  std::optional<StoredRecord> found;
  ASSERT_TRUE(db.open()->first_of_code(9, found).ok());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(record_bytes(found->record), record_bytes(make_record({9, "Ours"})));
}

// The counter gives up waiting for the answer while the session that sent the COMMIT still waits:
// asked on a new connection, the server says the transaction is still in progress, which is no
// answer either way.
TEST_F(LostDuringTheCommit, WhileTheCommitStillWaitsTheCounterIsToldItIsNotKnown) {
  ASSERT_NO_FATAL_FAILURE(fill());
  ASSERT_NO_FATAL_FAILURE(hold_every_commit());
  // Its statements wait one second, its answers three: an import's commit waits past them.
  counter = db.open("application_name=committer options='-c statement_timeout=1000'");
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(counter->begin_import(import).ok());
  ASSERT_TRUE(import->add(make_record({9, "Ours"})).ok());
  const IoStatus outcome = import->commit();
  EXPECT_EQ(outcome.reason(), stock::Reason::outcome_unknown) << outcome.describe();
  EXPECT_TRUE(says(outcome, "not known")) << outcome.describe();
  import.reset();
  let_commits_through();
  auto reader = db.session();
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (reader->value("SELECT count(*) FROM gemmora.stock WHERE code = 9") != "1") {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    std::this_thread::sleep_for(5ms);
  }
}

TEST_F(LostDuringTheCommit, ByAnEndedSessionTheCounterAsksAndIsToldItWasSaved) {
  ASSERT_NO_FATAL_FAILURE(insert_held_at_its_commit());
  let_commits_through();  // for the connection that asks; the waiting one keeps waiting
  observer->query(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
      " WHERE application_name = 'committer' AND wait_event = 'SyncRep'");
  const IoStatus outcome = saved.get();
  EXPECT_TRUE(outcome.ok()) << outcome.describe();
  EXPECT_EQ(observer->value("SELECT name FROM gemmora.stock WHERE code = 9"), "Ours");
}

// Every call, with the server stopped between two of them, then started again.
struct AnyCall {
  const char* name;
  std::function<IoStatus(StockDatabase&)> call;
};

const std::vector<AnyCall>& every_call() {
  static const std::vector<AnyCall> calls = {
      {"scan", [](StockDatabase& s) { return s.scan([](auto) {}); }},
      {"first_of_code",
       [](StockDatabase& s) {
         std::optional<StoredRecord> found;
         return s.first_of_code(1, found);
       }},
      {"last_record",
       [](StockDatabase& s) {
         std::optional<StoredRecord> found;
         return s.last_record(found);
       }},
      {"records_of_code",
       [](StockDatabase& s) {
         std::vector<StoredRecord> found;
         return s.records_of_code(1, found);
       }},
      {"records_named", [](StockDatabase& s) { return s.records_named("Item1", [](auto) {}); }},
      {"codes", [](StockDatabase& s) { return s.codes([](auto) {}); }},
      {"insert",
       [](StockDatabase& s) {
         return s.insert(make_record({77, "New"}));
       }},
      {"update",
       [](StockDatabase& s) {
         std::vector<StoredRecord> found;
         if (IoStatus read = s.records_of_code(2, found); !read.ok() || found.empty()) {
           return read.ok() ? IoStatus::failure(ENOENT) : read;
         }
         staff changed = found[0].record;
         changed.Quantity += 1;
         return s.update(found[0], changed);
       }},
      {"remove_code",
       [](StockDatabase& s) {
         std::vector<StoredRecord> found;
         if (IoStatus read = s.records_of_code(3, found); !read.ok()) return read;
         return s.remove_code(3, found);
       }},
      {"import",
       [](StockDatabase& s) {
         std::unique_ptr<StockDatabase::Import> import;
         if (IoStatus begun = s.begin_import(import); !begun.ok()) return begun;
         if (IoStatus added = import->add(make_record({78, "Imported"})); !added.ok()) {
           return added;
         }
         return import->commit();
       }},
      {"check",
       [](StockDatabase& s) {
         CheckReport report;
         return s.check(report);
       }},
      {"login_hash",
       [](StockDatabase& s) {
         std::optional<std::string> hash;
         return s.login_hash(hash);
       }},
      {"set_login_hash",
       [](StockDatabase& s) {
         std::optional<std::string> hash;
         if (IoStatus read = s.login_hash(hash); !read.ok()) return read;
         return s.set_login_hash("$y$new", hash);
       }},
      {"check_schema", [](StockDatabase& s) { return s.check_schema(); }},
      {"init", [](StockDatabase& s) { return s.init(); }},
  };
  return calls;
}

TEST_F(ServerGone, EveryCallOnAStoppedServerSaysItCannotBeReachedThenWorksWhenItIsBack) {
  fill();
  const std::string before = state();
  server.stop("immediate");
  for (const AnyCall& c : every_call()) {
    IoStatus outcome;
    EXPECT_LT(timed([&] { outcome = c.call(*counter); }), kBound) << c.name;
    EXPECT_EQ(outcome.error(), kServerUnreachable) << c.name << ": " << outcome.describe();
    EXPECT_TRUE(says(outcome, "the database server cannot be reached"))
        << c.name << ": " << outcome.describe();
  }
  server.start();
  EXPECT_EQ(state(), before);
  for (const AnyCall& c : every_call()) {
    const IoStatus outcome = c.call(*counter);
    EXPECT_TRUE(outcome.ok()) << c.name << ": " << outcome.describe();
  }
}

// A restart between two calls is seen before the next call is sent: it goes to a new
// connection and succeeds at once.
class RestartedBetweenCalls : public ServerGone,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(RestartedBetweenCalls, TheNextCallGoesThrough) {
  fill();
  for (const AnyCall& c : every_call()) {
    server.stop(GetParam());
    server.start();
    const IoStatus outcome = c.call(*counter);
    EXPECT_TRUE(outcome.ok()) << c.name << ": " << outcome.describe();
  }
}

INSTANTIATE_TEST_SUITE_P(StopModes, RestartedBetweenCalls, ::testing::Values("fast", "immediate"),
                         [](const auto& info) { return std::string(info.param); });

// The network cut: nothing answers and nothing is closed. Time-outs are short here so that the
// test is; the bound comes from the session's statement time-out and the connect time-out.
class NetworkCut : public ServerGone {
 protected:
  CuttableLink link{server.socket()};
  std::string through_link() const {
    return "host=127.0.0.1 port=" + std::to_string(link.port()) + " dbname=" + db.name() +
           " user=gemmora_test connect_timeout=2 options='-c statement_timeout=1000'";
  }
};

TEST_F(NetworkCut, EveryCallEndsWithinItsTimeOutsAndNothingIsHalfWritten) {
  fill();
  const std::string before = state();
  std::unique_ptr<StockDatabase> far_counter;
  ASSERT_TRUE(StockDatabase::connect(through_link(), far_counter).ok());
  ASSERT_TRUE(far_counter->check_schema().ok());

  link.cut();
  IoStatus read;
  std::vector<StoredRecord> found;
  EXPECT_LT(timed([&] { read = far_counter->records_of_code(1, found); }), kBound);
  EXPECT_EQ(read.error(), kNoAnswer) << read.describe();
  // The connection was given up; a new one finds no answer either.
  IoStatus write;
  EXPECT_LT(timed([&] { write = far_counter->insert(make_record({9, "Ours"})); }), kBound);
  EXPECT_EQ(write.error(), kServerUnreachable) << write.describe();
  std::unique_ptr<StockDatabase> starting;
  IoStatus start;
  EXPECT_LT(timed([&] { start = StockDatabase::connect(through_link(), starting); }), kBound);
  EXPECT_EQ(start.error(), kServerUnreachable) << start.describe();

  link.mend();
  EXPECT_EQ(state(), before);
  const IoStatus again = far_counter->insert(make_record({9, "Ours"}));
  EXPECT_TRUE(again.ok()) << again.describe();
}

// The add screen's look-up of a code waits for one answer: a look-up that found none does not
// try the server again for the unfilled bytes of the last record.
TEST_F(NetworkCut, TheAddScreensLookUpWaitsOnce) {
  fill();
  std::unique_ptr<StockDatabase> far_counter;
  ASSERT_TRUE(StockDatabase::connect(through_link(), far_counter).ok());
  stock::DatabaseEngine screens_stock(std::move(far_counter));
  ASSERT_TRUE(screens_stock.open(stock::OpenMode::append).ok());
  link.cut();
  staff a = numbered_record(40);
  const std::string before = record_bytes(a);
  bool held = true;
  // One answer's wait is the statement time-out and 2 s; a second try would add a connect's 2 s.
  EXPECT_LT(timed([&] { held = screens_stock.checkid(9, a); }), 4500ms);
  EXPECT_FALSE(held);
  EXPECT_EQ(screens_stock.scanned().error(), kNoAnswer) << screens_stock.scanned().describe();
  EXPECT_EQ(record_bytes(a), before);
}

TEST_F(NetworkCut, AWriteCutOffBeforeItsCommitChangesNothing) {
  fill();
  const std::string before = state();
  std::unique_ptr<StockDatabase> far_counter;
  ASSERT_TRUE(StockDatabase::connect(through_link(), far_counter).ok());
  const StoredRecord shown = record_of(2);
  link.cut();
  staff changed = shown.record;
  changed.Quantity = 99;
  IoStatus outcome;
  EXPECT_LT(timed([&] { outcome = far_counter->update(shown, changed); }), kBound);
  EXPECT_EQ(outcome.error(), kNoAnswer) << outcome.describe();
  EXPECT_TRUE(says(outcome, "nothing was changed")) << outcome.describe();
  link.mend();
  EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace gemmora::testing::database
