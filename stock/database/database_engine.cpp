#include "stock/database/database_engine.h"

#include <cerrno>
#include <string>
#include <string_view>

namespace gemmora::stock {

namespace {

using database::StoredRecord;

// A change of a record the screen no longer holds as it was shown.
IoStatus nothing_shown() {
  return IoStatus::refused(Reason::changed_meanwhile, ESTALE,
                           "another counter changed it meanwhile");
}

// The library's refusal of a change no longer as shown, in the engine's one wording for it.
IoStatus as_refusal(const IoStatus& status) {
  return status.reason() == Reason::changed_meanwhile ? nothing_shown() : status;
}

// What went wrong on the way to the server, in words that fit where a screen tells a failure:
// the longest text a screen puts before them ("The stock file could not be read: " at column 20
// of the search) leaves 32 of the 86 columns a window has at least. The library's own words say
// more, for the commands; these are for the screens (and for export, which reads as the list
// does).
std::string_view words_for_a_screen(const IoStatus& status) {
  switch (status.reason()) {
    case Reason::outcome_unknown:
      return "whether it was saved is unknown";
    case Reason::no_stock:
      return "the database holds no stock";
    case Reason::import_under_way:
      return "busy at another counter";
    default:
      break;
  }
  switch (status.error()) {
    case database::kServerUnreachable:
      return "cannot reach the database server";
    case database::kConnectionLost:
      return "the database server went away";
    case database::kNoAnswer:
      return "the database did not answer";
    case database::kGivenUp:
      return "the wait was ended (Ctrl-C)";
    case EBUSY:
      return "busy at another counter";
    case EAGAIN:
      return "clashed with another counter";
    case EACCES:
      return "no right to it in the database";
    case ENOSPC:
      return "the database's disk is full";
    case ENOMEM:
      return "the database lacks resources";
    case EROFS:
      return "the database is read-only now";
    case EIO:
      return "the database refused the work";
    default:
      return {};
  }
}

IoStatus for_a_screen(const IoStatus& status) {
  const Reason why = status.reason();
  if (status.ok() || why == Reason::code_held || why == Reason::changed_meanwhile) return status;
  const std::string_view words = words_for_a_screen(status);
  if (words.empty()) return status;
  return IoStatus::refused(why, status.error(), std::string(words));
}

// An import's records, in one transaction begun at the first one.
class DatabaseRecords final : public NewRecords {
 public:
  explicit DatabaseRecords(database::StockDatabase& db) : db_(db) {}
  IoStatus add(const staff& record) override {
    if (!import_) {
      if (IoStatus begun = db_.begin_import(import_); !begun.ok()) return begun;
    }
    return import_->add(record);
  }
  IoStatus commit() override {
    if (!import_) return {};
    const IoStatus committed = import_->commit();
    import_.reset();
    return as_refusal(committed);
  }
  IoStatus roll_back() override {
    import_.reset();  // rolled back as it goes
    return {};
  }

