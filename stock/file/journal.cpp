/*
 * Turns a JournalRecord into a journal's bytes and back, then judges whether a file found later is
 * the one the journal tells of and could be what the interrupted change left. Encoding and
 * decoding walk the same fields in the same order with nothing between them to tell them apart, so
 * a field added on one side must be added on the other and in the head sizes. Nothing is kept
 * between calls and no file is touched: callers pass in the bytes, lengths and birth times.
 */
#include "stock/file/journal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace gemmora::stock {

namespace {

constexpr char kMagic[8] = {'G', 'M', 'R', 'J', 'R', 'N', 'L', '3'};
constexpr char kUnbornMagic[8] = {'G', 'M', 'R', 'J', 'R', 'N', 'L', '2'};
// magic, kind, device, inode, [born, birth seconds, birth nanoseconds], owner, offset, old length,
// old count, new count
constexpr std::size_t kBirth = 4 + 8 + 4;
// The fields add up to 56 bytes, and to 72 with the birth time. decode_journal relies on these
// sums to know that its fixed fields are all there before it takes them.
constexpr std::size_t kUnbornHead = sizeof kMagic + 4 + 8 + 8 + 4 + 8 + 8 + 4 + 4;
constexpr std::size_t kHead = kUnbornHead + kBirth;
constexpr std::size_t kCrc = 4;

template <typename T>
void put_le(std::string& out, T value) {  // the platform is little-endian (stock/staff.h)
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Takes the next little-endian value from `in`.
template <typename T>
T take_le(std::string_view& in) {
  // Copied rather than read through a cast, since the fields are packed: the device starts at byte
  // 12, which is no multiple of 8. The caller must have checked the length, as nothing here does.
  T value;
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return value;
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

bool known_kind(std::uint32_t kind) {
  return kind >= static_cast<std::uint32_t>(ChangeKind::add) &&
         kind <= static_cast<std::uint32_t>(ChangeKind::cut);
}

}  // namespace

std::string_view change_name(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::add:
      return "an add";
    case ChangeKind::edit:
      return "an edit";
    case ChangeKind::import:
      return "an import";
    case ChangeKind::cut:
      return "a repair";
  }
  return "a change";
}

// 76 bytes and two full records. The older layout has the shorter head, so this bounds it too.
std::size_t max_journal_size() {
  return kHead + 2 * kRecordSize + kCrc;
}

// Expects old_bytes and new_bytes of at most one record each; decode_journal refuses longer ones.
std::string encode_journal(const JournalRecord& r) {
  std::string out(kMagic, sizeof kMagic);
  put_le(out, static_cast<std::uint32_t>(r.kind));
  put_le(out, r.device);
  put_le(out, r.inode);
  // Without a birth time the three fields are still written, as zeros, so that the head keeps its
  // fixed size.
  put_le(out, static_cast<std::uint32_t>(r.birth ? 1 : 0));
  put_le(out, static_cast<std::int64_t>(r.birth ? r.birth->tv_sec : 0));
  put_le(out, static_cast<std::uint32_t>(r.birth ? r.birth->tv_nsec : 0));
  put_le(out, r.owner);
  put_le(out, r.offset);
  put_le(out, r.old_length);
  put_le(out, static_cast<std::uint32_t>(r.old_bytes.size()));
  put_le(out, static_cast<std::uint32_t>(r.new_bytes.size()));
  out += r.old_bytes;
  out += r.new_bytes;
  put_le(out, crc_of(out));
  return out;
}

std::optional<JournalRecord> decode_journal(std::string_view bytes) {
  const std::string_view magic = bytes.substr(0, sizeof kMagic);
  const bool unborn = magic == std::string_view(kUnbornMagic, sizeof kUnbornMagic);
  // The length is tested before anything is taken from the end or the head: at least 60 bytes for
  // the older layout, 76 for the present one.
  if (bytes.size() < (unborn ? kUnbornHead : kHead) + kCrc ||
      (!unborn && magic != std::string_view(kMagic, sizeof kMagic))) {
    return std::nullopt;
  }
  const std::string_view covered = bytes.substr(0, bytes.size() - kCrc);
  std::string_view crc = bytes.substr(bytes.size() - kCrc);
  if (take_le<std::uint32_t>(crc) != crc_of(covered)) return std::nullopt;
  std::string_view in = covered.substr(sizeof kMagic);
  const auto kind = take_le<std::uint32_t>(in);
  JournalRecord r;
  r.device = take_le<std::uint64_t>(in);
  r.inode = take_le<std::uint64_t>(in);
  if (!unborn) {
    const auto born = take_le<std::uint32_t>(in);
    const auto seconds = take_le<std::int64_t>(in);
    const auto nanoseconds = take_le<std::uint32_t>(in);
    if (born > 1 || nanoseconds >= 1000000000) return std::nullopt;
    if (born == 1) r.birth = timespec{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
  }
  r.owner = take_le<std::uint32_t>(in);
  r.offset = take_le<std::int64_t>(in);
  r.old_length = take_le<std::int64_t>(in);
  const auto old_count = take_le<std::uint32_t>(in);
  const auto new_count = take_le<std::uint32_t>(in);
  // The counts must account for exactly the bytes that remain, so surplus bytes are refused as
  // well as missing ones. The sum is made in size_t, and the kind is checked before it is cast to
  // the enum.
  if (!known_kind(kind) || old_count > kRecordSize || new_count > kRecordSize ||
      in.size() != std::size_t{old_count} + new_count || r.offset < 0 || r.old_length < 0) {
    return std::nullopt;
  }
  r.kind = static_cast<ChangeKind>(kind);
  r.old_bytes = std::string(in.substr(0, old_count));
  r.new_bytes = std::string(in.substr(old_count));
  return r;
}

bool names_the_file(const JournalRecord& record, std::uint64_t device, std::uint64_t inode,
                    const std::optional<timespec>& birth) {
  if (record.inode != inode) return false;
  if (!record.birth || !birth) return record.device == device;
  return record.birth->tv_sec == birth->tv_sec && record.birth->tv_nsec == birth->tv_nsec;
}

std::optional<std::string> cannot_have_left(const JournalRecord& r, std::int64_t length,
                                            std::string_view at_offset) {
  // With offset 300, old length 350 and 100 new bytes, an add can leave 350 to 400 bytes, while a
  // repair, which cuts to the offset first, can leave 300 to 400.
  const std::int64_t shortest = r.truncates() ? std::min(r.offset, r.old_length) : r.old_length;
  std::int64_t longest = std::max<std::int64_t>(
      r.old_length, r.offset + static_cast<std::int64_t>(r.new_bytes.size()));
  if (r.kind == ChangeKind::import) longest = INT64_MAX;  // its rows go on past the first
  if (length < shortest || length > longest) {
    return "is " + std::to_string(length) + " bytes long, which " +
           std::string(change_name(r.kind)) + " of this journal cannot have left";
  }
  // Past the old end (or, for a change that cut first, anywhere behind the offset) a part never
  // written reads as zeros.
  const std::int64_t zeros_from = r.truncates() ? 0 : r.old_length - r.offset;
  // Each byte is judged by itself, so a mix of old and new bytes, as a half-finished write leaves,
  // is accepted.
  for (std::size_t i = 0; i < at_offset.size(); ++i) {
    const char byte = at_offset[i];
    const bool old = i < r.old_bytes.size() && byte == r.old_bytes[i];
    const bool added = i < r.new_bytes.size() && byte == r.new_bytes[i];
    // For an add at offset 300 to a file of 350 bytes, zeros_from is 50: a zero at index 49 must
    // match the old or new byte there, one at index 50 may be a part never written.
    const bool unwritten = byte == '\0' && static_cast<std::int64_t>(i) >= zeros_from;
    if (!old && !added && !unwritten) {
      return "does not hold what " + std::string(change_name(r.kind)) +
             " of this journal was writing at byte " + std::to_string(r.offset + std::int64_t(i));
    }
  }
  return std::nullopt;
}

}  // namespace gemmora::stock
