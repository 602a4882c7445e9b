// The one way a shop file changes durably, in one of two forms. Either way the file is, at every
// moment and across a power cut, the old one or the new one, whole; a failure is undone and
// reported, never told as success.
//
// Journalled in place (an add, an edit, an import, the repair's cut): JournalledChange.
//
//   idle ──begin──▶ journalled ──write, truncate──▶ changing ──commit──▶ done
//                       │                               │
//                       └──── a failure, or the change dropped before its commit ────▶ undoing
//
//   begin     A journal left pending is settled first (settle_journal below): put back, or the
//             change is refused. Then what the change covers is read, and the journal (stock/
//             journal.h) is created new beside the file, written, synced, its folder synced: its
//             name is durable before the file is touched.
//             The journal is readable by the accounts whose start may have to put it back: the
//             stock file's group, when that group may write the stock file.
//   changing  The writes and the cut go to the file itself: it keeps its inode, owner and mode.
//   commit    The file synced; the journal emptied and synced (an empty journal stands for
//             nothing, so from here on the change stays, and no folder sync is needed); then the
//             journal's name removed. What fails before the journal is emptied is undone.
//   undoing   The old bytes and length are put back from memory (the journal is never needed to
//             undo in-process) and the file synced: undone; the journal is then emptied and
//             removed as at a commit. When the put back cannot be made durable the journal
//             stays whole: pending, settled by the next change or the next start.
//
// Replaced whole (the removal, the login setting, export's file): Replacement.
//
//   idle ──begin──▶ copying ──write──▶ copying ──commit──▶ done
//                       │                 │
//                       └── a failure, a signal that ends the program, the copy dropped ──▶ gone
//
//   begin     For the stock file, a journal left pending is settled first: none may name bytes
//             of the file once it is replaced. The scratch copy (stock/shop_names.h) is created
//             new beside the file itself (a link is followed to the file it names, which is
//             replaced; the link stays), given the owner, group and mode it is to have and the
//             replaced file's extended attributes and ACL, or the replacement is refused (a
//             filesystem that keeps no modes, FAT, is no refusal); a guard removes it if a signal
//             ends the program.
//   commit    The copy synced and closed, checked to be still the one created, renamed over
//             the file, the folder synced.
//   gone      The scratch copy removed; the file as it was.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "stock/file/journal.h"
#include "stock/file/shop_files.h"

namespace gemmora::stock {

// Whether a change waits for the disk. Only the benchmark asks for less, to time the work alone.
enum class Durability { synced, unsynced };

// What a journalled change covers: from `offset`, at most `length` bytes of what the file holds,
// and the bytes it puts there first (at most one record; the journal keeps them to know the
// change by). With `at_end`, the offset is the end of the file's whole records, as it stands
// once a journal left pending is settled.
struct ChangeSpan {
  std::int64_t offset = 0;
  std::size_t length = 0;
  std::span<const char> first_new_bytes;
  bool at_end = false;
};

class JournalledChange {
 public:
  // A change of `file` (open for reading and writing), the stock file at `path` itself.
  JournalledChange(File& file, Path path, ChangeKind kind);
  ~JournalledChange();  // a change begun and not committed is undone
  JournalledChange(const JournalledChange&) = delete;
  JournalledChange& operator=(const JournalledChange&) = delete;

  IoStatus begin(const ChangeSpan& covered);
  IoStatus write(std::span<const char> bytes, std::int64_t at);
  IoStatus truncate(std::int64_t length);
  IoStatus commit();
  // Puts the file back as it was before begin(); a failure leaves the journal pending.
  IoStatus undo();
  bool begun() const { return state_ == State::journalled || state_ == State::changing; }
  // Where the change begins, once begun.
  std::int64_t offset() const { return record_.offset; }

 private:
  enum class State { idle, journalled, changing, done, undone, pending };
  IoStatus write_journal(const struct stat& stock);
  void let_the_writers_read(const struct stat& stock);
  IoStatus fail(IoStatus why);
  // Empties the journal, makes that durable and removes its name.
  IoStatus retire_journal();

