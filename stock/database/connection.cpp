#include "stock/database/connection.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "stock/database/network_order.h"
#include "stock/database/schema.h"
#include "stock/database/stock_database.h"

namespace gemmora::stock::database {

namespace {

using namespace std::chrono_literals;

// libpq's settings that bound the time of a connection, given where the connection string
// gives none (they stand before the expanded string, which overrides them).
constexpr std::array<std::pair<const char*, const char*>, 7> kClientDefaults = {{
    {"connect_timeout", "10"},
    {"keepalives", "1"},
    {"keepalives_idle", "15"},
    {"keepalives_interval", "5"},
    {"keepalives_count", "3"},
    {"tcp_user_timeout", "30000"},
    {"fallback_application_name", "gemmora"},
}};

// Every connection first drops the search path the user or the server chose, before any name is
// resolved (as PostgreSQL's own client programs do), so that every name we use is the one we
// qualified. Then the session's time-outs: ours wherever the connection or the server set none,
// or a longer one, so that no wait outlasts the program's own bounds whatever the role's settings.
// Last, the statement time-out in force, for the answers' deadline.
constexpr const char* kSessionSetUp =
    "SELECT pg_catalog.set_config('search_path', '', false);"
    "SELECT pg_catalog.set_config(d.name, d.ms::pg_catalog.text, false)"
    "  FROM (VALUES ('statement_timeout', 30000), ('lock_timeout', 10000),"
    "               ('idle_in_transaction_session_timeout', 60000)) AS d (name, ms)"
    "  JOIN pg_catalog.pg_settings AS s ON s.name OPERATOR(pg_catalog.=) d.name"
    " WHERE s.setting::pg_catalog.int8 OPERATOR(pg_catalog.=) 0"
    "    OR s.setting::pg_catalog.int8 OPERATOR(pg_catalog.>) d.ms;"
    "SELECT setting FROM pg_catalog.pg_settings"
    " WHERE name OPERATOR(pg_catalog.=) 'statement_timeout'";

// How long past the server's statement time-out an answer may take before the connection is
// given up.
constexpr std::chrono::milliseconds kAnswerMargin = 2s;
constexpr std::chrono::milliseconds kSetUpBound = 30s;
constexpr int kDefaultConnectSeconds = 10;

struct FreeMemory {
  void operator()(void* p) const noexcept { PQfreemem(p); }
};
struct FreeOptions {
  void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, FreeOptions>;

void ignore_notice(void*, const char*) {}

std::string option_value(const PQconninfoOption* options, std::string_view keyword) {
  for (const PQconninfoOption* o = options; o && o->keyword; ++o) {
    if (keyword == o->keyword && o->val) return o->val;
  }
  return {};
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// libpq's words on one line, with every secret of the connection blotted out.
std::string scrubbed(std::string detail, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) replace_all(detail, secret, "*****");
  std::replace(detail.begin(), detail.end(), '\t', ' ');
  replace_all(detail, "\n", "; ");
  // The line ends libpq's words end with leave a "; " behind: it goes whole.
  while (detail.ends_with(';') || detail.ends_with(' ')) detail.pop_back();
  return detail;
}

}  // namespace

bool holds_a_password(const std::string& conninfo) {
  char* parse_error = nullptr;
  const Options parsed{PQconninfoParse(conninfo.c_str(), &parse_error)};
  PQfreemem(parse_error);
  return parsed && !option_value(parsed.get(), "password").empty();
}

namespace {

// The password of a connection attempt, wherever libpq took it from.
std::vector<std::string> secrets_of(const std::string& conninfo, PGconn* attempt) {
  std::vector<std::string> secrets{conninfo};
  char* parse_error = nullptr;
  if (Options parsed{PQconninfoParse(conninfo.c_str(), &parse_error)}) {
    secrets.push_back(option_value(parsed.get(), "password"));
  }
  PQfreemem(parse_error);
  if (attempt) {
    if (Options used{PQconninfo(attempt)}) secrets.push_back(option_value(used.get(), "password"));
  }
  std::erase_if(secrets, [](const std::string& s) { return s.empty(); });
  return secrets;
}

std::chrono::milliseconds connect_bound(PGconn* attempt) {
  int seconds = kDefaultConnectSeconds;
  if (Options used{PQconninfo(attempt)}) {
    const std::string value = option_value(used.get(), "connect_timeout");
    int given = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), given);
    // As libpq does: a time-out under 2 s is 2 s; none at all is ours, never endless.
    if (error == std::errc{} && end == value.data() + value.size() && given > 0) {
      seconds = std::max(given, 2);
    }
  }
  return std::chrono::seconds(seconds);
}

// How long a wait on the server lasts before the one waiting is told.
constexpr std::chrono::milliseconds kToldAfter = 1s;

int poll_for(pollfd* fds, nfds_t count, std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 60000)));
}

