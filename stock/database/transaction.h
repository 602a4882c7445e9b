// The transactions of the database engine's calls. A write is one transaction whose id is known
// before its COMMIT goes out, so that a connection lost during the COMMIT can be asked about
// afterwards: saved, or not. A read that needs one view of the stock runs in one snapshot.
#pragma once

#include <functional>
#include <string>

#include "stock/database/connection.h"
#include "stock/io_status.h"

namespace gemmora::stock::database {

// Runs `body` in a write transaction and commits it. A refusal or failure of `body` rolls it
// back; so does a connection lost before the COMMIT, which the failure says. A connection
// lost during the COMMIT is made anew and the server asked whether the transaction committed.
IoStatus in_write_transaction(Connection& connection, const std::function<IoStatus()>& body);

// The same in steps, for an import whose body is spread over many calls.
IoStatus begin_write(Connection& connection, std::string& transaction_id);
IoStatus commit_write(Connection& connection, const std::string& transaction_id);
// Rolls back what is open; a connection that cannot is closed, which rolls it back too.
void roll_back(Connection& connection);
// A failure before the COMMIT: nothing was changed, and where the connection went, it says so.
IoStatus nothing_saved(IoStatus failure);

// What begins one snapshot.
inline constexpr char kBeginSnapshot[] = "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY";
// Runs `body` in one snapshot, and ends it.
IoStatus in_snapshot(Connection& connection, const std::function<IoStatus()>& body);

}  // namespace gemmora::stock::database