 private:
  database::StockDatabase& db_;
  std::unique_ptr<database::StockDatabase::Import> import_;
};

}  // namespace

void DatabaseEngine::keep_first_failure(const IoStatus& status) {
  if (scanned_.ok() && !status.ok()) scanned_ = for_a_screen(status);
}

DatabaseEngine::DatabaseEngine(std::unique_ptr<database::StockDatabase> db)
    : db_(std::move(db)), login_(*db_) {}

DatabaseEngine::~DatabaseEngine() = default;

StartUp DatabaseEngine::start() {
  StartUp start;
  if (const IoStatus there = db_->check_schema(); !there.ok()) start.problem = there.describe();
  return start;
}

// As a stock file that cannot be opened, a server that cannot be reached is told before the
// screen asks for anything.
IoStatus DatabaseEngine::open(OpenMode) {
  scanned_ = {};
  const IoStatus reached = for_a_screen(db_->ready());
  open_ = reached.ok();
  return reached;
}

void DatabaseEngine::close() {
  open_ = false;
}

bool DatabaseEngine::checkid(std::int32_t code, staff& a) {
  if (!open_) return false;
  found_.reset();
  std::optional<StoredRecord> found;
  const IoStatus looked = db_->first_of_code(code, found);
  keep_first_failure(looked);
  if (!looked.ok()) return false;  // told already: no second wait for the server
  if (found) {
    a = found->record;
    found_ = found;
    return true;
  }
  // A new record takes the unfilled bytes of the stock's last record.
  std::optional<StoredRecord> last;
  const IoStatus read_last = db_->last_record(last);
  keep_first_failure(read_last);
  if (read_last.ok() && last) a = last->record;
  return false;
}

void DatabaseEngine::scan(const RunVisitor& visit_run) {
  if (!open_) return;
  std::vector<staff> run;
  keep_first_failure(db_->scan([&](std::span<const StoredRecord> stored) {
    run.clear();
    for (const StoredRecord& s : stored) run.push_back(s.record);
    if (!run.empty()) visit_run(run);
  }));
}

bool DatabaseEngine::scan_code(std::int32_t code, const RecordVisitor& show) {
  shown_code_.reset();
  shown_.clear();
  if (!open_) return false;
  std::vector<StoredRecord> found;
  const IoStatus looked = db_->records_of_code(code, found);
  keep_first_failure(looked);
  if (!looked.ok()) return false;
  shown_code_ = code;
  shown_ = found;
  for (const StoredRecord& s : found) show(s.record);
  return !found.empty();
}

bool DatabaseEngine::scan_name(std::string_view name, const RecordVisitor& show) {
  if (!open_) return false;
  bool found = false;
  keep_first_failure(db_->records_named(name, [&](std::span<const StoredRecord> batch) {
    for (const StoredRecord& s : batch) show(s.record);
    found = found || !batch.empty();
  }));
  return found;
}

void DatabaseEngine::scan_codes(const CodeVisitor& take) {
  if (!open_) return;
  keep_first_failure(db_->codes(take));
}

IoStatus DatabaseEngine::appenditem(const staff& a) {
  if (!open_) return IoStatus::failure(EBADF);
  return for_a_screen(as_refusal(db_->insert(a)));
}

IoStatus DatabaseEngine::rewriteitem(const staff& a) {
  if (!open_) return IoStatus::failure(EBADF);
  if (!found_) return nothing_shown();
  const IoStatus updated = for_a_screen(as_refusal(db_->update(*found_, a)));
  if (updated.ok()) found_->record = a;
  return updated;
}

IoStatus DatabaseEngine::removecode(std::int32_t code, staff&) {
  if (!open_) return IoStatus::failure(EBADF);
  if (shown_code_ != code) return nothing_shown();
  const IoStatus removed = for_a_screen(as_refusal(db_->remove_code(code, shown_)));
  if (removed.ok()) {
    shown_code_.reset();
    shown_.clear();
  }
  return removed;
}

IoStatus DatabaseEngine::begin_new_records(std::unique_ptr<NewRecords>& out) {
  out = std::make_unique<DatabaseRecords>(*db_);
  return {};
}

namespace {

// The database's findings, in the words of the file's.
CheckReport report_of(const database::CheckReport& found) {
  CheckReport report;
  report.records = found.records;
  for (const auto& h : found.held_twice) report.held_twice.first.push_back({h.code, h.records});
  report.held_twice.total = found.held_twice_total;
  for (const auto& u : found.unknown_category) {
    report.no_category.first.push_back(
        {u.record_number, u.stored.record.id, unknown_category_finding(u.stored.record.cat)});
  }
  report.no_category.total = found.unknown_category_total;
  for (const auto& w : found.without_end) {
    const char* label = w.field == database::TextField::name ? "Item Name" : "Material";
    report.no_nul.first.push_back({w.record_number, w.stored.record.id, no_nul_finding(label)});
  }
  report.no_nul.total = found.without_end_total;
  for (const auto& d : found.damaged)
    report.damaged.first.push_back({d.record_number, d.code, d.what});
  report.damaged.total = found.damaged_total;
  return report;
}

IoStatus not_for_a_database(const char* what) {
  return IoStatus::refused(Reason::not_this_engine, ENOTSUP,
                           std::string(what) + " is for a stock file, not a database's stock");
}

}  // namespace

IoStatus DatabaseEngine::check(CheckReport& report, std::size_t shown) {
  database::CheckReport found;
  if (const IoStatus checked = db_->check(found, shown); !checked.ok()) return checked;
  report = report_of(found);
  return {};
}

IoStatus DatabaseEngine::cut_trailing_piece(const CheckReport&) {
  return not_for_a_database("cutting a trailing piece");
}

IoStatus DatabaseEngine::set_aside() {
  return not_for_a_database("setting a stock aside");
}

IoStatus DatabaseEngine::init() {
  return db_->init();
}

// Into an empty stock only, in one transaction that holds every other change off until it
// commits: another move-in that came first is seen under its lock.
IoStatus DatabaseEngine::move_in(StockEngine& from, std::int64_t& moved) {
  moved = 0;
  std::unique_ptr<database::StockDatabase::Import> import;
  using Into = database::StockDatabase::Into;
  if (const IoStatus begun = db_->begin_import(import, Into::an_empty_stock); !begun.ok()) {
    return begun;
  }
  if (const IoStatus opened = from.open(OpenMode::read); !opened.ok()) return opened;
  IoStatus added;
  from.scan([&](std::span<const staff> run) {
    for (const staff& record : run) {
      if (added.ok()) added = import->add(record);
    }
  });
  if (added.ok()) added = from.scanned();
  from.close();
  if (added.ok()) added = import->commit();
  if (!added.ok()) return added;
  moved = import->added();
  return {};
}

LoginSetting LoginInDatabase::read() {
  std::optional<std::string> hash;
  if (const IoStatus got = db_.login_hash(hash); !got.ok()) {
    return {LoginSetting::State::unreadable, "", got.describe()};
  }
  if (!hash) return {};
  if (!is_a_hash(*hash)) return {LoginSetting::State::damaged, "", ""};
  return {LoginSetting::State::set, *hash, ""};
}

IoStatus LoginInDatabase::write(const std::string& hash,
                                const std::optional<std::string>& replacing) {
  return db_.set_login_hash(hash, replacing);
}

}  // namespace gemmora::stock
