#include "stock/database_stock.h"

#include <cerrno>
#include <string>
#include <string_view>

namespace gemmora::stock {

namespace {

using database::StoredRecord;

// A change of a record the screen no longer holds as it was shown.
IoStatus nothing_shown() {
  return IoStatus::refused(Refusal::changed_meanwhile, database::kNotAsShown,
                           "another counter changed it meanwhile");
}

// The library's refusals as the screens know them.
IoStatus as_refusal(const IoStatus& status) {
  switch (status.error()) {
    case database::kCodeHeld:
      return IoStatus::refused(Refusal::code_held, status.error(), status.describe());
    case database::kNotAsShown:
      return nothing_shown();
    default:
      return status;
  }
}

// What went wrong on the way to the server, in words that fit where a screen tells a failure:
// the longest text a screen puts before them ("The stock file could not be read: " at column 20
// of the search) leaves 32 of the 86 columns a window has at least. The library's own words say
// more, for the commands; these are for the screens (and for export, which reads as the list
// does).
std::string_view words_for_a_screen(int error) {
  switch (error) {
    case database::kServerUnreachable:
      return "cannot reach the database server";
    case database::kConnectionLost:
      return "the database server went away";
    case database::kNoAnswer:
      return "the database did not answer";
    case database::kOutcomeUnknown:
      return "server lost mid-save; look again";
    case database::kNoStock:
      return "the database holds no stock";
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
  if (status.ok() || status.refusal() != Refusal::none) return status;
  const std::string_view words = words_for_a_screen(status.error());
  if (words.empty()) return status;
  return IoStatus::failure(status.error(), std::string(words));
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

void DatabaseStock::read(const IoStatus& status) {
  if (scanned_.ok() && !status.ok()) scanned_ = for_a_screen(status);
}

// As a stock file that cannot be opened, a server that cannot be reached is told before the
// screen asks for anything.
IoStatus DatabaseStock::open(OpenMode) {
  scanned_ = {};
  const IoStatus reached = for_a_screen(db_.ready());
  open_ = reached.ok();
  return reached;
}

void DatabaseStock::close() {
  open_ = false;
}

bool DatabaseStock::checkid(std::int32_t code, staff& a) {
  found_.reset();
  std::optional<StoredRecord> found;
  const IoStatus looked = db_.first_of_code(code, found);
  read(looked);
  if (!looked.ok()) return false;  // told already: no second wait for the server
  if (found) {
    a = found->record;
    found_ = found;
    return true;
  }
  // A new record takes the unfilled bytes of the stock's last record.
  std::optional<StoredRecord> last;
  const IoStatus read_last = db_.last_record(last);
  read(read_last);
  if (read_last.ok() && last) a = last->record;
  return false;
}

void DatabaseStock::scan(const std::function<void(std::span<const staff>)>& visit_run) {
  std::vector<staff> run;
  read(db_.scan([&](std::span<const StoredRecord> stored) {
    run.clear();
    for (const StoredRecord& s : stored) run.push_back(s.record);
    if (!run.empty()) visit_run(run);
  }));
}

bool DatabaseStock::scan_code(std::int32_t code, const std::function<void(const staff&)>& show) {
  shown_code_.reset();
  shown_.clear();
  std::vector<StoredRecord> found;
  const IoStatus looked = db_.records_of_code(code, found);
  read(looked);
  if (!looked.ok()) return false;
  shown_code_ = code;
  shown_ = found;
  for (const StoredRecord& s : found) show(s.record);
  return !found.empty();
}

bool DatabaseStock::scan_name(std::string_view name,
                              const std::function<void(const staff&)>& show) {
  std::vector<StoredRecord> found;
  const IoStatus looked = db_.records_named(name, found);
  read(looked);
  for (const StoredRecord& s : found) show(s.record);
  return !found.empty();
}

void DatabaseStock::scan_codes(const std::function<void(std::span<const std::int32_t>)>& take) {
  read(db_.codes(take));
}

IoStatus DatabaseStock::appenditem(const staff& a) {
  if (!open_) return IoStatus::failure(EBADF);
  return for_a_screen(as_refusal(db_.insert(a)));
}

IoStatus DatabaseStock::rewriteitem(const staff& a) {
  if (!open_) return IoStatus::failure(EBADF);
  if (!found_) return nothing_shown();
  const IoStatus updated = for_a_screen(as_refusal(db_.update(*found_, a)));
  if (updated.ok()) found_->record = a;
  return updated;
}

IoStatus DatabaseStock::removecode(std::int32_t code) {
  if (!open_) return IoStatus::failure(EBADF);
  if (shown_code_ != code) return nothing_shown();
  const IoStatus removed = for_a_screen(as_refusal(db_.remove_code(code, shown_)));
  if (removed.ok()) {
    shown_code_.reset();
    shown_.clear();
  }
  return removed;
}

IoStatus DatabaseStock::begin_new_records(std::unique_ptr<NewRecords>& out) {
  out = std::make_unique<DatabaseRecords>(db_);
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

IoStatus LoginInDatabase::write(const std::string& hash) {
  return db_.set_login_hash(hash);
}

}  // namespace gemmora::stock
