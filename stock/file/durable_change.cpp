#include "stock/file/durable_change.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "stock/file/file_toolkit.h"
#include "stock/file/shop_names.h"
#include "stock/staff.h"

namespace gemmora::stock {

namespace {

constexpr mode_t kPrivate = 0600;  // a journal or a copy, until it is given its own mode
// A copy's writes, and a journalled change's, are pushed out this far apart as they are written,
// so that the sync at the commit waits for the last piece only.
constexpr std::int64_t kWritebackStep = std::int64_t{8} << 20;
constexpr int kScratchAttempts = 100;
constexpr int kSetAsideAttempts = 100;
// The magic of the journals Gemmora wrote before they named their file.
constexpr std::string_view kEarlierJournal = "GMRJRNL1";

// --- Settling a journal found beside the file -------------------------------------------------

Settlement settlement(Settlement::Outcome outcome) {
  Settlement settled;
  settled.outcome = outcome;
  return settled;
}

Settlement set_aside(ShopFiles& files, const Path& journal, std::string why, NotApplied stranger) {
  Settlement settled = settlement(stranger == NotApplied::set_aside ? Settlement::Outcome::set_aside
                                                                    : Settlement::Outcome::refused);
  settled.why = std::move(why);
  if (stranger == NotApplied::refuse) return settled;
  for (int attempt = 1; attempt <= kSetAsideAttempts; ++attempt) {
    const Path kept = journal.string() + kNotAppliedSuffix +
                      (attempt == 1 ? std::string() : "-" + std::to_string(attempt));
    const IoStatus moved = files.rename(journal, kept, Overwrite::never);
    if (moved.ok()) {
      settled.kept_as = kept;
      (void)sync_folder(files, folder_of(journal));
      return settled;
    }
    if (moved.error() != EEXIST) {
      settled.status = moved;
      return settled;
    }
  }
  settled.status = IoStatus::failure(EEXIST);
  return settled;
}

Settlement failed(IoStatus why) {
  Settlement settled = settlement(Settlement::Outcome::failed);
  settled.status = std::move(why);
  return settled;
}

// Puts back what the journal keeps and makes it durable.
IoStatus put_back(File& file, const JournalRecord& record) {
  if (!record.old_bytes.empty()) {
    if (IoStatus written = file.write_at(bytes_of(record.old_bytes), record.offset);
        !written.ok()) {
      return written;
    }
  }
  if (IoStatus cut = file.truncate(record.old_length); !cut.ok()) return cut;
  return file.sync();
}

// How much the undone change had changed: its records, or the bytes a repair had cut.
std::int64_t amount_undone(const JournalRecord& record, std::int64_t length) {
  switch (record.kind) {
    case ChangeKind::import:
      return (std::max<std::int64_t>(length - record.offset, 0) + records_length(1) - 1) /
             records_length(1);
    case ChangeKind::cut:
      return static_cast<std::int64_t>(record.old_bytes.size());
    default:
      return 1;
  }
}

// The journal's change undone in `file`, when the file is what that change could have left.
Settlement apply(ShopFiles& files, const Path& path, File& file, const JournalRecord& record,
                 NotApplied stranger) {
  const Path journal = journal_of(path);
  struct stat info {};
  if (IoStatus status = file.stat(info); !status.ok()) return failed(status);
  const std::size_t span = std::max(record.old_bytes.size(), record.new_bytes.size());
  std::string at_offset(span, '\0');
  std::size_t got = 0;
  if (IoStatus read = file.read_at({at_offset.data(), span}, record.offset, got); !read.ok()) {
    return failed(read);
  }
  at_offset.resize(got);
  if (auto why = cannot_have_left(record, info.st_size, at_offset)) {
    return set_aside(files, journal, name_of(path) + " " + *why, stranger);
  }
  if (IoStatus status = put_back(file, record); !status.ok()) return failed(status);
  if (IoStatus removed = remove_name(files, journal); !removed.ok()) return failed(removed);
  (void)sync_folder(files, folder_of(journal));  // the put back is durable: a journal seen again
                                                 // finds the old bytes and puts them back again
  Settlement settled = settlement(Settlement::Outcome::undone);
  settled.kind = record.kind;
  settled.amount = amount_undone(record, info.st_size);
  return settled;
}

// Whether the journal was written for the stock file `file` holds, as that file stands: its
// identity (stock/journal.h) and its owner. Why not, otherwise.
std::optional<std::string> written_for_another(ShopFiles& files, File& file,
                                               const JournalRecord& record, const Path& path,
                                               IoStatus& status) {
  struct stat info {};
  std::optional<timespec> birth;
  status = file.stat(info);
  if (status.ok()) status = files.birth_time(file.fd(), birth);
  if (!status.ok()) return std::nullopt;
  const std::string stock = name_of(path);
  if (!names_the_file(record, info.st_dev, info.st_ino, birth)) {
    return "it was written for another file than " + stock;
  }
  if (record.owner != info.st_uid) return stock + " has had another owner since it was written";
  return std::nullopt;
}

}  // namespace

Settlement settle_journal(ShopFiles& files, const Path& path, File* open_file,
                          NotApplied stranger) {
  const Path journal = journal_of(path);
  struct stat journal_info {};
  if (IoStatus there = files.stat(journal, Follow::no_links, journal_info); !there.ok()) {
    return there.error() == ENOENT ? Settlement{} : failed(about(journal, there));
  }
  struct stat stock_info {};
  const bool stock_there = files.stat(path, Follow::links, stock_info).ok();
  StockWriters writers{files.account(), std::nullopt};
  if (stock_there) writers = writers_of(stock_info);
  File leftover;
  if (IoStatus opened = open_leftover(files, journal, writers, leftover, journal_info);
      !opened.ok()) {
    if (opened.error() == EPERM) return set_aside(files, journal, opened.describe(), stranger);
    return failed(about(journal, opened));
  }
  std::string bytes;
  if (IoStatus read = read_at_most(leftover, max_journal_size() + 1, bytes); !read.ok()) {
    return failed(about(journal, read));
  }
  leftover.reset();
  if (bytes.starts_with(kEarlierJournal)) {
    return set_aside(files, journal,
                     "it was written by an earlier Gemmora, which did not say for which file",
                     stranger);
  }
  const std::optional<JournalRecord> record = decode_journal(bytes);
  if (!record) {  // cut short before its change began: the file is as it was
    if (IoStatus removed = remove_name(files, journal); !removed.ok()) {
      return failed(about(journal, removed));
    }
    (void)sync_folder(files, folder_of(journal));
    return settlement(Settlement::Outcome::dropped);
  }
  if (!stock_there) return set_aside(files, journal, name_of(path) + " does not exist", stranger);
  // Looked at through a descriptor, whose birth time the door can tell; opened for writing only
  // when the journal is to be applied.
  File own;
  if (open_file == nullptr) {
    if (IoStatus opened = open_regular(files, path, O_RDONLY, own); !opened.ok()) {
      return failed(opened);
    }
  }
  IoStatus looked;
  if (auto why = written_for_another(files, open_file ? *open_file : own, *record, path, looked)) {
    return set_aside(files, journal, *why, stranger);
  }
  if (!looked.ok()) return failed(looked);
  File* file = open_file;
  if (file == nullptr) {
    if (IoStatus opened = open_regular(files, path, O_RDWR, own); !opened.ok()) {
      return failed(opened);
    }
    file = &own;
  }
  return apply(files, path, *file, *record, stranger);
}

std::optional<std::string> settlement_line(const Settlement& settled, const Path& path) {
  const std::string stock = name_of(path);
  const std::string journal = name_of(journal_of(path));
  switch (settled.outcome) {
    case Settlement::Outcome::nothing:
    case Settlement::Outcome::dropped:
      return std::nullopt;
    case Settlement::Outcome::undone: {
      const std::string what =
          settled.kind == ChangeKind::cut
              ? "a trailing piece of " + std::to_string(settled.amount) + " bytes put back"
              : std::to_string(settled.amount) + (settled.amount == 1 ? " record" : " records");
      return stock + ": undid " + std::string(change_name(settled.kind)) +
             " that was interrupted (" + what + ")";
    }
    case Settlement::Outcome::set_aside:
      return journal + " was not applied to " + stock + ": " + settled.why + "; " +
             (settled.kept_as.empty()
                  ? "it could not be moved aside (" + settled.status.describe() + ")"
                  : "it is kept as " + name_of(settled.kept_as));
    case Settlement::Outcome::refused:
      return journal + ": " + settled.why;
    case Settlement::Outcome::failed:
      return stock + ": cannot undo an interrupted write: " + settled.status.describe();
  }
  return std::nullopt;
}

IoStatus as_status(const Settlement& settled, const Path& path) {
  if (!settled.stops_the_work()) return {};
  const int error = settled.outcome == Settlement::Outcome::failed    ? settled.status.error()
                    : settled.outcome == Settlement::Outcome::refused ? EEXIST
                                                                      : EPERM;
  return IoStatus::failure(error, settlement_line(settled, path).value_or(""));
}

// --- Journalled in place ----------------------------------------------------------------------

JournalledChange::JournalledChange(File& file, Path path, ChangeKind kind)
    : file_(file), path_(std::move(path)) {
  record_.kind = kind;
}

JournalledChange::~JournalledChange() {
  if (begun()) (void)undo();
}

IoStatus JournalledChange::begin(const ChangeSpan& covered) {
  if (state_ != State::idle) return IoStatus::failure(EINVAL);
  if (const Settlement settled = settle_journal(file_.files(), path_, &file_, NotApplied::refuse);
      settled.stops_the_work()) {
    return as_status(settled, path_);
  }
  struct stat info {};
  if (IoStatus status = file_.stat(info); !status.ok()) return status;
  const std::int64_t offset = covered.at_end ? whole_records_length(info.st_size) : covered.offset;
  const std::int64_t kept =
      std::clamp<std::int64_t>(info.st_size - offset, 0, static_cast<std::int64_t>(covered.length));
  if (kept > static_cast<std::int64_t>(kRecordSize) ||
      covered.first_new_bytes.size() > kRecordSize) {
    return IoStatus::failure(EINVAL);
  }
  record_.device = info.st_dev;
  record_.inode = info.st_ino;
  if (IoStatus born = file_.files().birth_time(file_.fd(), record_.birth); !born.ok()) return born;
  record_.owner = info.st_uid;
  record_.offset = offset;
  record_.old_length = info.st_size;
  record_.old_bytes.assign(static_cast<std::size_t>(kept), '\0');
  record_.new_bytes.assign(covered.first_new_bytes.begin(), covered.first_new_bytes.end());
  std::size_t got = 0;
  if (IoStatus read =
          file_.read_at({record_.old_bytes.data(), record_.old_bytes.size()}, offset, got);
      !read.ok()) {
    return read;
  }
  if (got != record_.old_bytes.size()) return IoStatus::failure(EIO);
  if (IoStatus written = write_journal(info); !written.ok()) return written;
  state_ = State::journalled;
  written_back_ = offset;
  return {};
}

// The journal made durable, its name included, before the file is touched. It stays open, to be
// emptied at the end.
IoStatus JournalledChange::write_journal(const struct stat& stock) {
  ShopFiles& files = file_.files();
  const Path journal = journal_of(path_);
  if (IoStatus made = create_new(files, journal, O_RDWR, kPrivate, journal_); !made.ok()) {
    return made;
  }
  let_the_writers_read(stock);
  IoStatus status = journal_.write_at(bytes_of(encode_journal(record_)), 0);
  if (status.ok()) status = journal_.sync();
  if (status.ok()) status = sync_folder(files, folder_of(journal));
  if (!status.ok()) {  // the file is untouched: the journal stands for nothing
    journal_.reset();
    (void)remove_name(files, journal);
  }
  return status;
}

// Whichever account's start comes next must be able to read the journal to put it back: it goes
// to the stock file's owner where the running account may give it away (root), and, when the
// stock file's group may write the stock, to that group, readable by it. Where neither can be
// given, the journal is its maker's alone, and another's start sets it aside unread.
void JournalledChange::let_the_writers_read(const struct stat& stock) {
  ShopFiles& files = file_.files();
  if (stock.st_uid != files.account()) {
    (void)files.chown(journal_.fd(), stock.st_uid, static_cast<gid_t>(-1));
  }
  if ((stock.st_mode & S_IWGRP) == 0) return;
  struct stat made {};
  if (!journal_.stat(made).ok()) return;
  if (made.st_gid != stock.st_gid &&
      !files.chown(journal_.fd(), static_cast<uid_t>(-1), stock.st_gid).ok()) {
    return;
  }
  (void)files.chmod(journal_.fd(), kPrivate | S_IRGRP);
}

IoStatus JournalledChange::retire_journal() {
  IoStatus status = journal_.truncate(0);
  if (status.ok()) status = journal_.sync();
  journal_.reset();
  // The name may stay or come back after a power cut: an empty journal is dropped unread.
  (void)remove_name(file_.files(), journal_of(path_));
  return status;
}

IoStatus JournalledChange::fail(IoStatus why) {
  (void)undo();
  return why;
}

IoStatus JournalledChange::write(std::span<const char> bytes, std::int64_t at) {
  if (!begun()) return IoStatus::failure(EINVAL);
  state_ = State::changing;
  if (IoStatus written = file_.write_at(bytes, at); !written.ok()) return fail(written);
  const std::int64_t end = at + static_cast<std::int64_t>(bytes.size());
  if (end - written_back_ >= kWritebackStep) {
    file_.files().start_writeback(file_.fd(), written_back_, end - written_back_);
    written_back_ = end;
  }
  return {};
}

IoStatus JournalledChange::truncate(std::int64_t length) {
  if (!begun()) return IoStatus::failure(EINVAL);
  state_ = State::changing;
  if (IoStatus cut = file_.truncate(length); !cut.ok()) return fail(cut);
  return {};
}

IoStatus JournalledChange::commit() {
  if (!begun()) return IoStatus::failure(EINVAL);
  if (IoStatus synced = file_.sync(); !synced.ok()) return fail(synced);
  // Once the empty journal is durable the change stays.
  if (IoStatus retired = retire_journal(); !retired.ok()) return fail(retired);
  state_ = State::done;
  return {};
}

IoStatus JournalledChange::undo() {
  if (!begun()) return {};
  if (IoStatus status = put_back(file_, record_); !status.ok()) {
    state_ = State::pending;  // the journal stays whole for the next change or the next start
    journal_.reset();
    return status;
  }
  state_ = State::undone;
  // A journal left whole would only put back the same bytes again: its retirement may fail.
  (void)retire_journal();
  return {};
}

// --- Replaced whole ---------------------------------------------------------------------------

Replacement::Replacement(ShopFiles& files, Path target)
    : files_(files), target_(std::move(target)) {}

Replacement::~Replacement() {
  if (!in_place_) abandon();
}

void Replacement::abandon() {
  copy_.reset();
  const HeldSignals held;  // no signal between the copy's removal and its guard's
  if (!scratch_.empty()) (void)remove_name(files_, scratch_);
  guard_.reset();
  scratch_.clear();
}

IoStatus Replacement::create_copy(const Replaced& replaced) {
  if (replaced.scratch != ScratchName::first_free) {
    scratch_ = replaced.scratch == ScratchName::stock_copy ? stock_scratch_of(target_)
                                                           : scratch_of(target_);
    const IoStatus made = create_fresh(files_, scratch_, O_WRONLY, kPrivate, copy_);
    if (!made.ok()) scratch_.clear();
    return made;
  }
  for (int attempt = 1; attempt <= kScratchAttempts; ++attempt) {
    const Path name = scratch_of(target_, attempt);
    const IoStatus made = create_new(files_, name, O_WRONLY, kPrivate, copy_);
    if (made.ok()) {
      scratch_ = name;
      return made;
    }
    if (made.error() != EEXIST) return made;
  }
  return IoStatus::failure(EEXIST);
}

// The copy takes the owner, group and permission bits it is to have before anything is written
// into it; a replacement that cannot give them does not take place.
IoStatus Replacement::give_owner_and_mode(const Replaced& replaced) {
  struct stat info {};
  if (IoStatus status = copy_.stat(info); !status.ok()) return status;
  const uid_t owner = replaced.owner.value_or(info.st_uid);
  const gid_t group = replaced.group.value_or(info.st_gid);
  if (owner != info.st_uid || group != info.st_gid) {
    if (IoStatus given = files_.chown(copy_.fd(), owner, group);
        !given.ok() && !keeps_no_modes(given)) {
      return IoStatus::failure(
          given.error(),
          name_of(target_) + "'s owner and group cannot be kept (" + given.describe() + ")");
    }
  }
  // A filesystem that keeps no modes (FAT) leaves the copy as private as its folder.
  if (IoStatus given = files_.chmod(copy_.fd(), replaced.mode);
      !given.ok() && !keeps_no_modes(given)) {
    return IoStatus::failure(given.error(), name_of(target_) + "'s permissions cannot be kept (" +
                                                given.describe() + ")");
  }
  return {};
}

// The copy takes the replaced file's extended attributes, its ACL among them, or the
// replacement does not take place: no entry that kept an account out, or let one in, is lost.
IoStatus Replacement::keep_attributes() {
  File replaced;
  const IoStatus opened = open_regular(files_, target_, O_RDONLY, replaced);
  if (!opened.ok() && opened.error() == ENOENT) return {};  // a new file: nothing to keep
  const IoStatus kept = opened.ok() ? files_.copy_attributes(replaced.fd(), copy_.fd()) : opened;
  if (kept.ok()) return {};
  return IoStatus::failure(
      kept.error(),
      name_of(target_) + "'s extended attributes and ACL cannot be kept (" + kept.describe() + ")");
}

IoStatus Replacement::begin(const Replaced& replaced) {
  if (replaced.scratch == ScratchName::stock_copy) {
    if (const Settlement settled = settle_journal(files_, target_, nullptr, NotApplied::refuse);
        settled.stops_the_work()) {
      return as_status(settled, target_);
    }
  }
  {
    const HeldSignals held;  // no signal between the copy's making and its guard's
    if (IoStatus made = create_copy(replaced); !made.ok()) return made;
    guard_.emplace(scratch_);
  }
  IoStatus given = give_owner_and_mode(replaced);
  if (given.ok()) given = keep_attributes();
  if (!given.ok()) {
    abandon();
    return given;
  }
  return {};
}

IoStatus Replacement::write(std::span<const char> bytes) {
  if (!copy_.is_open()) return IoStatus::failure(EBADF);
  if (IoStatus written = copy_.write_at(bytes, written_); !written.ok()) return written;
  written_ += static_cast<std::int64_t>(bytes.size());
  if (written_ - written_back_ >= kWritebackStep) {
    files_.start_writeback(copy_.fd(), written_back_, written_ - written_back_);
    written_back_ = written_;
  }
  return {};
}

IoStatus Replacement::commit(Durability durability) {
  if (!copy_.is_open()) return IoStatus::failure(EBADF);
  if (durability == Durability::synced) {
    if (IoStatus synced = copy_.sync(); !synced.ok()) return synced;
  }
  struct stat made {};
  if (IoStatus status = copy_.stat(made); !status.ok()) return status;
  if (IoStatus closed = copy_.close_checked(); !closed.ok()) return closed;
  // The name still stands for the copy made, or what took it is nobody's to rename or remove.
  struct stat named {};
  if (IoStatus there = files_.stat(scratch_, Follow::no_links, named); !there.ok()) {
    return there;  // the copy goes with the replacement
  }
  if (!same_file(named, made)) {
    const std::string taken = name_of(scratch_);
    scratch_.clear();
    guard_.reset();
    return IoStatus::failure(EEXIST, taken + " was replaced by another file while it was written");
  }
  if (IoStatus renamed = files_.rename(scratch_, target_, Overwrite::allowed); !renamed.ok()) {
    return renamed;  // the copy goes with the replacement
  }
  in_place_ = true;
  guard_.reset();
  if (durability == Durability::unsynced) return {};
  // The new file is in place; until its folder is synced that is not known to be durable.
  return sync_folder(files_, folder_of(target_));
}

}  // namespace gemmora::stock