  File& file_;
  File journal_;  // open from begin() until it is retired
  Path path_;
  JournalRecord record_;
  State state_ = State::idle;
  std::int64_t written_back_ = 0;  // how far the kernel was asked to start writing out
};

// What the start, or a change, did with a journal it found.
struct Settlement {
  enum class Outcome {
    nothing,    // no journal
    dropped,    // a journal cut short: its change had not begun; removed
    undone,     // the change it stood for was put back
    set_aside,  // not applied: kept under another name (see `kept_as`), the file left alone
    refused,    // not applied, and left where it is: the change that met it does not begin
    failed,     // it could not be put back
  };
  Outcome outcome = Outcome::nothing;
  ChangeKind kind = ChangeKind::add;
  std::int64_t amount = 0;  // undone: records changed (a repair: bytes of the piece put back)
  std::string why;          // set_aside: why it was not applied
  Path kept_as;             // set_aside: its new name; empty when it could not be moved
  IoStatus status;          // failed: why; set_aside: why it could not be moved, if it could not

  bool stops_the_work() const {
    return outcome == Outcome::set_aside || outcome == Outcome::refused ||
           outcome == Outcome::failed;
  }
};

// What is done with a journal that is not applied: the start sets it aside (and stops); a change
// that meets one leaves it where it is and is refused.
enum class NotApplied { set_aside, refuse };

// Settles the journal of the stock file `path` (the file itself, links followed): applied only
// when it is trusted (stock/file_toolkit.h), was written for this very file (its inode and birth
// time, or device where there is no birth time, and its owner: names_the_file) and the file is in
// a state its change could have left (stock/journal.h); set aside otherwise. `open_file` is the
// file already open for writing, or nullptr to open it when needed.
Settlement settle_journal(ShopFiles& files, const Path& path, File* open_file,
                          NotApplied stranger = NotApplied::set_aside);
// One line that tells what was done ("stf.dat: undid an import that was interrupted (3
// records)"), or why the work stops; nothing when there is nothing to tell.
std::optional<std::string> settlement_line(const Settlement& settled, const Path& path);
// The settlement as the outcome of a change that must wait for it.
IoStatus as_status(const Settlement& settled, const Path& path);

// Where a replacement's copy is made (stock/shop_names.h).
enum class ScratchName {
  stock_copy,  // "test.dat": the stock file's; a leftover is removed, and the journal settled
  own,         // ".<name>.new": a shop file's; a leftover is removed
  first_free,  // ".<name>.new-N" as free: a file of the user's; nothing is ever removed
};

// What a replacement's copy is to be.
struct Replaced {
  mode_t mode = 0644;
  std::optional<uid_t> owner;  // given to the copy, or the replacement is refused
  std::optional<gid_t> group;
  ScratchName scratch = ScratchName::own;
};

class Replacement {
 public:
  // A replacement of `target`: the file itself (see file_behind), which may not exist yet.
  Replacement(ShopFiles& files, Path target);
  ~Replacement();  // a copy never put in place is removed
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  IoStatus begin(const Replaced& replaced);
  // Appends to the copy.
  IoStatus write(std::span<const char> bytes);
  IoStatus commit(Durability durability = Durability::synced);
  // Whether the copy took the file's place (then a failure of the commit is the folder's sync).
  bool in_place() const { return in_place_; }

 private:
  IoStatus create_copy(const Replaced& replaced);
  IoStatus give_owner_and_mode(const Replaced& replaced);
  IoStatus keep_attributes();
  void abandon();

  ShopFiles& files_;
  Path target_;
  Path scratch_;
  File copy_;
  std::optional<ScratchGuard> guard_;
  std::int64_t written_ = 0;
  std::int64_t written_back_ = 0;
  bool in_place_ = false;
};

}  // namespace gemmora::stock
