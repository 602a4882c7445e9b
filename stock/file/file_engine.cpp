#include "stock/file/file_engine.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "stock/file/file_toolkit.h"
#include "stock/file/page_buffer.h"
#include "stock/file/record_appender.h"
#include "stock/file/start_up.h"

namespace gemmora::stock {

namespace {

// Records gathered before each write to a copy: just under 1 MiB, and a whole number of pages,
// so that every write starts on a page of the file as well as of memory.
constexpr std::size_t kCopyBatch = 9 * 1024;
static_assert(kCopyBatch * kRecordSize % kPageBytes == 0);
constexpr int kUsageStatus = 2;

bool reads_existing_file_only(OpenMode mode) {
  return mode == OpenMode::update || mode == OpenMode::read;
}

bool same_bytes(const staff& a, const staff& b) {
  return std::memcmp(&a, &b, kRecordSize) == 0;
}

// The stock file's new records: appended in one journalled change.
class FileRecords final : public NewRecords {
 public:
  FileRecords(ShopFiles& files, StockLock& lock) : appender_(files, &lock) {}
  IoStatus open(const Path& name) { return appender_.open(name); }
  IoStatus add(const staff& record) override { return appender_.add(record); }
  IoStatus commit() override { return appender_.commit(); }
  IoStatus roll_back() override { return appender_.roll_back(); }

 private:
  RecordAppender appender_;
};

// Gathers records into batches for a copy, written as each batch fills.
class BatchedCopy {
 public:
  explicit BatchedCopy(Replacement& to)
      : to_(to),
        buffer_(kCopyBatch * kRecordSize),
        batch_(reinterpret_cast<staff*>(buffer_.data())) {}

  IoStatus add(const staff& record) {
    batch_[gathered_++] = record;
    return gathered_ == kCopyBatch ? flush() : IoStatus{};
  }
  IoStatus flush() {
    if (gathered_ == 0) return {};
    const IoStatus written =
        to_.write(std::span<const char>(buffer_.data(), gathered_ * kRecordSize));
    gathered_ = 0;
    return written;
  }