std::string_view sqlstate_of(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state ? state : "";
}

std::string_view constraint_of(const PGresult* result) {
  const char* name = PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME);
  return name ? name : "";
}

std::string primary_message(const PGresult* result) {
  const char* message = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  return message ? message : "no reason given";
}

}  // namespace

// --- Params ---------------------------------------------------------------------------------

Params& Params::int32(std::int32_t value) {
  append_big_endian(storage_.emplace_back(), static_cast<std::uint32_t>(value));
  formats_.push_back(1);
  nulls_.push_back(false);
  return *this;
}

Params& Params::int64(std::int64_t value) {
  append_big_endian(storage_.emplace_back(), static_cast<std::uint64_t>(value));
  formats_.push_back(1);
  nulls_.push_back(false);
  return *this;
}

Params& Params::bytes(std::string_view value) {
  storage_.emplace_back(value);
  formats_.push_back(1);
  nulls_.push_back(false);
  return *this;
}

Params& Params::text(std::string_view value) {
  storage_.emplace_back(value);
  formats_.push_back(0);
  nulls_.push_back(false);
  return *this;
}

Params& Params::optional_text(const std::optional<std::string>& value) {
  text(value.value_or(""));
  nulls_.back() = !value;
  return *this;
}

const char* const* Params::values() const {
  values_.clear();
  for (std::size_t i = 0; i < storage_.size(); ++i) {
    values_.push_back(nulls_[i] ? nullptr : storage_[i].c_str());
  }
  return values_.data();
}

const int* Params::lengths() const {
  lengths_.clear();
  for (const std::string& s : storage_) lengths_.push_back(static_cast<int>(s.size()));
  return lengths_.data();
}

// --- Connection -----------------------------------------------------------------------------

Connection::Connection(std::string conninfo)
    : conninfo_(std::move(conninfo)), answer_timeout_(kSetUpBound) {}

Connection::~Connection() = default;

IoStatus Connection::prepare(const std::string& conninfo, std::unique_ptr<Connection>& out) {
  char* parse_error = nullptr;
  const Options parsed{PQconninfoParse(conninfo.c_str(), &parse_error)};
  // libpq's own words may quote the string, password and all: they are never shown.
  const std::unique_ptr<char, FreeMemory> dropped(parse_error);
  if (!parsed) {
    return IoStatus::failure(EINVAL,
                             "the database setting can be read neither as a libpq connection "
                             "string nor as a URI");
  }
  out = std::make_unique<Connection>(conninfo);
  return {};
}

void Connection::close() {
  handle_.reset();
  prepared_.clear();
}

bool Connection::in_transaction() const {
  return handle_ && PQtransactionStatus(handle_.get()) != PQTRANS_IDLE;
}

IoStatus Connection::lost() {
  close();
  return IoStatus::failure(kConnectionLost, "the connection to the database server was lost");
}

