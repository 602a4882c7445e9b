// The journal of a change made in place: what the change is about to overwrite, kept beside the
// file until the change is durable, so that a start after a power cut can put it back. Its bytes,
// little-endian:
//
//   "GMRJRNL3"             magic (8 bytes)
//   kind                   u32: what the change was (add, edit, import, cut)
//   device, inode          u64, u64: the file the change was made to
//   born                   u32: 1 when the birth time follows, 0 when its filesystem keeps none
//   birth                  i64 seconds, u32 nanoseconds: that file's birth time (statx)
//   owner                  u32: that file's owner then
//   offset, old_length     i64, i64: the first byte changed; the file's length before
//   old_count, new_count   u32, u32: how many old bytes follow, how many new ones
//   old bytes              what lay at `offset` before (at most one record)
//   new bytes              what the change put there first (at most one record), to know it by
//   crc32                  u32 (zlib) of everything before it
//
// A journal that does not decode whole (its CRC fails) was cut short before its change began.
// One of the Gemmora before ("GMRJRNL2", the same without the birth time) decodes as one whose
// filesystem keeps no birth time.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stock/staff.h"

namespace gemmora::stock {

enum class ChangeKind : std::uint32_t { add = 1, edit = 2, import = 3, cut = 4 };
// "an add", "an edit", "an import", "a repair".
std::string_view change_name(ChangeKind kind);

struct JournalRecord {
  ChangeKind kind = ChangeKind::add;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<timespec> birth;
  std::uint32_t owner = 0;
  std::int64_t offset = 0;
  std::int64_t old_length = 0;
  std::string old_bytes;  // at most one record
  std::string new_bytes;  // at most one record

  // Whether the change cut the file to `offset` before writing (an import, a repair).
  bool truncates() const { return kind == ChangeKind::import || kind == ChangeKind::cut; }
};

std::string encode_journal(const JournalRecord& record);
std::optional<JournalRecord> decode_journal(std::string_view bytes);
// The most bytes a journal can hold.
std::size_t max_journal_size();

// Whether the journal was written for the file of this device, inode and birth time: the same
// inode born at the same time, on whatever device its disk is attached as now; where either
// knows no birth time, the same inode on the same device.
bool names_the_file(const JournalRecord& record, std::uint64_t device, std::uint64_t inode,
                    const std::optional<timespec>& birth);

// Why the file (told as the rest of a sentence about it: "is 12 bytes long, which ..."), `length`
// bytes long with `at_offset` the bytes from the journal's offset on (as
// many as its old or new bytes cover), cannot be what the interrupted change left; nothing when
// it can be: its length lies between the old one (or the offset, for a change that cut first)
// and what the change made, and each of those bytes is the old one, the new one, or a zero where
// the file grew.
std::optional<std::string> cannot_have_left(const JournalRecord& record, std::int64_t length,
                                            std::string_view at_offset);

}  // namespace gemmora::stock
