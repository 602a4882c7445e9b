#include "stock/rollback_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "stock/posix_file.h"

namespace gemmora::stock {

namespace {

constexpr char kMagic[8] = {'G', 'M', 'R', 'J', 'R', 'N', 'L', '1'};
// magic, offset, file length, byte count, then the bytes and the CRC.
constexpr std::size_t kHead = sizeof kMagic + 8 + 8 + 4;
constexpr std::size_t kMaxJournal = kHead + kRecordSize + 4;

std::uint32_t crc32(const char* bytes, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<unsigned char>(bytes[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

template <typename T>
void put_le(std::string& out, T value) {  // the platform is little-endian (stock/staff.h)
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T get_le(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::string encode(const Overwritten& what) {
  std::string out(kMagic, sizeof kMagic);
  put_le(out, what.offset);
  put_le(out, what.file_length);
  put_le(out, static_cast<std::uint32_t>(what.bytes.size()));
  out.append(what.bytes.data(), what.bytes.size());
  put_le(out, crc32(out.data(), out.size()));
  return out;
}

// The journal's content, when it is whole.
bool decode(const char* bytes, std::size_t size, Overwritten& what) {
  if (size < kHead + 4 || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
  const auto count = get_le<std::uint32_t>(bytes + sizeof kMagic + 16);
  if (count > kRecordSize || size != kHead + count + 4) return false;
  if (get_le<std::uint32_t>(bytes + kHead + count) != crc32(bytes, kHead + count)) return false;
  what.offset = get_le<std::int64_t>(bytes + sizeof kMagic);
  what.file_length = get_le<std::int64_t>(bytes + sizeof kMagic + 8);
  what.bytes = {bytes + kHead, count};
  return what.offset >= 0 && what.file_length >= 0;
}

// A name made or removed is durable once the folder is. Done as well as the folder allows, as
// for the removal's rename: some filesystems refuse to sync a directory at all.
void sync_folder_of(const std::filesystem::path& file) {
  (void)sync_folder(file.has_parent_path() ? file.parent_path() : ".");
}

// Opens the journal as every shop file is opened (stock/posix_file.h). A failure names it: what
// the screens and the start report is otherwise read as being about the stock file.
IoStatus open_journal(const std::filesystem::path& journal, int flags, UniqueFd& fd) {
  IoStatus opened = open_regular_file(journal, flags, fd);
  if (opened.ok() || opened.error() == ENOENT) return opened;
  return IoStatus::failure(opened.error(), journal.filename().string() + ": " + opened.describe());
}

IoStatus remove_journal(const std::filesystem::path& journal) {
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) return IoStatus::last_error();
  sync_folder_of(journal);
  return {};
}

IoStatus put_back(const std::filesystem::path& file, const Overwritten& what) {
  UniqueFd fd;
  if (IoStatus opened = open_regular_file(file, O_WRONLY, fd); !opened.ok()) {
    return opened.error() == ENOENT ? IoStatus{} : opened;  // never written: it is as it was
  }
  std::size_t written = 0;
  const std::string_view bytes(what.bytes.data(), what.bytes.size());
  if (IoStatus status = write_fully(fd.get(), bytes, what.offset, written); !status.ok()) {
    return status;
  }
  if (retrying([&] { return ::ftruncate(fd.get(), what.file_length); }) != 0) {
    return IoStatus::last_error();
  }
  return sync_fd(fd.get());
}

}  // namespace

std::filesystem::path journal_of(const std::filesystem::path& file) {
  return file.string() + kJournalSuffix;
}

IoStatus begin_journal(const std::filesystem::path& file, const Overwritten& what) {
  const std::filesystem::path journal = journal_of(file);
  const std::string bytes = encode(what);
  UniqueFd fd;
  if (IoStatus opened = open_journal(journal, O_WRONLY | O_CREAT | O_TRUNC, fd); !opened.ok()) {
    return opened;
  }
  std::size_t written = 0;
  IoStatus status = write_fully(fd.get(), bytes, 0, written);
  if (status.ok()) status = sync_fd(fd.get());
  if (!status.ok()) {
    (void)::unlink(journal.c_str());  // the file is untouched: the journal stands for nothing
    return status;
  }
  sync_folder_of(journal);
  return {};
}

IoStatus end_journal(const std::filesystem::path& file) {
  return remove_journal(journal_of(file));
}

IoStatus roll_back_journal(const std::filesystem::path& file) {
  const std::filesystem::path journal = journal_of(file);
  std::array<char, kMaxJournal + 1> bytes{};
  ssize_t size = -1;
  {
    UniqueFd fd;
    if (IoStatus opened = open_journal(journal, O_RDONLY, fd); !opened.ok()) {
      return opened.error() == ENOENT ? IoStatus{} : opened;
    }
    size = retrying([&] { return ::pread(fd.get(), bytes.data(), bytes.size(), 0); });
    if (size < 0) return IoStatus::last_error();
  }
  Overwritten what;
  if (decode(bytes.data(), static_cast<std::size_t>(size), what)) {
    if (IoStatus status = put_back(file, what); !status.ok()) return status;
  }
  return remove_journal(journal);
}

}  // namespace gemmora::stock
