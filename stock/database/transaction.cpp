#include "stock/database/transaction.h"

#include <string_view>

#include "stock/database/stock_database.h"

namespace gemmora::stock::database {

namespace {

// A write asks for no access mode of its own: a server set read-only, or a standby, keeps its
// transactions read-only, which the write is told at once. Otherwise the id is asked for at the
// start: it makes the server assign one now.
constexpr const char* kBeginWrite =
    "BEGIN ISOLATION LEVEL READ COMMITTED;"
    "SELECT pg_catalog.current_setting('transaction_read_only'),"
    "       CASE WHEN pg_catalog.current_setting('transaction_read_only') OPERATOR(pg_catalog.=)"
    "                 'off' THEN pg_catalog.pg_current_xact_id()::pg_catalog.text END";
constexpr Statement kTransactionStatus = {
    "gemmora_transaction_status",
    "SELECT pg_catalog.pg_xact_status($1::pg_catalog.text::pg_catalog.xid8)"};

bool connection_failed(const IoStatus& status) {
  return status.error() == kConnectionLost || status.error() == kNoAnswer;
}

IoStatus outcome_unknown() {
  return IoStatus::refused(Reason::outcome_unknown, EINPROGRESS,
                           "the database server's answer to the commit never came, so whether "
                           "the change was saved is not known: look at the stock again once the "
                           "server answers");
}

// After a COMMIT whose answer never came: asks the server, on a new connection, what became of
// the transaction.
IoStatus outcome_of(Connection& connection, const std::string& transaction_id) {
  if (!connection.ensure_open().ok()) return outcome_unknown();
  Result status;
  const IoStatus asked =
      connection.run(kTransactionStatus, Params().text(transaction_id), status, Rows::text);
  if (!asked.ok() || PQntuples(status.get()) != 1 || PQgetisnull(status.get(), 0, 0)) {
    return outcome_unknown();
  }
  const std::string_view outcome = PQgetvalue(status.get(), 0, 0);
  if (outcome == "committed") return {};
  if (outcome == "aborted") return nothing_saved(IoStatus::failure(kConnectionLost));
  return outcome_unknown();  // still in progress in the old session: a network cut
}

}  // namespace

IoStatus nothing_saved(IoStatus failure) {
  if (failure.error() == kConnectionLost) {
    return IoStatus::failure(kConnectionLost,
                             "the connection to the database server was lost; nothing was "
                             "changed");
  }
  if (failure.error() == kNoAnswer) {
    return IoStatus::failure(kNoAnswer,
                             "the database server did not answer in time; nothing was changed");
  }
  if (failure.error() == kGivenUp) {
    return IoStatus::failure(kGivenUp, failure.describe() + "; nothing was changed");
  }
  return failure;
}

void roll_back(Connection& connection) {
  if (!connection.in_transaction()) return;
  if (!connection.run("ROLLBACK").ok()) connection.close();
}

IoStatus begin_write(Connection& connection, std::string& transaction_id) {
  Result id;
  if (IoStatus begun = connection.run(kBeginWrite, &id); !begun.ok()) {
    roll_back(connection);
    return nothing_saved(begun);
  }
  if (std::string_view(PQgetvalue(id.get(), 0, 0)) != "off") {
    roll_back(connection);
    return read_only_database();
  }
  transaction_id = PQgetvalue(id.get(), 0, 1);
  return {};
}

IoStatus commit_write(Connection& connection, const std::string& transaction_id) {
  const IoStatus committed = connection.run("COMMIT");
  if (committed.ok()) return {};
  // A wait given up with the COMMIT sent: the server may have it or not, and is not asked, for
  // the one who gave up will not wait on it again.
  if (committed.error() == kGivenUp) return outcome_unknown();
  if (connection_failed(committed)) return outcome_of(connection, transaction_id);
  roll_back(connection);
  return committed;
}

IoStatus in_write_transaction(Connection& connection, const std::function<IoStatus()>& body) {
  std::string transaction_id;
  if (IoStatus begun = begin_write(connection, transaction_id); !begun.ok()) return begun;
  if (IoStatus done = body(); !done.ok()) {
    roll_back(connection);
    return nothing_saved(done);
  }
  return commit_write(connection, transaction_id);
}

IoStatus in_snapshot(Connection& connection, const std::function<IoStatus()>& body) {
  if (IoStatus begun = connection.run(kBeginSnapshot); !begun.ok()) {
    roll_back(connection);
    return begun;
  }
  IoStatus done = body();
  if (!done.ok()) {
    roll_back(connection);
    return done;
  }
  if (IoStatus ended = connection.run("COMMIT"); !ended.ok()) {
    roll_back(connection);
    return ended;
  }
  return {};
}

}  // namespace gemmora::stock::database