 private:
  Replacement& to_;
  PageBuffer buffer_;
  staff* batch_;
  std::size_t gathered_ = 0;
};

// Only a lock that another program holds means that Gemmora runs on this stock; any other
// failure is told with its reason.
StartUp lock_refused(const IoStatus& why) {
  StartUp refused;
  if (why.error() == EWOULDBLOCK) {
    refused.problem = "Gemmora is already running on this stock file.";
    refused.status = kUsageStatus;
    return refused;
  }
  refused.problem = "cannot lock the stock file: " + why.describe();
  return refused;
}

}  // namespace

IoStatus changed_meanwhile() {
  return IoStatus::refused(Reason::changed_meanwhile, ESTALE, "the stock file changed meanwhile");
}

FileEngine::FileEngine(ShopFiles& files, Path folder)
    : files_(files),
      folder_(folder.empty() ? Path(".") : std::move(folder)),
      login_(files, folder_) {}

std::string FileEngine::name() const {
  return kStockFile;
}

StartUp FileEngine::start() {
  if (IoStatus locked = StockLock::acquire(files_, folder_, lock_); !locked.ok()) {
    return lock_refused(locked);
  }
  StartUp start = start_up(files_, folder_);
  login_.remove_interrupted_settings();
  if (!start.problem && moved_away()) {
    start.problem = std::string(kStockFile) +
                    " was moved into the shop's database (what it held is kept as " +
                    kMovedInStock +
                    "): start Gemmora with --database CONNINFO or GEMMORA_DATABASE, or bring "
                    "the stock back here with 'gemmora --database CONNINFO move-out'";
    start.moved_away = true;
  }
  return start;
}

bool FileEngine::moved_away() const {
  struct stat info {};
  return files_.stat(stock_name(), Follow::no_links, info).error() == ENOENT &&
         files_.stat(folder_ / kMovedInStock, Follow::no_links, info).ok();
}

IoStatus FileEngine::open_stream(RecordStream& stream, OpenMode mode) const {
  const IoStatus status = stream.open(files_, stock_name(), mode);
  if (!status.ok() && status.error() == ENOENT && reads_existing_file_only(mode)) {
    stream.open_missing();
    return {};
  }
  return status;
}

IoStatus FileEngine::open(OpenMode mode) {
  forget_what_was_shown();
  mode_ = mode;
  return open_stream(fp, mode);
}

void FileEngine::close() {
  fp.close();
}

IoStatus FileEngine::scanned() const {
  return lost_.ok() ? fp.scanned_to_end() : lost_;
}

void FileEngine::forget_what_was_shown() {
  lost_ = {};
  found_.reset();
  free_.reset();
  shown_code_.reset();
  shown_.clear();
}

IoStatus FileEngine::follow_the_name() {
  struct stat named {};
  struct stat held {};
  const IoStatus there = files_.stat(stock_name(), Follow::links, named);
  const IoStatus open = fp.stat(held);
  if (there.ok() && open.ok() && same_file(named, held)) return {};
  if (there.error() == ENOENT && open.error() == ENOENT) return {};
  return open_stream(fp, mode_);
}

IoStatus FileEngine::hold_the_lock(const RecordStream& stream) {
  struct stat info {};
  if (IoStatus there = stream.stat(info); !there.ok()) {
    return there.error() == ENOENT ? IoStatus{} : there;  // nothing there to change
  }
  return lock_.cover(stream.file(), info);
}

FileVersion FileEngine::version_now(RecordStream& stream) const {
  const timespec now = files_.now();
  struct stat status {};
  struct statfs filesystem {};
  if (!stream.stat(status).ok() || !stream.filesystem(filesystem).ok()) return {};
  return version_of(status, filesystem, now);
}

bool FileEngine::checkid(std::int32_t code, staff& a) {
  forget_what_was_shown();
  if (!fp.is_open()) return false;
  if (IoStatus followed = follow_the_name(); !followed.ok()) {
    lost_ = followed;
    return false;
  }
  const FileVersion version = version_now(fp);
  fp.rewind();
  if (fp.read_until_code(code, a)) {
    found_ = Shown{fp.tell() - records_length(1), a};
    return true;
  }
  free_ = FreeCode{code, version};
  return false;
}

void FileEngine::scan(const RunVisitor& visit_run) {
  if (!fp.is_open()) return;
  for (auto run = fp.read_run(); !run.empty(); run = fp.read_run()) visit_run(run);
}

bool FileEngine::scan_code(std::int32_t code, const RecordVisitor& show) {
  forget_what_was_shown();
  if (!fp.is_open()) return false;
  shown_code_ = code;
  fp.rewind();
  for (auto run = fp.read_run(); !run.empty(); run = fp.read_run()) {
    // The offset of the run's first record: the stream stands just after the run.
    const std::int64_t first = fp.tell() - records_length(static_cast<std::int64_t>(run.size()));
    for (std::size_t i = 0; i < run.size(); ++i) {
      if (run[i].id != code) continue;
      shown_.push_back({first + records_length(static_cast<std::int64_t>(i)), run[i]});
      show(run[i]);
    }
  }
  return !shown_.empty();
}

bool FileEngine::scan_name(std::string_view name, const RecordVisitor& show) {
  if (!fp.is_open()) return false;
  const char first = name.empty() ? '\0' : name[0];
  bool met = false;
  for (auto run = fp.read_run(); !run.empty(); run = fp.read_run()) {
    for (const staff& record : run) {
      if (record.name[0] != first || field_text(record.name) != name) continue;
      show(record);
      met = true;
    }
  }
  return met;
}

void FileEngine::scan_codes(const CodeVisitor& take) {
  std::int32_t batch[1024];
  scan([&](std::span<const staff> run) {
    while (!run.empty()) {
      const std::size_t count = std::min(run.size(), std::size(batch));
      for (std::size_t i = 0; i < count; ++i) batch[i] = run[i].id;
      take(std::span<const std::int32_t>(batch, count));
      run = run.subspan(count);
    }
  });
}

std::int64_t FileEngine::size_hint() const {
  struct stat info {};
  return fp.stat(info).ok() ? static_cast<std::int64_t>(info.st_size) : 0;
}

IoStatus FileEngine::look_for_code(RecordStream& stream, std::int32_t code) const {
  staff seen{};
  if (stream.read_until_code(code, seen)) {
    return IoStatus::refused(Reason::code_held, EEXIST, "the item code is in the stock file");
  }
  return stream.scanned_to_end();
}

// The add: into the file the name holds now, if its code is still free there.
IoStatus FileEngine::appenditem(const staff& a) {
  if (!lost_.ok()) return lost_;
  if (!fp.is_open()) return IoStatus::failure(EBADF);
  if (IoStatus writable = fp.writable(); !writable.ok()) return writable;
  // What a scan decided, it decided on part of the file only.
  if (IoStatus read = fp.read_status(); !read.ok()) return read;
  RecordStream now;
  if (IoStatus opened = open_stream(now, mode_); !opened.ok()) return opened;
  if (IoStatus held = hold_the_lock(now); !held.ok()) return held;
  struct stat status {};
  const bool there = now.stat(status).ok();
  const bool known_free =
      free_ && free_->code == a.id && there && unchanged_since(free_->version, status);
  if (!known_free) {
    if (IoStatus free = look_for_code(now, a.id); !free.ok()) return free;
  }
  // A stream opened in place writes where it stands: after the whole records.
  if (mode_ != OpenMode::append && there) {
    if (IoStatus at = now.seek(whole_records_length(status.st_size)); !at.ok()) return at;
  }
  const IoStatus written = now.write_durably(a);
  if (!written.ok()) return written;
  fp = std::move(now);
  free_.reset();
  return {};
}

IoStatus FileEngine::holds_as_shown(RecordStream& stream, const Shown& shown) const {
  staff there{};
  bool whole = false;
  if (IoStatus read = stream.read_at(shown.offset, there, whole); !read.ok()) return read;
  return whole && same_bytes(there, shown.record) ? IoStatus{} : changed_meanwhile();
}

// The edit: over the record shown, if the file the name holds now has it where it was.
IoStatus FileEngine::rewriteitem(const staff& a) {
  if (!fp.is_open()) return IoStatus::failure(EBADF);
  if (IoStatus writable = fp.writable(); !writable.ok()) return writable;
  if (!found_) return changed_meanwhile();
  if (IoStatus read = fp.read_status(); !read.ok()) return read;
  RecordStream now;
  if (IoStatus opened = open_stream(now, OpenMode::update); !opened.ok()) {
    return opened.error() == ENOENT ? changed_meanwhile() : opened;
  }
  if (IoStatus held = hold_the_lock(now); !held.ok()) return held;
  if (IoStatus as_shown = holds_as_shown(now, *found_); !as_shown.ok()) return as_shown;
  if (IoStatus at = now.seek(found_->offset); !at.ok()) return at;
  const IoStatus written = now.write_durably(a);
  if (!written.ok()) return written;
  found_->record = a;
  fp = std::move(now);
  return {};
}

// Copies every record of `from` but those of `code` to `to`, in file order, checking on the way
// that the records of `code` are exactly those shown, where they were shown.
IoStatus FileEngine::copy_without(RecordStream& from, Replacement& to, std::int32_t code,
                                  staff& last) const {
  BatchedCopy copy(to);
  std::size_t met = 0;
  bool as_shown = true;
  IoStatus status;
  from.rewind();
  for (auto run = from.read_run(); !run.empty() && status.ok() && as_shown; run = from.read_run()) {
    const std::int64_t first = from.tell() - records_length(static_cast<std::int64_t>(run.size()));
    last = run.back();
    for (std::size_t i = 0; i < run.size() && status.ok(); ++i) {
      if (run[i].id != code) {
        status = copy.add(run[i]);
        continue;
      }
      const std::int64_t offset = first + records_length(static_cast<std::int64_t>(i));
      as_shown = met < shown_.size() && shown_[met].offset == offset &&
                 same_bytes(shown_[met].record, run[i]);
      if (!as_shown) break;
      ++met;
    }
  }
  if (!status.ok()) return status;
  if (!as_shown || met != shown_.size()) return changed_meanwhile();
  if (IoStatus flushed = copy.flush(); !flushed.ok()) return flushed;
  // The copy may take the stock file's place only when the scan saw all of its records.
  return from.scanned_to_end();
}

// The removal: the file the name holds now, replaced by a copy without the records shown, if
// they are still there as shown. The copy is written beside the file it replaces and renamed
// over it: the stock file is always whole, the old one or the new one, and the scratch copy
// never outlives the program.
IoStatus FileEngine::removecode(std::int32_t code, staff& a) {
  if (!fp.is_open()) {  // nothing was scanned: whatever stands under the name, it stays
    struct stat old {};
    if (files_.stat(stock_name(), Follow::links, old).ok() && !S_ISREG(old.st_mode)) {
      return not_a_regular_file(old.st_mode);
    }
    return IoStatus::failure(EBADF);
  }
  if (shown_code_ != code) return changed_meanwhile();
  RecordStream now;
  if (IoStatus opened = open_stream(now, OpenMode::update); !opened.ok()) return opened;
  struct stat old {};
  if (IoStatus there = now.stat(old); !there.ok()) {
    if (there.error() != ENOENT) return there;
    // No stock file: nothing to remove, unless records were shown from one.
    return shown_.empty() ? IoStatus{} : changed_meanwhile();
  }
  // A stock file this process may not write is not replaced either, though the folder allows it.
  if (IoStatus writable = now.writable(); !writable.ok()) return writable;
  if (IoStatus held = hold_the_lock(now); !held.ok()) return held;
  Replacement ft(files_, now.file());
  const Replaced copy{old.st_mode & 07777, old.st_uid, old.st_gid, ScratchName::stock_copy};
  IoStatus status = ft.begin(copy);
  if (status.ok()) status = copy_without(now, ft, code, a);
  if (status.ok()) status = ft.commit(durability_);
  if (!ft.in_place()) return status;
  shown_code_.reset();
  shown_.clear();
  // The records are the new ones from here on; a stream that cannot be reopened is left closed
  // rather than on the old file.
  mode_ = OpenMode::update;
  if (!open_stream(fp, OpenMode::update).ok()) fp.close();
  return status;
}

IoStatus FileEngine::begin_new_records(std::unique_ptr<NewRecords>& out) {
  auto records = std::make_unique<FileRecords>(files_, lock_);
  if (IoStatus opened = records->open(stock_name()); !opened.ok()) return opened;
  out = std::move(records);
  return {};
}

IoStatus FileEngine::check(CheckReport& report, std::size_t shown) {
  RecordStream stream;
  if (IoStatus opened = stream.open(files_, stock_name(), OpenMode::read); !opened.ok()) {
    if (opened.error() == ENOENT)
      return IoStatus::refused(Reason::no_stock, ENOENT, "no stock file, so no records");
    return opened;
  }
  struct stat info {};
  if (IoStatus there = stream.stat(info); !there.ok()) return there;
  RecordCheck look(shown);
  for (auto run = stream.read_run(); !run.empty(); run = stream.read_run()) look.look_at(run);
  if (IoStatus scanned = stream.scanned_to_end(); !scanned.ok()) return scanned;
  report = std::move(look.report());
  report.trailing_piece = static_cast<std::int64_t>(info.st_size) - records_length(report.records);
  return {};
}

// The piece is cut in one journalled change.
IoStatus FileEngine::cut_trailing_piece(const CheckReport& report) {
  const std::int64_t whole = records_length(report.records);
  File file;
  if (IoStatus opened = open_regular(files_, stock_name(), O_RDWR, file); !opened.ok()) {
    return opened;
  }
  Path itself;
  if (IoStatus found = file_behind(files_, stock_name(), itself); !found.ok()) return found;
  struct stat info {};
  if (IoStatus there = file.stat(info); !there.ok()) return there;
  // The piece check found, and only that: a file that changed since is left alone.
  if (info.st_size != whole + report.trailing_piece) return changed_meanwhile();
  if (IoStatus held = lock_.cover(itself, info); !held.ok()) return held;
  JournalledChange change(file, itself, ChangeKind::cut);
  if (IoStatus begun = change.begin({whole, kRecordSize, {}}); !begun.ok()) return begun;
  if (IoStatus truncated = change.truncate(whole); !truncated.ok()) return truncated;
  return change.commit();
}

IoStatus FileEngine::init() {
  return IoStatus::refused(Reason::not_this_engine, ENOTSUP,
                           "a stock file needs no init; init is for a stock in a database");
}

// The name goes, not the file a link names: the folder's stock is what is set aside.
IoStatus FileEngine::set_aside() {
  const Path kept = folder_ / kMovedInStock;
  if (IoStatus renamed = files_.rename(stock_name(), kept, Overwrite::never); !renamed.ok()) {
    return about(stock_name(), renamed);
  }
  return sync_folder(files_, folder_);
}

// Moving a stock in makes a new stock file: whole, or none at all.
IoStatus FileEngine::move_in(StockEngine& from, std::int64_t& moved) {
  moved = 0;
  struct stat info {};
  if (files_.stat(stock_name(), Follow::no_links, info).error() != ENOENT) {
    return IoStatus::refused(
        Reason::stock_there, EEXIST,
        "there is a " + std::string(kStockFile) + " in that folder already: move it away first");
  }
  Replacement out(files_, stock_name());
  Replaced copy;
  copy.mode = static_cast<mode_t>(0666 & ~creation_mask());
  copy.scratch = ScratchName::stock_copy;
  if (IoStatus begun = out.begin(copy); !begun.ok()) return about(stock_name(), begun);
  if (IoStatus opened = from.open(OpenMode::read); !opened.ok()) return opened;
  BatchedCopy batches(out);
  IoStatus written;
  from.scan([&](std::span<const staff> run) {
    for (const staff& record : run) {
      if (!written.ok()) return;
      written = batches.add(record);
      ++moved;
    }
  });
  const IoStatus scanned = from.scanned();
  from.close();
  if (!scanned.ok()) return scanned;
  if (written.ok()) written = batches.flush();
  if (written.ok()) written = out.commit();
  if (!written.ok()) return about(stock_name(), written);
  return {};
}

}  // namespace gemmora::stock
