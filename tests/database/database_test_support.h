// What the database tests share: the test server the fixture started (or one of a test's own,
// to stop and start), a fresh database for each test, a plain libpq session to look at what
// landed and to hold locks, psql, and a watch on what a session is waiting for.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stock/database/stock_database.h"
#include "stock/staff.h"
#include "support/temp_dir.h"

namespace gemmora::testing::database {

using stock::IoStatus;
using stock::staff;
using stock::database::StockDatabase;
using stock::database::StoredRecord;

// A server's socket folder: the fixture's (GEMMORA_TEST_POSTGRES names its folder), or that of
// a server of a test's own.
std::string shared_server_socket();

// A cluster of one test's own, which the test may stop and start.
class PrivateServer {
 public:
  PrivateServer();
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // A hot standby of `primary`, which streams its changes and takes none of its own.
  struct StandbyOf {
    const PrivateServer& primary;
  };
  explicit PrivateServer(StandbyOf standby);

  const std::string& socket() const { return socket_; }
  void stop(std::string_view mode = "immediate");
  void start();

 private:
  TempDir folder_;  // names the cluster; the destructor destroys the cluster before it goes
  std::string socket_;
};

using Rows = std::vector<std::vector<std::string>>;

// A plain libpq session as the server's superuser, for the tests' own SQL. Parameters travel as
// text; a bytea parameter as `hex_bytea` gives it.
class SqlSession {
 public:
  explicit SqlSession(const std::string& conninfo);
  ~SqlSession();
  SqlSession(const SqlSession&) = delete;
  SqlSession& operator=(const SqlSession&) = delete;

  // Rows as text (NULL as "<null>"); a failure fails the test.
  Rows query(const std::string& sql, const std::vector<std::string>& params = {});
  std::string value(const std::string& sql, const std::vector<std::string>& params = {});
  // The SQLSTATE of a statement that must fail.
  std::string failure(const std::string& sql, const std::vector<std::string>& params = {});

 private:
  PGconn* connection_;
};

std::string hex_bytea(std::string_view bytes);

// What a test's database holds when it is made.
enum class Holding {
  a_stock,  // the stock that init makes, empty: copied from a template made once per server
};

// A database of its own for one test, dropped at its end.
class TestDatabase {
 public:
  explicit TestDatabase(std::string socket = shared_server_socket(),
                        std::string_view encoding = "UTF8");
  explicit TestDatabase(Holding holding, std::string socket = shared_server_socket());
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const std::string& socket() const { return socket_; }
  // As the superuser, with `extra` keywords after.
  std::string conninfo(std::string_view extra = "") const;
  // The library connected (and the test failed when it cannot be).
  std::unique_ptr<StockDatabase> open(std::string_view extra = "") const;
  // The library connected to a database holding the stock.
  std::unique_ptr<StockDatabase> open_initialised(std::string_view extra = "") const;
  std::unique_ptr<SqlSession> session() const;

 private:
  std::string socket_;
  std::string name_;
};

// A login role of one test's own on a server, dropped at its end (declared before the
// TestDatabase its rights are in, so that it goes after it).
class TestRole {
 public:
  // `options` as CREATE ROLE takes them, e.g. "PASSWORD 'x' IN ROLE password_login".
  explicit TestRole(std::string socket = shared_server_socket(), std::string_view options = "");
  ~TestRole();
  TestRole(const TestRole&) = delete;
  TestRole& operator=(const TestRole&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string socket_;
  std::string name_;
};

// The rights a counter's role is given: the four grants the library's header and README's set-up
// name.
void grant_counter_rights(SqlSession& sql, const std::string& role);

// psql's unaligned rows ("|" between fields), or its standard error when it fails.
struct PsqlRun {
  int status;
  std::string out;
  std::string err;
};
PsqlRun psql(const TestDatabase& database, const std::string& sql);

// Waits until a session of `application_name` on the observer's database waits on `what` (a
// wait_event_type such as "Lock", or a wait_event such as "SyncRep"); false after 30 s. The
// tests run side by side on one server, under the same application names: a session of
// another test's database never counts. Nothing is decided by this timing: it only tells when
// the forced order is in place.
bool wait_until_waiting(SqlSession& observer, const std::string& application_name,
                        const std::string& what);

// Every record in the stock's order, read by the library.
std::vector<StoredRecord> scan_all(StockDatabase& database);
// The records of a name, read by the library.
std::vector<StoredRecord> records_named(StockDatabase& database, std::string_view name);
// The records' bytes back to back, as a stock file holds them.
std::string stock_file_bytes(StockDatabase& database);
// The same, read with plain SQL in the stock's order.
std::string stock_bytes_by_sql(SqlSession& sql);
// Adds the records (whole ones, back to back) to the stock in one import.
void import_records(StockDatabase& database, std::string_view bytes);

// Runs `call` and tells how long it took.
template <typename Call>
std::chrono::milliseconds timed(Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

}  // namespace gemmora::testing::database
