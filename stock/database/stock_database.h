// The stock in a PostgreSQL database, for a shop with several counters: each counter's program
// holds one StockDatabase, one connection to the server. What several counters at once may do to
// each other is decided by the server (transactions, the unique item code, row locks), never by
// timing; every value travels as a parameter.
//
// Every call is bounded in time and gives an IoStatus: success, a refusal of its own (a Reason), or
// a failure whose reason is in words for the shop assistant. A call whose connection went away
// reconnects first; no call leaves a transaction open behind it. The connection string and its
// password never appear in any message. One object serves one thread at a time.
//
// The stock is the database owner's, who runs init (or a member of that role: init then acts as
// the owner). The rights a counter needs, and all it should have: to read and change the stock,
// to read the login hash and the schema's version, and to change the hash only through the
// owner's function, which changes it only over the hash the counter verified:
//   GRANT USAGE ON SCHEMA gemmora TO counter;
//   GRANT SELECT, INSERT, UPDATE, DELETE ON gemmora.stock TO counter;
//   GRANT SELECT ON gemmora.login, gemmora.schema_version TO counter;
//   GRANT EXECUTE ON FUNCTION gemmora.change_login_hash(text, text) TO counter;
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stock/io_status.h"
#include "stock/staff.h"
#include "stock/stock_engine.h"

namespace gemmora::stock::database {

class Connection;
class Params;
struct Statement;

// The errnos of the failures that come from the server or the way to it.
inline constexpr int kServerUnreachable = ECONNREFUSED;  // no connection could be made
inline constexpr int kConnectionLost = ECONNRESET;       // lost before any change was saved
inline constexpr int kNoAnswer = ETIMEDOUT;              // the server did not answer in time
inline constexpr int kDamagedRow = EBADMSG;  // a row that is not a whole record (check finds it)
inline constexpr int kGivenUp = ECANCELED;   // the one waiting ended the wait (Ctrl-C)
// The calls' own refusals come as an IoStatus with a Reason (stock/io_status.h): code_held
// (insert, import), changed_meanwhile (update, remove_code), import_under_way (any call while an
// Import is open), no_stock (no Gemmora stock in the database), unknown_schema (a schema of
// another version, or not ours), stock_there (an import into an empty stock that holds records),
// outcome_unknown (a commit whose answer never came).

// Whether a libpq connection string or URI holds a password (a password= keyword, or one in the
// URI's user part). A string libpq cannot read holds none as far as this can tell.
bool holds_a_password(const std::string& conninfo);

// One stored record: its place in the stock's order and its 108 bytes.
struct StoredRecord {
  std::int64_t position = 0;
  staff record{};
};

enum class TextField { name, material };

// What `check` finds, as the file engine's check reports it: the first few of each kind (in the
// stock's order) and how many there are in all. Record numbers count from 1.
struct CheckReport {
  struct CodeHeldTwice {
    std::int32_t code;
    std::int64_t records;
  };
  struct UnknownCategory {
    std::int64_t record_number;
    StoredRecord stored;
  };
  struct TextWithoutEnd {
    std::int64_t record_number;
    StoredRecord stored;
    TextField field;
  };
  std::int64_t records = 0;
  std::vector<CodeHeldTwice> held_twice;
  std::int64_t held_twice_total = 0;
  std::vector<UnknownCategory> unknown_category;
  std::int64_t unknown_category_total = 0;
  std::vector<TextWithoutEnd> without_end;  // one finding per text field
  std::int64_t without_end_total = 0;
  // A row that is not a whole record (its bytes are not 108), or whose readable columns are not
  // its record's.
  struct Damaged {
    std::int64_t record_number;
    std::int64_t position;
    std::int32_t code;
    std::string what;
  };
  std::vector<Damaged> damaged;
  std::int64_t damaged_total = 0;
};

class StockDatabase {
  // Lets only this class make its objects, through std::make_unique.
  class Passkey {
    friend class StockDatabase;
    Passkey() = default;
  };

 public:
  class Import;

  // Connects with a libpq connection string or URI. Our time-outs apply where the string sets
  // none: connect_timeout 10 s, keepalives after 15 s idle (every 5 s, 3 lost), tcp_user_timeout
  // 30 s (as explicit settings, they outrank a service file's and the environment's); and on the
  // server statement_timeout 30 s, lock_timeout 10 s, idle_in_transaction_session_timeout 60 s,
  // each where the string, the role or the server set none or a longer one: no wait outlasts
  // them, whatever those say. An answer is awaited for the session's statement_timeout and 2 s
  // more at most. The session's search path is emptied before any other statement runs.
  // A server that cannot be reached is a failure here (the start says so); later, every call
  // whose connection went away makes a new one.
  // `waiting`, when given, is told of every wait on the server that lasts a second, from the
  // connecting on, and may end it: the call then fails with kGivenUp, and a write whose COMMIT
  // was already sent is told as of unknown outcome.
  static IoStatus connect(const std::string& conninfo, std::unique_ptr<StockDatabase>& out,
                          Waiting* waiting = nullptr);
  void watch_waits(Waiting* waiting);
  StockDatabase(Passkey, std::unique_ptr<Connection> connection);
  ~StockDatabase();
  StockDatabase(const StockDatabase&) = delete;
  StockDatabase& operator=(const StockDatabase&) = delete;

