/*
 * Starts and drives PostgreSQL servers for tests through a script, and makes databases, roles and
 * sessions on them that go away with their objects. A server is known by its socket folder, from
 * which connection strings are built; administrative statements run in short sessions on the
 * postgres database. Set-up that cannot go on throws, while a failed statement or clean-up is
 * recorded as a test failure and the code continues. The helpers at the end read or fill a stock,
 * either through the library or with plain SQL, so that a test can compare the two.
 */
#include "database_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/command_runner.h"
#include "support/stock_fixture.h"
#include "support/temp_dir.h"

namespace gemmora::testing::database {

namespace {

using namespace std::chrono_literals;

// A missing file and an empty first line both leave the string empty, so one check covers both.
std::string cluster_socket(const std::filesystem::path& folder) {
  std::ifstream recorded(folder / "cluster");
  std::string socket;
  std::getline(recorded, socket);
  if (socket.empty()) throw std::runtime_error("no test cluster in " + folder.string());
  return socket;
}

void run_script(const std::vector<std::string>& arguments) {
  const CommandRun run = run_command(GEMMORA_TEST_POSTGRES_SCRIPT, "/", arguments);
  if (run.status != 0) {
    throw std::runtime_error("test-postgres.sh " + arguments.front() + " failed: " + run.err);
  }
}

// Names of this process's own, of letters, digits and underscores only.
std::string unique_name(std::string_view kind) {
  // The count is shared by all kinds: process 4321 may get gemmora_t4321_0, then gemmora_r4321_1.
  // Keep kinds in lower case: SQL folds the unquoted name to lower case, but a connection string
  // does not.
  static std::atomic<int> made{0};
  return "gemmora_" + std::string(kind) + std::to_string(::getpid()) + "_" + std::to_string(made++);
}

std::string admin_conninfo(const std::string& socket, std::string_view database) {
  return "host=" + socket + " user=gemmora_test dbname=" + std::string(database);
}

constexpr const char* kStockTemplate = "gemmora_stock_template";
// The advisory lock that lets one test process at a time make the template.
constexpr const char* kTemplateLock = "4712302585131054";

// The template of the databases that hold a stock, made by init on the first call on a server.
// Parallel test processes take turns; the template is made under another name and renamed once
// whole, so no process copies one half made.
void ensure_stock_template(const std::string& socket) {
  SqlSession admin(admin_conninfo(socket, "postgres"));
  // Advisory locks count per database, so processes exclude each other only because they all
  // connect to postgres here. The lock belongs to the session: if a step below throws, closing
  // admin releases it.
  admin.query(std::string("SELECT pg_catalog.pg_advisory_lock(") + kTemplateLock + ")");
  const bool there = admin.value("SELECT count(*) FROM pg_catalog.pg_database WHERE datname = $1",
                                 {kStockTemplate}) != "0";
  if (!there) {
    const std::string building = unique_name("building");
    admin.query("CREATE DATABASE " + building +
                " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
    {
      // The block destroys the library's connection before the rename, which PostgreSQL refuses
      // while another session is in the database.
      std::unique_ptr<StockDatabase> stock;
      const IoStatus connected = StockDatabase::connect(admin_conninfo(socket, building), stock);
      // Carries whichever step failed first into the single check below; init runs only on a
      // connection that was made.
      const IoStatus made = connected.ok() ? stock->init() : connected;
      if (!made.ok()) throw std::runtime_error("the stock template: " + made.describe());
    }
    // Renaming waits for no session; the one that made the stock has ended, or is ending.
    admin.query("ALTER DATABASE " + building + " RENAME TO " + kStockTemplate);
  }
  admin.query(std::string("SELECT pg_catalog.pg_advisory_unlock(") + kTemplateLock + ")");
}

}  // namespace

std::string shared_server_socket() {
  const char* folder = std::getenv("GEMMORA_TEST_POSTGRES");
  if (!folder) {
    throw std::runtime_error(
        "GEMMORA_TEST_POSTGRES is not set: run the tests through ctest, or start a server with "
        "scripts/test-postgres.sh create DIR and set GEMMORA_TEST_POSTGRES=DIR");
  }
  return cluster_socket(folder);
}

// --- PrivateServer ---------------------------------------------------------------------------

PrivateServer::PrivateServer() {
  run_script({"create", folder_.path().string()});
  socket_ = cluster_socket(folder_.path());
}

// The primary must already have been created, as the script is given its folder. The reference is
// used only during this call and not kept.
PrivateServer::PrivateServer(StandbyOf standby) {
  run_script({"create-standby", folder_.path().string(), standby.primary.folder_.path().string()});
  socket_ = cluster_socket(folder_.path());
}

// An exception leaving a destructor would end the whole test process, so a failed destroy is
// reported as a test failure instead.
PrivateServer::~PrivateServer() {
  try {
    run_script({"destroy", folder_.path().string()});
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

void PrivateServer::stop(std::string_view mode) {
  run_script({"stop", folder_.path().string(), std::string(mode)});
}

void PrivateServer::start() {
  run_script({"start", folder_.path().string()});
}

// --- SqlSession ------------------------------------------------------------------------------

SqlSession::SqlSession(const std::string& conninfo) : connection_(PQconnectdb(conninfo.c_str())) {
  // PQconnectdb hands back an object even when it fails. The message lives in that object, so it
  // is copied before PQfinish, which is needed here because a constructor that throws gets no
  // destructor call.
  if (PQstatus(connection_) != CONNECTION_OK) {
    const std::string why = PQerrorMessage(connection_);
    PQfinish(connection_);
    throw std::runtime_error("test session: " + why);
  }
  // Drops the server's notices, which libpq would otherwise print to standard error.
  PQsetNoticeProcessor(
      connection_, [](void*, const char*) {}, nullptr);
}

SqlSession::~SqlSession() {
  PQfinish(connection_);
}

namespace {

// The pointers borrow from params, which outlives the call. Values end at their first zero byte,
// so binary data must come through hex_bytea. The server infers the parameter types, results come
// as text, and one call takes only one statement.
PGresult* exec_text(PGconn* c, const std::string& sql, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  return PQexecParams(c, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                      nullptr, nullptr, 0);
}

}  // namespace

// A failure is recorded but not thrown, and the caller gets no rows. A statement that returns
// none, such as BEGIN, also gives an empty result.
Rows SqlSession::query(const std::string& sql, const std::vector<std::string>& params) {
  PGresult* result = exec_text(connection_, sql, params);
  Rows rows;
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
  } else {
    for (int r = 0; r < PQntuples(result); ++r) {
      auto& row = rows.emplace_back();
      for (int c = 0; c < PQnfields(result); ++c) {
        row.push_back(PQgetisnull(result, r, c) ? "<null>" : PQgetvalue(result, r, c));
      }
    }
  }
  PQclear(result);
  return rows;
}

// A failed query gives no rows, so it is reported twice: by query and again here.
std::string SqlSession::value(const std::string& sql, const std::vector<std::string>& params) {
  const Rows rows = query(sql, params);
  if (rows.size() != 1 || rows[0].size() != 1) {
    ADD_FAILURE() << sql << ": not one value";
    return {};
  }
  return rows[0][0];
}

std::string SqlSession::failure(const std::string& sql, const std::vector<std::string>& params) {
  PGresult* result = exec_text(connection_, sql, params);
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  // The field is null when the statement succeeded. It points into the result, so it is copied
  // before PQclear.
  std::string sqlstate = state ? state : "";
  if (sqlstate.empty()) ADD_FAILURE() << sql << ": did not fail";
  PQclear(result);
  return sqlstate;
}

std::string hex_bytea(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex = "\\x";
  for (const char b : bytes) {
    // The cast matters where char is signed: byte 0xE9 would be negative and index before the
    // table. As unsigned it gives 14 and 9, so "e9".
    hex += kDigits[static_cast<unsigned char>(b) >> 4];
    hex += kDigits[static_cast<unsigned char>(b) & 0xF];
  }
  return hex;
}

namespace {

// The bytes of a bytea in its text form ("\\x" and hex digits), as SqlSession gives it.
std::string bytes_of_hex_bytea(std::string_view hex) {
  // Takes lower-case digits only, as PostgreSQL writes them: "4f" gives 4 and 15, and 4 << 4 | 15
  // is 0x4F.
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  if (!hex.starts_with("\\x")) {
    ADD_FAILURE() << "not a bytea in hex: " << hex;
    return bytes;
  }
  for (std::size_t i = 2; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(digit(hex[i]) << 4 | digit(hex[i + 1]));
  }
  return bytes;
}

}  // namespace

// --- TestDatabase ----------------------------------------------------------------------------

TestDatabase::TestDatabase(std::string socket, std::string_view encoding)
    : socket_(std::move(socket)), name_(unique_name("t")) {
  // PostgreSQL allows an encoding or locale unlike the template's only when copying template0; the
  // C locale goes with any encoding.
  SqlSession admin(admin_conninfo(socket_, "postgres"));
  // The name is ours, made of letters, digits and underscores; the encoding a constant.
  admin.query("CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING '" +
              std::string(encoding) + "' LC_COLLATE 'C' LC_CTYPE 'C'");
}

TestDatabase::TestDatabase(Holding, std::string socket)
    : socket_(std::move(socket)), name_(unique_name("t")) {
  ensure_stock_template(socket_);
  // CREATE DATABASE fails while another session is connected to its template, so tests must open
  // their copies and never the template itself.
  SqlSession(admin_conninfo(socket_, "postgres"))
      .query("CREATE DATABASE " + name_ + " TEMPLATE " + kStockTemplate);
}

TestDatabase::~TestDatabase() {
  try {
    SqlSession admin(admin_conninfo(socket_, "postgres"));
    // FORCE ends sessions a test left open, which would otherwise block the drop. A session cannot
    // drop its own database, hence the one on postgres.
    admin.query("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

// When a keyword is repeated libpq takes the last, so an extra of "user=x" replaces gemmora_test.
std::string TestDatabase::conninfo(std::string_view extra) const {
  std::string info = admin_conninfo(socket_, name_);
  if (!extra.empty()) info += " " + std::string(extra);
  return info;
}

std::unique_ptr<StockDatabase> TestDatabase::open(std::string_view extra) const {
  std::unique_ptr<StockDatabase> database;
  const IoStatus connected = StockDatabase::connect(conninfo(extra), database);
  if (!connected.ok()) throw std::runtime_error("connect: " + connected.describe());
  return database;
}

std::unique_ptr<StockDatabase> TestDatabase::open_initialised(std::string_view extra) const {
  auto database = open(extra);
  if (const IoStatus made = database->init(); !made.ok()) {
    throw std::runtime_error("init: " + made.describe());
  }
  return database;
}

std::unique_ptr<SqlSession> TestDatabase::session() const {
  return std::make_unique<SqlSession>(conninfo());
}

TestRole::TestRole(std::string socket, std::string_view options)
    : socket_(std::move(socket)), name_(unique_name("r")) {
  SqlSession(admin_conninfo(socket_, "postgres"))
      .query("CREATE ROLE " + name_ + " LOGIN " + std::string(options));
}

// The catch is for a failed connection. A refused DROP ROLE, as when the role still holds rights
// in some database, is reported by query itself.
TestRole::~TestRole() {
  try {
    SqlSession(admin_conninfo(socket_, "postgres")).query("DROP ROLE IF EXISTS " + name_);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

// The session must be in the database that holds the stock, since grants on a schema and its
// tables apply to that database alone. The role name goes into the SQL unquoted.
void grant_counter_rights(SqlSession& sql, const std::string& role) {
  sql.query("GRANT USAGE ON SCHEMA gemmora TO " + role);
  sql.query("GRANT SELECT, INSERT, UPDATE, DELETE ON gemmora.stock TO " + role);
  sql.query("GRANT SELECT ON gemmora.login, gemmora.schema_version TO " + role);
  sql.query("GRANT EXECUTE ON FUNCTION gemmora.change_login_hash(text, text) TO " + role);
}

// The user's psqlrc is skipped and the client encoding fixed, so output does not depend on the
// machine. Rows come bare: 7 and Ring print as 7|Ring.
PsqlRun psql(const TestDatabase& database, const std::string& sql) {
  CommandOptions options;
  options.environment = {"PGCLIENTENCODING=UTF8"};
  const CommandRun run =
      run_command(GEMMORA_POSTGRES_BIN "/psql", "/",
                  {"-X", "-q", "-A", "-t", "-F", "|", "-v", "ON_ERROR_STOP=1", "-h",
                   database.socket(), "-U", "gemmora_test", "-d", database.name(), "-c", sql},
                  options);
  return {run.status, run.out, run.err};
}

// Asks every 2 ms. The observer must not be inside a transaction, where PostgreSQL keeps showing
// the first view of pg_stat_activity it gave, so a later wait would go unseen.
bool wait_until_waiting(SqlSession& observer, const std::string& application_name,
                        const std::string& what) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    const std::string waiting = observer.value(
        "SELECT count(*) FROM pg_stat_activity WHERE application_name = $1"
        " AND datname = current_database() AND (wait_event_type = $2 OR wait_event = $2)",
        {application_name, what});
    if (waiting != "0") return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Batches are appended in the order they come. A failed scan is recorded and what arrived before
// it is still returned.
std::vector<StoredRecord> scan_all(StockDatabase& database) {
  std::vector<StoredRecord> all;
  const IoStatus scanned = database.scan([&](std::span<const StoredRecord> batch) {
    all.insert(all.end(), batch.begin(), batch.end());
  });
  EXPECT_TRUE(scanned.ok()) << scanned.describe();
  return all;
}

std::vector<StoredRecord> records_named(StockDatabase& database, std::string_view name) {
  std::vector<StoredRecord> found;
  const IoStatus searched = database.records_named(name, [&](std::span<const StoredRecord> batch) {
    found.insert(found.end(), batch.begin(), batch.end());
  });
  EXPECT_TRUE(searched.ok()) << searched.describe();
  return found;
}

std::string stock_file_bytes(StockDatabase& database) {
  std::string bytes;
  for (const StoredRecord& s : scan_all(database)) bytes += record_bytes(s.record);
  return bytes;
}

// Goes round the library, so comparing it with stock_file_bytes checks what the library reads
// against what the table holds. The order by position is what makes the two comparable.
std::string stock_bytes_by_sql(SqlSession& sql) {
  std::string bytes;
  for (const auto& row : sql.query("SELECT record FROM gemmora.stock ORDER BY position")) {
    bytes += bytes_of_hex_bytea(row[0]);
  }
  return bytes;
}

// A failed ASSERT returns from this function only, so the caller carries on; the import is then
// destroyed without a commit. Empty input still begins and commits an import.
void import_records(StockDatabase& database, std::string_view bytes) {
  ASSERT_EQ(bytes.size() % sizeof(staff), 0u) << "a database holds whole records only";
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(database.begin_import(import).ok());
  for (std::size_t at = 0; at < bytes.size(); at += sizeof(staff)) {
    staff record;
    // Copied rather than cast, because the bytes at this offset need not be aligned for the
    // struct.
    std::memcpy(&record, bytes.data() + at, sizeof record);
    const IoStatus added = import->add(record);
    ASSERT_TRUE(added.ok()) << added.describe();
  }
  const IoStatus committed = import->commit();
  ASSERT_TRUE(committed.ok()) << committed.describe();
}

}  // namespace gemmora::testing::database