IoStatus Connection::given_up() {
  close();
  return IoStatus::failure(kGivenUp, "the wait for the database server was ended (Ctrl-C)");
}

// Waits until the socket can be read (or written), or the deadline passes, or the one waiting
// gives the wait up; after a second the one waiting is told, and again when the wait ends.
Connection::Waited Connection::wait_for(PGconn* c, bool for_write, Clock::time_point deadline) {
  const auto tell_at = Clock::now() + kToldAfter;
  bool told = false;
  const auto done = [&](Waited how) {
    if (told) waiting_->ended();
    return how;
  };
  for (;;) {
    const int give_up = waiting_ ? waiting_->give_up_fd() : -1;
    pollfd fds[2] = {{PQsocket(c), static_cast<short>(for_write ? POLLOUT | POLLIN : POLLIN), 0},
                     {give_up, POLLIN, 0}};
    const bool can_tell = waiting_ != nullptr && !told;
    const int ready =
        poll_for(fds, give_up >= 0 ? 2 : 1, can_tell ? std::min(tell_at, deadline) : deadline);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return done(Waited::ready);  // the next libpq call reports it
    if (give_up >= 0 && (fds[1].revents & POLLIN) != 0) return done(Waited::given_up);
    if (ready > 0) return done(Waited::ready);
    if (Clock::now() >= deadline) return done(Waited::too_long);
    if (can_tell && Clock::now() >= tell_at) {
      waiting_->begun();
      told = true;
    }
  }
}

IoStatus Connection::no_answer() {
  close();
  return IoStatus::failure(kNoAnswer, "the database server did not answer in time");
}

namespace {

// What kept the connection from being made, in libpq's words (English ones, when the locale gives
// libpq no others): a login the server refused, a service the service file does not define, a
// certificate that cannot be checked, or a server that cannot be reached at all.
std::string_view why_not_connected(PGconn* attempt, std::string_view detail) {
  const auto mentions = [&](std::string_view words) {
    return detail.find(words) != std::string_view::npos;
  };
  if (attempt && PQconnectionNeedsPassword(attempt)) {
    return "the database server asks for a password, and none was found (put it in the "
           "password file, ~/.pgpass)";
  }
  if (mentions("password authentication failed") || mentions("no password supplied") ||
      mentions("authentication failed")) {
    return "the database server refused the login";
  }
  if (mentions("definition of service") || mentions("service file")) {
    return "the connection names a service that no service file defines";
  }
  if (mentions("no pg_hba.conf entry")) {
    return "the database server lets this login in from nowhere here (pg_hba.conf)";
  }
  if (mentions("certificate") || mentions("SSL error") || mentions("SSL was required")) {
    return "the secure connection to the database server could not be set up";
  }
  if (mentions("database \"") && mentions("does not exist")) {
    return "the database named does not exist on the server";
  }
  return "the database server cannot be reached";
}

}  // namespace

IoStatus Connection::unreachable(std::string_view detail, PGconn* attempt) {
  std::string words(why_not_connected(attempt, detail));
  if (!detail.empty()) words += " (" + std::string(detail) + ")";
  close();
  return IoStatus::failure(kServerUnreachable, std::move(words));
}

// True when the server has closed the connection since it was last used (a restart, a
// shutdown): seen without sending anything, so the request can go to a new connection.
bool Connection::closed_by_server() {
  PGconn* c = handle_.get();
  // What waits is taken in and parsed: the server's last words (a FATAL error), then the end of
  // the stream, which only a read that finds nothing more reports. A few rounds are enough for
  // that; anything else an idle connection hears (a notice, a parameter's status) is small.
  for (int round = 0; round < 4 && PQstatus(c) == CONNECTION_OK; ++round) {
    pollfd fd{PQsocket(c), POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) break;
    if (PQconsumeInput(c) == 0) return true;
    PQisBusy(c);
  }
  return PQstatus(c) != CONNECTION_OK;
}

