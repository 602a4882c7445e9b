#include "stock/stock_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "stock/page_buffer.h"
#include "stock/posix_file.h"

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

// Whether the stock file is there: ENOENT when it is not, another error when that is unknown.
IoStatus stock_file_status(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? IoStatus{} : IoStatus::failure(errno);
}

// The new stock file keeps the old one's permission bits; a failure here costs nothing worse.
void keep_permissions(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat info {};
  if (::stat(from.c_str(), &info) == 0) (void)::chmod(to.c_str(), info.st_mode & 07777);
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
  if (::stat(stock.c_str(), &info) != 0) return IoStatus::failure(errno);
  const std::int64_t whole_records = info.st_size - info.st_size % kRecord;
  return st.fp.tell() == whole_records ? IoStatus{} : IoStatus::failure(EIO);
}

// Writes the temporary file whole and durable, then closes it.
IoStatus write_temp_file(StockState& st, std::int32_t code, Durability durability,
                         const std::filesystem::path& stock, const std::filesystem::path& temp) {
  RecordStream ft;
  (void)::unlink(temp.c_str());  // a leftover, or a link that must not lead the copy elsewhere
  if (IoStatus status = ft.open(temp, OpenMode::create); !status.ok()) {
    return status;  // nothing of ours to remove: the name could not be made a file
  }
  IoStatus status = copy_without(st, ft, code);
  if (status.ok()) status = check_scan_saw_whole_file(st, stock);
  if (status.ok() && durability == Durability::synced) status = ft.sync();
  if (!status.ok()) return abandon_temp_file(ft, temp, status);
  ft.close();
  return {};
}

}  // namespace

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
  const std::filesystem::path stock = st.folder / kStockFile;
  const std::filesystem::path temp = st.folder / kTempFile;
  if (IoStatus there = stock_file_status(stock); !there.ok()) {
    if (there.error() != ENOENT) return there;
    return open_stock(st, OpenMode::update);  // no stock file: nothing to remove
  }

  if (IoStatus status = write_temp_file(st, code, durability, stock, temp); !status.ok())
    return status;
  keep_permissions(stock, temp);
  // The rename replaces the stock file in one step: there is never a moment without it.
  if (IoStatus renamed = rename_over(temp, stock); !renamed.ok()) return renamed;
  // The rename is durable once the folder is. This is done as well as the folder allows and is
  // not reported: the records are already the new ones either way, and some filesystems refuse
  // to sync a folder at all.
  if (durability == Durability::synced) (void)sync_folder(st.folder);
  // The records are the new ones from here on, so the removal has succeeded; a stream that cannot
  // be reopened is left closed rather than on the old file.
  if (!open_stock(st, OpenMode::update).ok()) close_stock(st);
  return {};
}

}  // namespace gemmora::stock
