#include "stock/database/stock_database.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "stock/database/connection.h"
#include "stock/database/network_order.h"
#include "stock/database/readable_text.h"
#include "stock/database/record_sql.h"
#include "stock/database/schema.h"
#include "stock/database/transaction.h"
#include "stock/field_rules.h"

namespace gemmora::stock::database {

namespace {

// Rows fetched from a cursor at a time: about a megabyte of records.
constexpr int kBatchRows = 8192;

constexpr Statement kFirstOfCode = {
    "gemmora_first_of_code",
    "SELECT position, record FROM gemmora.stock WHERE code OPERATOR(pg_catalog.=) $1::integer"
    " ORDER BY position LIMIT 1"};
constexpr Statement kRecordsOfCode = {
    "gemmora_records_of_code",
    "SELECT position, record FROM gemmora.stock WHERE code OPERATOR(pg_catalog.=) $1::integer"
    " ORDER BY position"};
constexpr Statement kLastRecord = {
    "gemmora_last_record",
    "SELECT position, record FROM gemmora.stock ORDER BY position DESC LIMIT 1"};
constexpr Statement kInsert = {
    "gemmora_insert",
    "INSERT INTO gemmora.stock (record, name, material)"
    " VALUES ($1::pg_catalog.bytea, $2::pg_catalog.text, $3::pg_catalog.text)"};
constexpr Statement kUpdate = {
    "gemmora_update",
    "UPDATE gemmora.stock SET record = $3::pg_catalog.bytea, name = $4::pg_catalog.text,"
    " material = $5::pg_catalog.text"
    " WHERE position OPERATOR(pg_catalog.=) $1::bigint"
    "   AND record OPERATOR(pg_catalog.=) $2::pg_catalog.bytea"};
constexpr Statement kLockCode = {
    "gemmora_lock_code",
    "SELECT position, record FROM gemmora.stock WHERE code OPERATOR(pg_catalog.=) $1::integer"
    " ORDER BY position FOR UPDATE"};
constexpr Statement kDeletePositions = {
    "gemmora_delete_positions",
    "DELETE FROM gemmora.stock"
    " WHERE position OPERATOR(pg_catalog.=) ANY ($1::pg_catalog.text::bigint[])"};
constexpr Statement kLoginHash = {"gemmora_login_hash", "SELECT password_hash FROM gemmora.login"};
constexpr Statement kChangeLoginHash = {
    "gemmora_change_login_hash",
    "SELECT gemmora.change_login_hash($1::pg_catalog.text, $2::pg_catalog.text)::pg_catalog.text"};

// A record's place in the order is drawn under this lock, held until the commit, so that places
// are taken in the order the changes are committed: what a counter saw last stays after what it
// saw before, whatever another's longer change drew meanwhile.
constexpr const char* kOrderLock = "SELECT pg_catalog.pg_advisory_xact_lock(4712302585131056)";

// The whole stock streams out in COPY's binary form: each row its field count (2), then each
// field its length and bytes (8 and, for a whole record, 108).
constexpr const char* kScanCopy =
    "COPY (SELECT position, record FROM gemmora.stock ORDER BY position) TO STDOUT"
    " (FORMAT binary)";
constexpr std::size_t kCopiedRow = 2 + 4 + 8 + 4 + kRecordSize;
constexpr const char* kCodesCursor =
    "DECLARE gemmora_cursor NO SCROLL CURSOR FOR SELECT code FROM gemmora.stock";
constexpr Statement kRecordsNamed = {
    "gemmora_records_named",
    "SELECT position, record FROM gemmora.stock WHERE name OPERATOR(pg_catalog.=)"
    " $1::pg_catalog.text ORDER BY position"};
constexpr const char* kFetch = "FETCH FORWARD 8192 FROM gemmora_cursor";
static_assert(kBatchRows == 8192, "the FETCH's count");

constexpr const char* kCount = "SELECT pg_catalog.count(*) FROM gemmora.stock";
// In the order the file's check meets them: by the place of each code's second record.
constexpr const char* kHeldTwiceCursor =
    "DECLARE gemmora_cursor NO SCROLL CURSOR FOR"
    " SELECT code, pg_catalog.count(*) FROM gemmora.stock GROUP BY code"
    " HAVING pg_catalog.count(*) OPERATOR(pg_catalog.>) 1"
    " ORDER BY (pg_catalog.array_agg(position ORDER BY position))[2]";
// The rows check reports, in the stock's order: each its place, code, record, length, and
// whether its readable columns are its record's. Where the schema's guarantees hold, only the
// findings index need be read; otherwise every row is looked at.
std::string findings_cursor(bool guarantees_hold) {
  const std::string select =
      "DECLARE gemmora_cursor NO SCROLL CURSOR FOR"
      " SELECT position, code, record, pg_catalog.octet_length(record), ";
  if (guarantees_hold) {
    return select + "true FROM gemmora.stock WHERE " + finding_sql() + " ORDER BY position";
  }
  return select + "s.consistent FROM (SELECT *, " + record_is_its_columns_sql() +
         " AS consistent FROM gemmora.stock) AS s WHERE " + finding_sql() +
         " OR NOT s.consistent ORDER BY position";
}
// The record numbers of found rows, in the order of the places given: one look along the order.
constexpr const char* kRecordNumbers =
    "SELECT s.n FROM pg_catalog.unnest($1::pg_catalog.text::bigint[]) WITH ORDINALITY"
    "             AS p (place, k)"
    "  JOIN (SELECT position, pg_catalog.row_number() OVER (ORDER BY position) AS n"
    "          FROM gemmora.stock) AS s ON s.position OPERATOR(pg_catalog.=) p.place"
    " ORDER BY p.k";

// A scan hands out its rows in runs this long (about 28 kB), well under what the socket between
// the server and us holds: while the screen shows one run, the server sends the next ones, so
// that the two work at once rather than by turns.
constexpr std::size_t kScanRun = 256;

// COPY's binary form: the signature, no flags, no header extension; each row its field count
// and each field its length; -1 as the field count ends it.
constexpr std::string_view kCopyHeader{"PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19};
constexpr std::string_view kCopyTrailer{"\377\377", 2};
constexpr std::size_t kCopyBatchBytes = 256 * 1024;
constexpr const char* kBeginCopy =
    "COPY gemmora.stock (record, name, material) FROM STDIN (FORMAT binary)";
// An import's rows stream in as its file is read, a scan's go out as fast as the screen takes
// them: the statement lasts as long, and each wait in it is bounded by the answers' deadline
// instead of the statement time-out.
constexpr const char* kLockAgainstChanges = "LOCK TABLE gemmora.stock IN SHARE ROW EXCLUSIVE MODE";
constexpr const char* kHoldsRecords = "SELECT EXISTS (SELECT FROM gemmora.stock)::pg_catalog.text";
constexpr const char* kStreamTimeOut =
    "SELECT pg_catalog.set_config('statement_timeout', '0', true)";

// An import that fills an empty stock holds the stock to itself and makes the stock's indexes
// afresh once its rows are in: one sort each, where every row would otherwise go into
// each index on its own. Only a role that may make them (the table's owner, or a role whose
// rights it has), and only when no other session holds the stock at that moment: it never waits
// for the stock, but goes the ordinary way. Other counters' reads of the stock wait for its
// commit meanwhile, as its adds wait for the order lock anyway.
constexpr const char* kMayRebuildIndexes =
    "SELECT pg_catalog.pg_has_role(c.relowner, 'USAGE')::pg_catalog.text"
    "  FROM pg_catalog.pg_class AS c"
    " WHERE c.oid OPERATOR(pg_catalog.=) pg_catalog.to_regclass('gemmora.stock')";
// Under the lock: the stock is empty and its indexes are all there as init makes them
// (an owner may have dropped one by hand, which the import then leaves as it found it).
constexpr const char* kStockAlone =
    "SAVEPOINT gemmora_alone;"
    "LOCK TABLE gemmora.stock IN ACCESS EXCLUSIVE MODE NOWAIT;"
    "SELECT (NOT EXISTS (SELECT FROM gemmora.stock)"
    "   AND (SELECT pg_catalog.count(*) FROM pg_catalog.pg_constraint"
    "         WHERE conrelid OPERATOR(pg_catalog.=) pg_catalog.to_regclass('gemmora.stock')"
    "           AND (contype OPERATOR(pg_catalog.=) 'p'"
    "                AND conname OPERATOR(pg_catalog.=) 'stock_pkey'"
    "                OR contype OPERATOR(pg_catalog.=) 'u'"
    "                AND conname OPERATOR(pg_catalog.=) 'stock_code_is_unique'))"
    "       OPERATOR(pg_catalog.=) 2"
    "   AND (SELECT pg_catalog.count(*) FROM pg_catalog.pg_index AS x, pg_catalog.pg_class AS i"
    "         WHERE x.indrelid OPERATOR(pg_catalog.=) pg_catalog.to_regclass('gemmora.stock')"
    "           AND i.oid OPERATOR(pg_catalog.=) x.indexrelid"
    "           AND i.relname::pg_catalog.text OPERATOR(pg_catalog.=) ANY"
    "               ('{stock_by_name_in_order,stock_findings}'::pg_catalog.text[]))"
    "       OPERATOR(pg_catalog.=) 2)::pg_catalog.text";
constexpr const char* kNotAlone =
    "ROLLBACK TO SAVEPOINT gemmora_alone; RELEASE SAVEPOINT gemmora_alone";
// Each index sorts in memory where it can: a quarter of a gigabyte for the import's transaction,
// or what the session has where that is more.
constexpr const char* kSortMemory =
    "SELECT pg_catalog.set_config('maintenance_work_mem',"
    " GREATEST(pg_catalog.pg_size_bytes(pg_catalog.current_setting("
    "'maintenance_work_mem')) OPERATOR(pg_catalog./) 1024, 262144)::pg_catalog.text, true)";

std::string_view record_bytes(const staff& record) {
  return {reinterpret_cast<const char*>(&record), sizeof record};
}

std::string readable(const char (&field)[kTextField]) {
  return cp437_as_utf8(field_text(field));
}

std::int64_t int64_at(const PGresult* result, int row, int column) {
  return static_cast<std::int64_t>(read_big_endian<std::uint64_t>(PQgetvalue(result, row, column)));
}

std::int32_t int32_at(const PGresult* result, int row, int column) {
  return static_cast<std::int32_t>(read_big_endian<std::uint32_t>(PQgetvalue(result, row, column)));
}

// A row that is not a whole record, told as check tells it (by its record number, where that is
// known), in words short enough for a screen.
IoStatus damaged_row(const std::string& which) {
  return IoStatus::failure(kDamagedRow, which + " is damaged: run check");
}

// A row of (position, record) in binary, checked against its expected lengths.
IoStatus stored_at(const PGresult* result, int row, int first_column, StoredRecord& out) {
  out.position = int64_at(result, row, first_column);
  if (PQgetlength(result, row, first_column + 1) != static_cast<int>(kRecordSize)) {
    return damaged_row("a record");
  }
  std::memcpy(&out.record, PQgetvalue(result, row, first_column + 1), kRecordSize);
  return {};
}

IoStatus stored_rows(const PGresult* result, std::vector<StoredRecord>& out) {
  out.resize(static_cast<std::size_t>(PQntuples(result)));
  for (int row = 0; row < PQntuples(result); ++row) {
    if (IoStatus read = stored_at(result, row, 0, out[static_cast<std::size_t>(row)]); !read.ok()) {
      return read;
    }
  }
  return {};
}

// Fetches a declared cursor to its end, a batch at a time.
IoStatus fetch_all(Connection& connection, const std::function<IoStatus(const PGresult*)>& batch) {
  for (;;) {
    Result rows;
    if (IoStatus fetched = connection.run(kFetch, Params(), rows); !fetched.ok()) return fetched;
    if (PQntuples(rows.get()) == 0) return {};
    if (IoStatus taken = batch(rows.get()); !taken.ok()) return taken;
    if (PQntuples(rows.get()) < kBatchRows) return {};
  }
}

// A cursor's rows in one snapshot.
IoStatus read_cursor(Connection& connection, const char* declare,
                     const std::function<IoStatus(const PGresult*)>& batch) {
  return in_snapshot(connection, [&]() -> IoStatus {
    if (IoStatus declared = connection.run(declare); !declared.ok()) return declared;
    return fetch_all(connection, batch);
  });
}

void append_field(std::string& out, std::string_view bytes) {
  append_big_endian(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

IoStatus count_records(Connection& connection, std::int64_t& records) {
  Result count;
  if (IoStatus counted = connection.run(kCount, Params(), count); !counted.ok()) return counted;
  records = int64_at(count.get(), 0, 0);
  return {};
}

IoStatus find_held_twice(Connection& connection, CheckReport& report, std::size_t shown) {
  if (IoStatus declared = connection.run(kHeldTwiceCursor); !declared.ok()) return declared;
  const IoStatus fetched = fetch_all(connection, [&](const PGresult* rows) -> IoStatus {
    for (int row = 0; row < PQntuples(rows); ++row) {
      if (report.held_twice.size() < shown) {
        report.held_twice.push_back({int32_at(rows, row, 0), int64_at(rows, row, 1)});
      }
      ++report.held_twice_total;
    }
    return {};
  });
  if (!fetched.ok()) return fetched;
  return connection.run("CLOSE gemmora_cursor");
}

// The findings about a whole record's fields; their record numbers are filled in afterwards.
void report_record(CheckReport& report, const StoredRecord& stored, std::size_t shown) {
  if (!names_a_category(stored.record.cat)) {
    if (report.unknown_category.size() < shown) report.unknown_category.push_back({0, stored});
    ++report.unknown_category_total;
  }
  for (const auto& [field, which] : {std::pair{&stored.record.name, TextField::name},
                                     std::pair{&stored.record.Material, TextField::material}}) {
    if (text_ends(*field)) continue;
    if (report.without_end.size() < shown) report.without_end.push_back({0, stored, which});
    ++report.without_end_total;
  }
}

void report_damaged(CheckReport& report, std::int64_t position, std::int32_t code,
                    std::int64_t length, std::size_t shown) {
  ++report.damaged_total;
  if (report.damaged.size() >= shown) return;
  report.damaged.push_back(
      {0, position, code,
       length == static_cast<std::int64_t>(kRecordSize)
           ? "its readable columns are not what its record's bytes hold"
           : "its record is " + std::to_string(length) + " bytes, not a whole record"});
}

// One found row: (position, code, record, its length, its columns consistent).
void report_found_row(CheckReport& report, const PGresult* rows, int row, std::size_t shown) {
  const std::int64_t position = int64_at(rows, row, 0);
  const std::int32_t code = int32_at(rows, row, 1);
  const std::int64_t length = int32_at(rows, row, 3);
  const bool consistent = PQgetvalue(rows, row, 4)[0] != 0;
  if (length != static_cast<std::int64_t>(kRecordSize) || !consistent) {
    report_damaged(report, position, code, length, shown);
  }
  if (length != static_cast<std::int64_t>(kRecordSize)) return;
  StoredRecord stored;
  stored.position = position;
  std::memcpy(&stored.record, PQgetvalue(rows, row, 2), kRecordSize);
  report_record(report, stored, shown);
}

IoStatus find_unsound_records(Connection& connection, bool guarantees_hold, CheckReport& report,
                              std::size_t shown) {
  if (IoStatus declared = connection.run(findings_cursor(guarantees_hold).c_str());
      !declared.ok()) {
    return declared;
  }
  return fetch_all(connection, [&](const PGresult* rows) -> IoStatus {
    for (int row = 0; row < PQntuples(rows); ++row) report_found_row(report, rows, row, shown);
    return {};
  });
}

// The record numbers of the findings shown, in one look at the places before them.
IoStatus number_findings(Connection& connection, CheckReport& report) {
  std::vector<std::int64_t*> numbers;
  std::vector<std::int64_t> places;
  const auto add = [&](std::int64_t& number, std::int64_t position) {
    numbers.push_back(&number);
    places.push_back(position);
  };
  for (auto& u : report.unknown_category) add(u.record_number, u.stored.position);
  for (auto& w : report.without_end) add(w.record_number, w.stored.position);
  for (auto& d : report.damaged) add(d.record_number, d.position);
  if (places.empty()) return {};
  std::string array = "{";
  for (const std::int64_t place : places) {
    if (array.size() > 1) array += ',';
    array += std::to_string(place);
  }
  Result counted;
  if (IoStatus ran = connection.run(kRecordNumbers, Params().text(array + "}"), counted);
      !ran.ok()) {
    return ran;
  }
  for (int row = 0; row < PQntuples(counted.get()); ++row) {
    *numbers[static_cast<std::size_t>(row)] = int64_at(counted.get(), row, 0);
  }
  return {};
}

bool text_is(const Result& result, std::string_view text) {
  return PQntuples(result.get()) == 1 && std::string_view(PQgetvalue(result.get(), 0, 0)) == text;
}

// Takes an empty stock for this import alone, its indexes dropped (`alone`), where it
// may; otherwise leaves the transaction as it was.
IoStatus take_empty_stock_alone(Connection& connection, bool& alone) {
  alone = false;
  Result may;
  if (IoStatus asked = connection.run(kMayRebuildIndexes, &may); !asked.ok()) return asked;
  if (!text_is(may, "true")) return {};
  Result empty;
  const IoStatus locked = connection.run(kStockAlone, &empty);
  if (locked.ok() && text_is(empty, "true")) {
    alone = true;
    if (IoStatus dropped = connection.run(dropping_stock_indexes_sql()); !dropped.ok()) {
      return dropped;
    }
    if (IoStatus memory = connection.run(kSortMemory); !memory.ok()) return memory;
    return connection.run("RELEASE SAVEPOINT gemmora_alone");
  }
  // Held by another session, holding records, or an index missing: the ordinary way. A
  // connection gone is told.
  if (!locked.ok() && !connection.in_transaction()) return locked;
  return connection.run(kNotAlone);
}

// Each index made again in a statement of its own, so that each waits for its answer alone.
IoStatus rebuild_stock_indexes(Connection& connection) {
  for (const std::string& index : stock_indexes_sql()) {
    if (IoStatus made = connection.run(index.c_str()); !made.ok()) return made;
  }
  return {};
}

bool same_rows(const std::vector<StoredRecord>& a, const std::vector<StoredRecord>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(), [](const StoredRecord& x, const StoredRecord& y) {
        return x.position == y.position && record_bytes(x.record) == record_bytes(y.record);
      });
}

// The positions as a bigint[] in the array's text form; they are our own integers.
std::string position_array(const std::vector<StoredRecord>& rows) {
  std::string array = "{";
  for (const StoredRecord& row : rows) {
    if (array.size() > 1) array += ',';
    array += std::to_string(row.position);
  }
  return array + "}";
}

IoStatus not_as_shown() {
  return IoStatus::refused(Reason::changed_meanwhile, ESTALE,
                           "the item was changed or removed at another counter since it was "
                           "shown; nothing was written");
}

// The records of a binary COPY, parsed as its pieces come and handed out in batches.
class CopiedRecords {
 public:
  explicit CopiedRecords(const std::function<void(std::span<const StoredRecord>)>& show)
      : show_(show) {
    batch_.reserve(kScanRun);
  }

  // Each piece is mostly one row, whole: it is read where it lies, and only a row split over
  // pieces is put together first.
  IoStatus take(std::string_view piece) {
    if (pending_.empty()) return parse(piece);
    const std::string joined = std::move(pending_.append(piece));
    pending_.clear();
    return parse(joined);
  }

  IoStatus finish() {
    if (!ended_ || !pending_.empty()) return malformed();
    hand_out();
    return {};
  }

 private:
  static IoStatus malformed() {
    return IoStatus::failure(EIO, "the database server sent the stock in a form not asked for");
  }

  IoStatus parse(std::string_view rest) {
    if (!header_read_) {
      if (rest.size() < kCopyHeader.size()) {
        pending_.assign(rest);
        return {};
      }
      if (rest.substr(0, kCopyHeader.size()) != kCopyHeader) return malformed();
      rest.remove_prefix(kCopyHeader.size());
      header_read_ = true;
    }
    while (!ended_ && rest.size() >= 2) {
      if (rest.substr(0, 2) == kCopyTrailer) {
        ended_ = true;
        rest.remove_prefix(2);
        break;
      }
      std::size_t row_size = 0;
      if (IoStatus sized = size_of_row(rest, row_size); !sized.ok()) return sized;
      if (row_size == 0) break;  // the row is not all here yet
      if (IoStatus row = take_row(rest.substr(0, row_size)); !row.ok()) return row;
      rest.remove_prefix(row_size);
    }
    if (ended_ && !rest.empty()) return malformed();
    pending_.assign(rest);
    return {};
  }

  // The size of the row `rest` begins with, 0 while not all of it is here; a record of another
  // length than a record's is a damaged row, named by its number and place.
  IoStatus size_of_row(std::string_view rest, std::size_t& size) const {
    constexpr std::size_t kBeforeRecord = 2 + 4 + 8 + 4;
    size = 0;
    if (read_big_endian<std::uint16_t>(rest.data()) != 2) return malformed();
    if (rest.size() < kBeforeRecord) return {};
    if (read_big_endian<std::uint32_t>(rest.data() + 2) != 8) return malformed();
    const auto length = static_cast<std::int32_t>(read_big_endian<std::uint32_t>(rest.data() + 14));
    if (length != static_cast<std::int32_t>(kRecordSize)) {
      return damaged_row("record " + std::to_string(rows_ + 1));
    }
    if (rest.size() >= kCopiedRow) size = kCopiedRow;
    return {};
  }

  IoStatus take_row(std::string_view row) {
    StoredRecord& stored = batch_.emplace_back();
    stored.position = static_cast<std::int64_t>(read_big_endian<std::uint64_t>(row.data() + 6));
    std::memcpy(&stored.record, row.data() + 18, kRecordSize);
    ++rows_;
    if (batch_.size() == kScanRun) hand_out();
    return {};
  }

  void hand_out() {
    if (!batch_.empty()) show_(batch_);
    batch_.clear();
  }

  const std::function<void(std::span<const StoredRecord>)>& show_;
  std::vector<StoredRecord> batch_;
  std::string pending_;
  std::int64_t rows_ = 0;
  bool header_read_ = false;
  bool ended_ = false;
};

}  // namespace

// --- StockDatabase ---------------------------------------------------------------------------

StockDatabase::StockDatabase(Passkey, std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

StockDatabase::~StockDatabase() = default;

IoStatus StockDatabase::connect(const std::string& conninfo, std::unique_ptr<StockDatabase>& out,
                                Waiting* waiting) {
  std::unique_ptr<Connection> connection;
  if (IoStatus read = Connection::prepare(conninfo, connection); !read.ok()) return read;
  connection->watch_waits(waiting);
  if (IoStatus opened = connection->ensure_open(); !opened.ok()) return opened;
  out = std::make_unique<StockDatabase>(Passkey{}, std::move(connection));
  return {};
}

void StockDatabase::watch_waits(Waiting* waiting) {
  connection_->watch_waits(waiting);
}

IoStatus StockDatabase::ready_for_a_call() {
  if (import_open_) {
    return IoStatus::refused(Reason::import_under_way, EBUSY,
                             "an import is under way on this connection to the database");
  }
  return connection_->ensure_open();
}

IoStatus StockDatabase::init() {
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  return create_or_migrate_schema(*connection_);
}

IoStatus StockDatabase::ready() {
  return ready_for_a_call();
}

IoStatus StockDatabase::check_schema() {
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  return check_schema_version(*connection_);
}

IoStatus StockDatabase::scan(const std::function<void(std::span<const StoredRecord>)>& show) {
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  CopiedRecords copied(show);
  return in_snapshot(*connection_, [&]() -> IoStatus {
    if (IoStatus lifted = connection_->run(kStreamTimeOut); !lifted.ok()) return lifted;
    if (IoStatus started = connection_->run(kScanCopy); !started.ok()) return started;
    if (IoStatus streamed =
            connection_->copy_out([&](std::string_view piece) { return copied.take(piece); });
        !streamed.ok()) {
      return streamed;
    }
    return copied.finish();
  });
}

IoStatus StockDatabase::first_of_code(std::int32_t code, std::optional<StoredRecord>& found) {
  return one_record(kFirstOfCode, Params().int32(code), found);
}

IoStatus StockDatabase::last_record(std::optional<StoredRecord>& found) {
  return one_record(kLastRecord, Params(), found);
}

IoStatus StockDatabase::one_record(const Statement& statement, const Params& params,
                                   std::optional<StoredRecord>& found) {
  found.reset();
  std::vector<StoredRecord> rows;
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  Result result;
  if (IoStatus ran = connection_->run(statement, params, result); !ran.ok()) return ran;
  if (IoStatus read = stored_rows(result.get(), rows); !read.ok()) return read;
  if (!rows.empty()) found = rows.front();
  return {};
}

IoStatus StockDatabase::records_of_code(std::int32_t code, std::vector<StoredRecord>& found) {
  found.clear();
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  Result result;
  if (IoStatus ran = connection_->run(kRecordsOfCode, Params().int32(code), result); !ran.ok()) {
    return ran;
  }
  return stored_rows(result.get(), found);
}

// A search's rows are handed out as they come, in runs of at most kScanRun: one statement, one
// round trip to the first hit, and a name that many items share holds one run at a time.
IoStatus StockDatabase::records_named(
    std::string_view name, const std::function<void(std::span<const StoredRecord>)>& show) {
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  // A text ends at its first NUL, so no record's name holds one.
  if (name.find('\0') != std::string_view::npos) return {};
  std::vector<StoredRecord> run;
  run.reserve(kScanRun);
  const auto hand_out = [&] {
    if (!run.empty()) show(run);
    run.clear();
  };
  return connection_->run_row_by_row(kRecordsNamed, Params().text(cp437_as_utf8(name)),
                                     [&](const PGresult* row) -> IoStatus {
                                       if (row == nullptr) {
                                         hand_out();
                                         return {};
                                       }
                                       StoredRecord stored;
                                       if (IoStatus read = stored_at(row, 0, 0, stored); !read.ok())
                                         return read;
                                       // The readable column finds them; the record's own bytes
                                       // decide.
                                       if (field_text(stored.record.name) == name)
                                         run.push_back(stored);
                                       if (run.size() == kScanRun) hand_out();
                                       return {};
                                     });
}

IoStatus StockDatabase::codes(const std::function<void(std::span<const std::int32_t>)>& take) {
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  std::vector<std::int32_t> batch;
  batch.reserve(kBatchRows);
  return read_cursor(*connection_, kCodesCursor, [&](const PGresult* rows) -> IoStatus {
    batch.clear();
    for (int row = 0; row < PQntuples(rows); ++row) batch.push_back(int32_at(rows, row, 0));
    take(batch);
    return {};
  });
}

IoStatus StockDatabase::insert(const staff& record) {
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  return in_write_transaction(*connection_, [&]() -> IoStatus {
    if (IoStatus ordered = connection_->run(kOrderLock); !ordered.ok()) return ordered;
    Result result;
    return connection_->run(kInsert,
                            Params()
                                .bytes(record_bytes(record))
                                .text(readable(record.name))
                                .text(readable(record.Material)),
                            result);
  });
}

IoStatus StockDatabase::update(const StoredRecord& shown, const staff& changed) {
  if (changed.id != shown.record.id) {
    return IoStatus::failure(EINVAL, "an edit keeps the item's code");
  }
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  return in_write_transaction(*connection_, [&]() -> IoStatus {
    Result result;
    const IoStatus ran = connection_->run(kUpdate,
                                          Params()
                                              .int64(shown.position)
                                              .bytes(record_bytes(shown.record))
                                              .bytes(record_bytes(changed))
                                              .text(readable(changed.name))
                                              .text(readable(changed.Material)),
                                          result);
    if (!ran.ok()) return ran;
    return std::string_view(PQcmdTuples(result.get())) == "1" ? IoStatus() : not_as_shown();
  });
}

IoStatus StockDatabase::remove_code(std::int32_t code, const std::vector<StoredRecord>& shown) {
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  return in_write_transaction(*connection_, [&]() -> IoStatus {
    Result locked;
    if (IoStatus ran = connection_->run(kLockCode, Params().int32(code), locked); !ran.ok()) {
      return ran;
    }
    std::vector<StoredRecord> rows;
    if (IoStatus read = stored_rows(locked.get(), rows); !read.ok()) return read;
    if (!same_rows(rows, shown)) return not_as_shown();
    if (rows.empty()) return {};
    Result deleted;
    return connection_->run(kDeletePositions, Params().text(position_array(rows)), deleted);
  });
}

IoStatus StockDatabase::check(CheckReport& report, std::size_t shown) {
  report = CheckReport{};
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  return in_snapshot(*connection_, [&]() -> IoStatus {
    bool guarantees_hold = false;
    if (IoStatus asked = stock_guarantees_hold(*connection_, guarantees_hold); !asked.ok()) {
      return asked;
    }
    if (IoStatus counted = count_records(*connection_, report.records); !counted.ok()) {
      return counted;
    }
    // The unique code among the guarantees: no code is held twice.
    if (!guarantees_hold) {
      if (IoStatus twice = find_held_twice(*connection_, report, shown); !twice.ok()) return twice;
    }
    if (IoStatus found = find_unsound_records(*connection_, guarantees_hold, report, shown);
        !found.ok()) {
      return found;
    }
    return number_findings(*connection_, report);
  });
}

IoStatus StockDatabase::login_hash(std::optional<std::string>& hash) {
  hash.reset();
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  Result result;
  if (IoStatus ran = connection_->run(kLoginHash, Params(), result, Rows::text); !ran.ok()) {
    return ran;
  }
  if (PQntuples(result.get()) == 1) hash = PQgetvalue(result.get(), 0, 0);
  return {};
}

IoStatus StockDatabase::set_login_hash(const std::string& hash,
                                       const std::optional<std::string>& replacing) {
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  return in_write_transaction(*connection_, [&]() -> IoStatus {
    Result changed;
    if (IoStatus ran = connection_->run(
            kChangeLoginHash, Params().optional_text(replacing).text(hash), changed, Rows::text);
        !ran.ok()) {
      return ran;
    }
    if (std::string_view(PQgetvalue(changed.get(), 0, 0)) == "true") return {};
    return IoStatus::refused(Reason::changed_meanwhile, ESTALE,
                             replacing ? "the login password was changed meanwhile, at another "
                                         "counter; nothing was changed"
                                       : "a login password was set meanwhile, at another "
                                         "counter; nothing was changed");
  });
}

IoStatus StockDatabase::begin_import(std::unique_ptr<Import>& out, Into into) {
  if (IoStatus ready = ready_for_a_call(); !ready.ok()) return ready;
  std::string transaction_id;
  if (IoStatus begun = begin_write(*connection_, transaction_id); !begun.ok()) return begun;
  bool alone = false;
  const IoStatus copying = [&]() -> IoStatus {
    if (IoStatus ordered = connection_->run(kOrderLock); !ordered.ok()) return ordered;
    if (IoStatus taken = take_empty_stock_alone(*connection_, alone); !taken.ok()) return taken;
    if (into == Into::an_empty_stock && !alone) {
      if (IoStatus locked = connection_->run(kLockAgainstChanges); !locked.ok()) return locked;
      Result holds;
      if (IoStatus read = connection_->run(kHoldsRecords, &holds); !read.ok()) return read;
      if (std::string_view(PQgetvalue(holds.get(), 0, 0)) == "true") {
        return IoStatus::refused(Reason::stock_there, ENOTEMPTY,
                                 "the database holds a stock already");
      }
    }
    if (IoStatus lifted = connection_->run(kStreamTimeOut); !lifted.ok()) return lifted;
    return connection_->run(kBeginCopy);
  }();
  if (!copying.ok()) {
    roll_back(*connection_);
    return nothing_saved(copying);
  }
  out = std::make_unique<Import>(Passkey{}, *this, std::move(transaction_id), alone);
  import_open_ = true;
  return {};
}

// --- Import ----------------------------------------------------------------------------------

StockDatabase::Import::Import(Passkey, StockDatabase& owner, std::string transaction_id,
                              bool rebuilds_indexes)
    : owner_(owner),
      transaction_id_(std::move(transaction_id)),
      rebuilds_indexes_(rebuilds_indexes) {
  batch_.reserve(kCopyBatchBytes + 512);
  batch_.append(kCopyHeader);
}

StockDatabase::Import::~Import() {
  if (!finished_) abandon();
}

void StockDatabase::Import::abandon() {
  finished_ = true;
  owner_.import_open_ = false;
  Connection& connection = *owner_.connection_;
  if (!connection.is_open()) return;
  // The COPY refused from our side, then its transaction rolled back; a connection that does
  // not go along is closed, which rolls it back too.
  const IoStatus refused = connection.copy_end("the import was abandoned");
  if (refused.ok() || !connection.is_open()) {
    connection.close();
    return;
  }
  roll_back(connection);
}

IoStatus StockDatabase::Import::flush_batch() {
  const IoStatus sent = owner_.connection_->copy_data(batch_);
  batch_.clear();
  return sent;
}

IoStatus StockDatabase::Import::add(const staff& record) {
  if (finished_ || failed_) return IoStatus::failure(EINVAL, "the import has ended");
  append_big_endian(batch_, std::uint16_t{3});  // fields in the row
  append_field(batch_, record_bytes(record));
  append_field(batch_, readable(record.name));
  append_field(batch_, readable(record.Material));
  ++added_;
  if (batch_.size() < kCopyBatchBytes) return {};
  if (IoStatus sent = flush_batch(); !sent.ok()) {
    failed_ = true;
    return nothing_saved(sent);
  }
  return {};
}

IoStatus StockDatabase::Import::commit() {
  if (finished_ || failed_) return IoStatus::failure(EINVAL, "the import has ended");
  Connection& connection = *owner_.connection_;
  batch_.append(kCopyTrailer);
  IoStatus copied = flush_batch();
  if (copied.ok()) copied = connection.copy_end(nullptr);
  // A code held twice is found here when the code's index is made again.
  if (copied.ok() && rebuilds_indexes_) copied = rebuild_stock_indexes(connection);
  finished_ = true;
  owner_.import_open_ = false;
  if (copied.reason() == Reason::code_held) {
    roll_back(connection);
    return IoStatus::refused(Reason::code_held, EEXIST,
                             "the import holds an item code that is in the stock already, or "
                             "holds one twice; nothing was imported");
  }
  if (!copied.ok()) {
    roll_back(connection);
    return nothing_saved(copied);
  }
  return commit_write(connection, transaction_id_);
}

}  // namespace gemmora::stock::database