IoStatus Connection::ensure_open() {
  if (handle_ && !closed_by_server()) {
    // A transaction left behind is never carried into the next call.
    if (PQtransactionStatus(handle_.get()) == PQTRANS_IDLE) return {};
  }
  close();
  return connect_now();
}

IoStatus Connection::connect_now() {
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const auto& [keyword, value] : kClientDefaults) {
    keywords.push_back(keyword);
    values.push_back(value);
  }
  keywords.push_back("dbname");
  values.push_back(conninfo_.c_str());
  // Texts go to the server as UTF-8, whatever the string asks.
  keywords.push_back("client_encoding");
  values.push_back("UTF8");
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  ConnectionHandle attempt(PQconnectStartParams(keywords.data(), values.data(), 1));
  if (!attempt) return IoStatus::failure(ENOMEM, "no memory for a database connection");
  PQsetNoticeProcessor(attempt.get(), ignore_notice, nullptr);
  const auto deadline = Clock::now() + connect_bound(attempt.get());
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (PQstatus(attempt.get()) != CONNECTION_BAD && state != PGRES_POLLING_OK &&
         state != PGRES_POLLING_FAILED) {
    const Waited waited = wait_for(attempt.get(), state == PGRES_POLLING_WRITING, deadline);
    if (waited == Waited::given_up) return given_up();
    if (waited == Waited::too_long) {
      return unreachable("no answer within the connection's time-out");
    }
    state = PQconnectPoll(attempt.get());
  }
  if (PQstatus(attempt.get()) != CONNECTION_OK) {
    return unreachable(
        scrubbed(PQerrorMessage(attempt.get()), secrets_of(conninfo_, attempt.get())),
        attempt.get());
  }
  if (PQsetnonblocking(attempt.get(), 1) != 0) {
    return unreachable(
        scrubbed(PQerrorMessage(attempt.get()), secrets_of(conninfo_, attempt.get())));
  }
  handle_ = std::move(attempt);
  answer_timeout_ = kSetUpBound;
  return set_up_session();
}

IoStatus Connection::set_up_session() {
  Result setting;
  if (IoStatus set = run(kSessionSetUp, &setting); !set.ok()) return set;
  long long statement_ms = 0;
  if (setting && PQntuples(setting.get()) == 1) {
    const char* value = PQgetvalue(setting.get(), 0, 0);
    std::from_chars(value, value + std::strlen(value), statement_ms);
  }
  // The set-up leaves no session without a statement time-out; a reply that says otherwise gets
  // the set-up's own bound.
  answer_timeout_ =
      statement_ms > 0 ? std::chrono::milliseconds(statement_ms) + kAnswerMargin : kSetUpBound;
  return {};
}

IoStatus Connection::flush(Clock::time_point deadline) {
  PGconn* c = handle_.get();
  for (;;) {
    const int left = PQflush(c);
    if (left == 0) return {};
    if (left < 0) return lost();
    if (const Waited waited = wait_for(c, true, deadline); waited != Waited::ready) {
      return waited == Waited::given_up ? given_up() : no_answer();
    }
    // The server may talk while we write (an error, a notice): take it in.
    if (PQconsumeInput(c) == 0) return lost();
  }
}

IoStatus Connection::collect(Result* out) {
  PGconn* c = handle_.get();
  const auto deadline = answer_deadline();
  if (IoStatus flushed = flush(deadline); !flushed.ok()) return flushed;
  Result first_error;
  Result last;
  for (;;) {
    while (PQisBusy(c)) {
      if (const Waited waited = wait_for(c, false, deadline); waited != Waited::ready) {
        return waited == Waited::given_up ? given_up() : no_answer();
      }
      if (PQconsumeInput(c) == 0) return lost();
    }
    Result result(PQgetResult(c));
    if (!result) break;
    const ExecStatusType status = PQresultStatus(result.get());
    const bool failed = status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE ||
                        status == PGRES_NONFATAL_ERROR;
    if (failed) {
      if (!first_error) first_error = std::move(result);
      continue;
    }
    last = std::move(result);
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) break;
  }
  // A session the server ended says so in an error first (a shutdown, an administrator).
  if (PQstatus(c) != CONNECTION_OK) return lost();
  if (first_error) return failure_of(first_error.get());
  if (out) *out = std::move(last);
  return {};
}