  // Creates the stock (schema "gemmora", its tables, indexes and version) in a database that has
  // none; on a stock of this version, changes nothing; brings an older one of ours up to date;
  // refuses a later version, or a schema "gemmora" that is not ours (Reason::unknown_schema). Never
  // drops or changes what it did not create. One transaction: all of it or nothing.
  IoStatus init();
  // The start's question: the stock is there (else Reason::no_stock) and of this version (else
  // Reason::unknown_schema, with the version found in the words).
  IoStatus check_schema();
  // A working connection, the one there is (seen closed by the server without a round trip) or
  // a new one: a piece of work about to begin knows at once that the server cannot be reached.
  IoStatus ready();

  // Reading. Each is one consistent view: never half of another counter's import or removal.
  // Every record in the stock's order, in batches of bounded size, all from one snapshot. On a
  // failure some batches may already have been handed out. `show` must not call this object.
  IoStatus scan(const std::function<void(std::span<const StoredRecord>)>& show);
  IoStatus first_of_code(std::int32_t code, std::optional<StoredRecord>& found);
  // The last record in the stock's order: the add screen's new record takes its unfilled bytes.
  IoStatus last_record(std::optional<StoredRecord>& found);
  IoStatus records_of_code(std::int32_t code, std::vector<StoredRecord>& found);
  // The records whose name (the bytes before its first NUL) is `name`, in the stock's order, in
  // batches of bounded size as they come, all from one snapshot. `show` must not call this
  // object.
  IoStatus records_named(std::string_view name,
                         const std::function<void(std::span<const StoredRecord>)>& show);
  // Every code held, in batches, all from one snapshot (import's check of the codes it adds).
  IoStatus codes(const std::function<void(std::span<const std::int32_t>)>& take);

  // Writing, each one transaction.
  // A new record at the end of the order; Reason::code_held when its code is held: nothing written.
  IoStatus insert(const staff& record);
  // `shown` as the screen read it takes the bytes of `changed`, in its place.
  // Reason::changed_meanwhile when the row no longer is as shown (changed or removed since); EINVAL
  // when `changed` has another code (an edit keeps the code). Nothing written on either.
  IoStatus update(const StoredRecord& shown, const staff& changed);
  // Removes the records of `code`, which must be exactly `shown` (as records_of_code gave them):
  // else Reason::changed_meanwhile, nothing removed. The others keep their order.
  IoStatus remove_code(std::int32_t code, const std::vector<StoredRecord>& shown);
  // Many records at the end of the order in one transaction, seen by the others all at once.
  // Into an empty stock only (a shop's stock moved in), the stock is locked against every other
  // change until the commit and the import is refused (Reason::stock_there) when it holds any
  // record. An import that finds the stock empty, and may make its indexes, holds the stock to
  // itself until the commit (the others' reads of it wait) and makes its indexes afresh
  // at the commit, where no other session held the stock as it began.
  enum class Into { the_stock, an_empty_stock };
  IoStatus begin_import(std::unique_ptr<Import>& out, Into into = Into::the_stock);

  // What is unsound in the stock, the first `shown` findings of each kind kept.
  IoStatus check(CheckReport& report, std::size_t shown = 20);

  // The shop's one login password hash, for every counter; none until one is set.
  IoStatus login_hash(std::optional<std::string>& hash);
  // `hash` in place of `replacing`, the hash the caller verified (none: only where none is set
  // yet); Reason::changed_meanwhile when the hash is no longer that, nothing written.
  IoStatus set_login_hash(const std::string& hash, const std::optional<std::string>& replacing);

 private:
  IoStatus ready_for_a_call();
  // The first row `statement` gives, or none.
  IoStatus one_record(const Statement& statement, const Params& params,
                      std::optional<StoredRecord>& found);

  std::unique_ptr<Connection> connection_;
  bool import_open_ = false;
};

// An import: records added in order, sent as they come (memory stays bounded), all of them
// committed at once or none. While it is open, its StockDatabase takes no other call
// (Reason::import_under_way). Destroyed without a successful commit, it is rolled back. It must not
// outlive its StockDatabase.
class StockDatabase::Import {
 public:
  // `rebuilds_indexes`: the stock's indexes were dropped at its beginning, to be made
  // again at the commit.
  Import(Passkey, StockDatabase& owner, std::string transaction_id, bool rebuilds_indexes);
  ~Import();
  Import(const Import&) = delete;
  Import& operator=(const Import&) = delete;

  IoStatus add(const staff& record);
  // Reason::code_held when a code is held already or twice in the import: nothing written.
  IoStatus commit();
  std::int64_t added() const { return added_; }

 private:
  IoStatus flush_batch();
  void abandon();

  StockDatabase& owner_;
  std::string transaction_id_;
  std::string batch_;
  std::int64_t added_ = 0;
  bool rebuilds_indexes_ = false;
  bool failed_ = false;
  bool finished_ = false;
};

}  // namespace gemmora::stock::database
