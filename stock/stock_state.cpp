#include "stock/stock_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "stock/page_buffer.h"
#include "stock/posix_file.h"
#include "stock/scratch_file.h"

namespace gemmora::stock {

namespace {

constexpr std::int64_t kRecord = static_cast<std::int64_t>(kRecordSize);
// Records gathered before each write to the temporary file: just under 1 MiB, and a whole number
// of pages, so that every write starts on a page of the file as well as of memory.
constexpr std::size_t kCopyBatch = 9 * 1024;
static_assert(kCopyBatch * kRecordSize % kPageBytes == 0);

bool reads_existing_file_only(OpenMode mode) {
  return mode == OpenMode::update || mode == OpenMode::read;
}

// The new stock file takes the old one's owner, group and permission bits before anything is
// copied into it; a removal that cannot keep them does not take place.
IoStatus keep_owner_and_mode(RecordStream& ft, const struct stat& old) {
  if (IoStatus owner = ft.set_owner(old.st_uid, old.st_gid); !owner.ok()) {
    return IoStatus::failure(
        owner.error(),
        std::string(kStockFile) + "'s owner and group cannot be kept (" + owner.describe() + ")");
  }
  if (IoStatus mode = ft.set_mode(old.st_mode & 07777); !mode.ok()) {
    return IoStatus::failure(
        mode.error(),
        std::string(kStockFile) + "'s permissions cannot be kept (" + mode.describe() + ")");
  }
  return {};
}

// Copies every record of `fp` whose code is not `code` to `ft`, in file order.
IoStatus copy_without(StockState& st, RecordStream& ft, std::int32_t code) {
  const PageBuffer buffer(kCopyBatch * kRecordSize);
  const auto batch = reinterpret_cast<staff*>(buffer.data());
  std::size_t gathered = 0;
  st.fp.rewind();
  while (nextitem(st)) {
    if (st.a.id != code) batch[gathered++] = st.a;
    if (gathered == kCopyBatch) {
      if (IoStatus status = ft.write({batch, gathered}); !status.ok()) return status;
      gathered = 0;
    }
  }
  if (gathered == 0) return {};
  return ft.write({batch, gathered});
}

IoStatus abandon_temp_file(RecordStream& ft, const std::filesystem::path& temp, IoStatus why) {
  ft.close();
  (void)::unlink(temp.c_str());
  return why;
}

// The copy may take the stock file's place only when the scan saw all of its records: a read
// that failed midway, or a stream on no file, must not cost the records it did not see.
IoStatus check_scan_saw_whole_file(StockState& st, const std::filesystem::path& stock) {
  if (IoStatus read = st.fp.read_status(); !read.ok()) return read;
  struct stat info {};
  if (::stat(stock.c_str(), &info) != 0) return IoStatus::last_error();
  const std::int64_t whole_records = info.st_size - info.st_size % kRecord;
  return st.fp.tell() == whole_records ? IoStatus{} : IoStatus::failure(EIO);
}

// Writes the temporary file whole and durable, with the old file's owner and mode, then closes
// it.
IoStatus write_temp_file(StockState& st, std::int32_t code, Durability durability,
                         const std::filesystem::path& stock, const struct stat& old,
                         const std::filesystem::path& temp) {
  RecordStream ft;
  // The name was cleared for it, so what an open that failed midway made there is ours.
  IoStatus status = ft.open(temp, OpenMode::create);
  if (status.ok()) status = keep_owner_and_mode(ft, old);
  if (status.ok()) status = copy_without(st, ft, code);
  if (status.ok()) status = check_scan_saw_whole_file(st, stock);
  if (status.ok() && durability == Durability::synced) status = ft.sync();
  if (!status.ok()) return abandon_temp_file(ft, temp, status);
  ft.close();
  return {};
}

// Writes the copy beside the file it replaces and renames it over that file: the stock file is
// always whole, the old one or the new one, and the scratch copy never outlives the program.
IoStatus replace_without(StockState& st, std::int32_t code, Durability durability,
                         const std::filesystem::path& stock, const struct stat& old) {
  const std::filesystem::path folder = stock.has_parent_path() ? stock.parent_path() : ".";
  const std::filesystem::path temp = folder / kTempFile;
  if (IoStatus cleared = clear_scratch_name(temp); !cleared.ok()) return cleared;
  const ScratchFileGuard guard(temp);
  if (IoStatus status = write_temp_file(st, code, durability, stock, old, temp); !status.ok()) {
    return status;
  }
  // The rename replaces the stock file in one step: there is never a moment without it.
  if (IoStatus renamed = rename_over(temp, stock); !renamed.ok()) return renamed;
  // The rename is durable once the folder is. This is done as well as the folder allows and is
  // not reported: the records are already the new ones either way, and some filesystems refuse
  // to sync a folder at all.
  if (durability == Durability::synced) (void)sync_folder(folder);
  return {};
}

}  // namespace

IoStatus file_behind(const std::filesystem::path& name, std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0) return IoStatus::last_error();
  if (!S_ISLNK(info.st_mode)) {
    file = name;
    return {};
  }
  std::error_code error;
  file = std::filesystem::canonical(name, error);
  return error ? IoStatus::failure(error.value()) : IoStatus{};
}

IoStatus clear_scratch_name(const std::filesystem::path& temp) {
  struct stat info {};
  if (::lstat(temp.c_str(), &info) != 0) {
    return errno == ENOENT ? IoStatus{} : IoStatus::last_error();
  }
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
    return not_a_regular_file(info.st_mode, kTempFile);
  }
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return IoStatus::last_error();
  return {};
}

IoStatus open_stock(StockState& st, OpenMode mode) {
  const IoStatus status = st.fp.open(st.folder / kStockFile, mode);
  if (!status.ok() && status.error() == ENOENT && reads_existing_file_only(mode)) {
    st.fp.open_missing();
    return {};
  }
  return status;
}

void close_stock(StockState& st) {
  st.fp.close();
}

int checkid(StockState& st, std::int32_t code) {
  st.fp.rewind();
  return st.fp.read_until_code(code, st.a) ? 0 : 1;
}

IoStatus appenditem(StockState& st) {
  return st.fp.write_durably(st.a);
}

IoStatus rewriteitem(StockState& st) {
  const std::int64_t after = st.fp.tell();
  if (IoStatus status = st.fp.seek(after - kRecord); !status.ok()) return status;
  const IoStatus status = st.fp.write_durably(st.a);
  if (!status.ok()) (void)st.fp.seek(after);
  return status;
}

IoStatus removecode(StockState& st, std::int32_t code, Durability durability) {
  const std::filesystem::path name = st.folder / kStockFile;
  struct stat old {};
  if (::stat(name.c_str(), &old) != 0) {
    if (errno != ENOENT) return IoStatus::last_error();
    return open_stock(st, OpenMode::update);  // no stock file: nothing to remove
  }
  if (!S_ISREG(old.st_mode)) return not_a_regular_file(old.st_mode);
  // A stock file this process may not write is not replaced either, though the folder allows it.
  if (IoStatus writable = st.fp.writable(); !writable.ok()) return writable;
  std::filesystem::path stock;
  if (IoStatus found = file_behind(name, stock); !found.ok()) return found;
  if (IoStatus replaced = replace_without(st, code, durability, stock, old); !replaced.ok()) {
    return replaced;
  }
  // The records are the new ones from here on, so the removal has succeeded; a stream that cannot
  // be reopened is left closed rather than on the old file.
  if (!open_stock(st, OpenMode::update).ok()) close_stock(st);
  return {};
}

}  // namespace gemmora::stock