IoStatus Connection::run(const char* sql, Result* last) {
  if (!handle_) return lost();
  if (PQsendQuery(handle_.get(), sql) == 0) return lost();
  return collect(last);
}

IoStatus Connection::run(const char* sql, const Params& params, Result& out, Rows rows) {
  if (!handle_) return lost();
  if (PQsendQueryParams(handle_.get(), sql, params.count(), nullptr, params.values(),
                        params.lengths(), params.formats(), rows == Rows::binary ? 1 : 0) == 0) {
    return lost();
  }
  return collect(&out);
}

IoStatus Connection::prepare_once(const Statement& statement) {
  if (std::find(prepared_.begin(), prepared_.end(), &statement) != prepared_.end()) return {};
  if (PQsendPrepare(handle_.get(), statement.name, statement.sql, 0, nullptr) == 0) return lost();
  if (IoStatus prepared = collect(nullptr); !prepared.ok()) return prepared;
  prepared_.push_back(&statement);
  return {};
}

IoStatus Connection::run(const Statement& statement, const Params& params, Result& out, Rows rows) {
  if (!handle_) return lost();
  if (IoStatus prepared = prepare_once(statement); !prepared.ok()) return prepared;
  if (PQsendQueryPrepared(handle_.get(), statement.name, params.count(), params.values(),
                          params.lengths(), params.formats(), rows == Rows::binary ? 1 : 0) == 0) {
    return lost();
  }
  return collect(&out);
}

IoStatus Connection::run_row_by_row(const Statement& statement, const Params& params,
                                    const std::function<IoStatus(const PGresult*)>& take) {
  if (!handle_) return lost();
  if (IoStatus prepared = prepare_once(statement); !prepared.ok()) return prepared;
  PGconn* c = handle_.get();
  if (PQsendQueryPrepared(c, statement.name, params.count(), params.values(), params.lengths(),
                          params.formats(), 1) == 0 ||
      PQsetSingleRowMode(c) == 0) {
    return lost();
  }
  if (IoStatus flushed = flush(answer_deadline()); !flushed.ok()) return flushed;
  const auto taken_or_closed = [&](const PGresult* row) {
    const IoStatus taken = take(row);
    if (!taken.ok()) close();
    return taken;
  };
  Result first_error;
  for (;;) {
    while (PQisBusy(c)) {
      if (IoStatus taken = taken_or_closed(nullptr); !taken.ok()) return taken;
      // Each wait for more rows is bounded on its own.
      if (const Waited waited = wait_for(c, false, answer_deadline()); waited != Waited::ready) {
        return waited == Waited::given_up ? given_up() : no_answer();
      }
      if (PQconsumeInput(c) == 0) return lost();
    }
    Result result(PQgetResult(c));
    if (!result) break;
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_SINGLE_TUPLE && !first_error) {
      if (IoStatus taken = taken_or_closed(result.get()); !taken.ok()) return taken;
    } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && !first_error) {
      first_error = std::move(result);
    }
  }
  if (PQstatus(c) != CONNECTION_OK) return lost();
  if (first_error) return failure_of(first_error.get());
  return taken_or_closed(nullptr);
}

