// One connection to the database server, over libpq's asynchronous calls so that every wait is
// bounded: connecting by the connection's connect_timeout, every answer by the session's
// statement_timeout and a margin. A connection the server closed is made anew before the next
// request; one that failed or did not answer in time is closed, which ends its transaction.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stock/io_status.h"
#include "stock/stock_engine.h"

namespace gemmora::stock::database {

struct ResultDeleter {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnectionDeleter {
  void operator()(PGconn* connection) const noexcept { PQfinish(connection); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionDeleter>;

// The parameters of one statement: integers and byte strings in binary, texts as text.
class Params {
 public:
  Params& int32(std::int32_t value);
  Params& int64(std::int64_t value);
  Params& bytes(std::string_view value);
  Params& text(std::string_view value);
  // A text, or NULL when there is none.
  Params& optional_text(const std::optional<std::string>& value);

  int count() const { return static_cast<int>(storage_.size()); }
  // The arrays libpq takes; valid until the next change.
  const char* const* values() const;
  const int* lengths() const;
  const int* formats() const { return formats_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<bool> nulls_;
  std::vector<int> formats_;
  mutable std::vector<const char*> values_;
  mutable std::vector<int> lengths_;
};

// A statement of ours, prepared once on each connection and run by its name.
struct Statement {
  const char* name;
  const char* sql;
};

enum class Rows { text, binary };

class Connection {
 public:
  // Checks that `conninfo` can be read; no connection is tried yet.
  static IoStatus prepare(const std::string& conninfo, std::unique_ptr<Connection>& out);
  explicit Connection(std::string conninfo);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A working connection, out of any transaction: the one there is, or a new one.
  IoStatus ensure_open();
  bool is_open() const { return handle_ != nullptr; }
  // Ends the connection; the server rolls back whatever it had open.
  void close();

  // Plain SQL of our own, statements separated by ';', in one round trip; `last` takes the last
  // statement's result.
  IoStatus run(const char* sql, Result* last = nullptr);
  // One statement with parameters; rows come back as asked.
  IoStatus run(const char* sql, const Params& params, Result& out, Rows rows = Rows::binary);
  IoStatus run(const Statement& statement, const Params& params, Result& out,
               Rows rows = Rows::binary);

  // One statement whose rows come one at a time, as the server sends them, all from the
  // statement's one snapshot: each row to `take`, in binary, and nullptr whenever the rows that
  // have come are all taken and the next ones are still on their way (and at the end). A failure
  // of `take` ends the connection.
  IoStatus run_row_by_row(const Statement& statement, const Params& params,
                          const std::function<IoStatus(const PGresult*)>& take);

  // COPY FROM STDIN, once a COPY statement's result said PGRES_COPY_IN: data, then the end
  // (`refusal` set: the COPY fails with it, and its transaction is aborted).
  IoStatus copy_data(std::string_view bytes);
  IoStatus copy_end(const char* refusal);

  // COPY TO STDOUT, once a COPY statement's result said PGRES_COPY_OUT: every piece of data to
  // `take` as it comes, then the statement's end. A failure of `take` ends the connection.
  IoStatus copy_out(const std::function<IoStatus(std::string_view)>& take);

  // Whether the server holds a transaction of this connection open.
  bool in_transaction() const;

  // Who is told of a wait on the server that lasts, and may end it (nullptr: no one).
  void watch_waits(Waiting* waiting) { waiting_ = waiting; }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Waited { ready, too_long, given_up };
  Waited wait_for(PGconn* c, bool for_write, Clock::time_point deadline);
  IoStatus given_up();
  IoStatus connect_now();
  IoStatus set_up_session();
  bool closed_by_server();
  IoStatus flush(Clock::time_point deadline);
  IoStatus collect(Result* out);
  IoStatus prepare_once(const Statement& statement);
  // The connection closed (a later call makes a new one), and the failure to give.
  IoStatus lost();
  IoStatus no_answer();
  IoStatus unreachable(std::string_view detail, PGconn* attempt = nullptr);
  Clock::time_point answer_deadline() const { return Clock::now() + answer_timeout_; }

  std::string conninfo_;
  ConnectionHandle handle_;
  std::vector<const Statement*> prepared_;
  std::chrono::milliseconds answer_timeout_;
  Waiting* waiting_ = nullptr;
};

// The words for a server's refusal of a statement, by its SQLSTATE.
IoStatus failure_of(const PGresult* result);
// A change asked of a server that takes none now.
IoStatus read_only_database();

}  // namespace gemmora::stock::database