IoStatus Connection::copy_data(std::string_view bytes) {
  if (!handle_) return lost();
  const auto deadline = answer_deadline();
  for (;;) {
    const int queued = PQputCopyData(handle_.get(), bytes.data(), static_cast<int>(bytes.size()));
    if (queued < 0) return lost();
    if (queued == 1) break;
    // libpq's buffer is full: wait until the server takes some.
    if (const Waited waited = wait_for(handle_.get(), true, deadline); waited != Waited::ready) {
      return waited == Waited::given_up ? given_up() : no_answer();
    }
    if (PQconsumeInput(handle_.get()) == 0) return lost();
  }
  return flush(deadline);
}

IoStatus Connection::copy_end(const char* refusal) {
  if (!handle_) return lost();
  for (;;) {
    const int ended = PQputCopyEnd(handle_.get(), refusal);
    if (ended < 0) return lost();
    if (ended == 1) break;
    if (const Waited waited = wait_for(handle_.get(), true, answer_deadline());
        waited != Waited::ready) {
      return waited == Waited::given_up ? given_up() : no_answer();
    }
  }
  return collect(nullptr);
}

IoStatus Connection::copy_out(const std::function<IoStatus(std::string_view)>& take) {
  if (!handle_) return lost();
  PGconn* c = handle_.get();
  for (;;) {
    char* data = nullptr;
    const int got = PQgetCopyData(c, &data, 1);
    const std::unique_ptr<char, FreeMemory> piece(data);
    if (got > 0) {
      if (IoStatus taken = take({data, static_cast<std::size_t>(got)}); !taken.ok()) {
        close();
        return taken;
      }
      continue;
    }
    if (got == -1) return collect(nullptr);  // the end: the statement's own outcome
    if (got < -1) return PQstatus(c) == CONNECTION_OK ? collect(nullptr) : lost();
    // Nothing whole yet: each wait for more is bounded on its own.
    if (const Waited waited = wait_for(c, false, answer_deadline()); waited != Waited::ready) {
      return waited == Waited::given_up ? given_up() : no_answer();
    }
    if (PQconsumeInput(c) == 0) return lost();
  }
}

// --- Failures by SQLSTATE -----------------------------------------------------------------

IoStatus read_only_database() {
  return IoStatus::failure(EROFS,
                           "the database is read-only now: it takes no changes (a standby, or a "
                           "server set read-only); nothing was changed");
}

IoStatus failure_of(const PGresult* result) {
  const std::string_view state = sqlstate_of(result);
  const std::string_view category = state.substr(0, std::min<std::size_t>(2, state.size()));
  // Only the code's own constraint means a held code; any other key is told as what it is.
  if (state == "23505" && constraint_of(result) == kCodeConstraint) {
    return IoStatus::refused(Reason::code_held, EEXIST,
                             "an item with this code is in the stock already");
  }
  if (state == "55P03") {
    return IoStatus::failure(EBUSY, "another counter is working on the same items; try again");
  }
  if (state == "40001" || state == "40P01") {
    return IoStatus::failure(EAGAIN,
                             "another counter's change crossed this one, which was undone; try "
                             "again");
  }
  if (state == "57014") {
    return IoStatus::failure(kNoAnswer, "the database server took too long and stopped the work");
  }
  if (state == "42501") {
    return IoStatus::failure(
        EACCES, "this database account lacks the right (" + primary_message(result) + ")");
  }
  if (state == "42P01" || state == "3F000") {
    return IoStatus::refused(Reason::no_stock, ENOENT,
                             "this database holds no Gemmora stock: run gemmora --database ... "
                             "init");
  }
  if (state == "53100") return IoStatus::failure(ENOSPC, "the database server's disk is full");
  if (category == "53") {
    return IoStatus::failure(
        ENOMEM, "the database server is short of resources (" + primary_message(result) + ")");
  }
  if (state == "25006") return read_only_database();
  if (category == "08" || category == "57") {
    return IoStatus::failure(kConnectionLost, "the database server ended the connection (" +
                                                  primary_message(result) + ")");
  }
  return IoStatus::failure(
      EIO, "the database server refused the work (" + primary_message(result) + ")");
}

}  // namespace gemmora::stock::database
