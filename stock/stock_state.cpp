#include "stock/stock_state.h"

#include <sys/stat.h>

#include <cerrno>

#include "stock/file/file_toolkit.h"
#include "stock/file/page_buffer.h"
#include "stock/file/record_appender.h"

namespace gemmora::stock {

namespace {

constexpr std::int64_t kRecord = static_cast<std::int64_t>(kRecordSize);
// Records gathered before each write to the scratch copy: just under 1 MiB, and a whole number
// of pages, so that every write starts on a page of the file as well as of memory.
constexpr std::size_t kCopyBatch = 9 * 1024;
static_assert(kCopyBatch * kRecordSize % kPageBytes == 0);

bool reads_existing_file_only(OpenMode mode) {
  return mode == OpenMode::update || mode == OpenMode::read;
}

// Copies every record of `fp` whose code is not `code` to the scratch copy `ft`, in file order.
IoStatus copy_without(StockState& st, Replacement& ft, std::int32_t code) {
  const PageBuffer buffer(kCopyBatch * kRecordSize);
  const auto batch = reinterpret_cast<staff*>(buffer.data());
  std::size_t gathered = 0;
  const auto write_batch = [&] {
    const IoStatus written = ft.write(std::span<const char>(buffer.data(), gathered * kRecordSize));
    gathered = 0;
    return written;
  };
  st.fp.rewind();
  while (nextitem(st)) {
    if (st.a.id != code) batch[gathered++] = st.a;
    if (gathered == kCopyBatch) {
      if (IoStatus status = write_batch(); !status.ok()) return status;
    }
  }
  return gathered == 0 ? IoStatus{} : write_batch();
}

}  // namespace

IoStatus open_stock(StockState& st, OpenMode mode) {
  if (st.shared != nullptr) return st.shared->open(mode);
  const IoStatus status = st.fp.open(*st.files, st.folder / kStockFile, mode);
  if (!status.ok() && status.error() == ENOENT && reads_existing_file_only(mode)) {
    st.fp.open_missing();
    return {};
  }
  return status;
}

void close_stock(StockState& st) {
  if (st.shared != nullptr) return st.shared->close();
  st.fp.close();
}

int checkid(StockState& st, std::int32_t code) {
  if (st.shared != nullptr) return st.shared->checkid(code, st.a) ? 0 : 1;
  st.fp.rewind();
  return st.fp.read_until_code(code, st.a) ? 0 : 1;
}

IoStatus appenditem(StockState& st) {
  if (st.shared != nullptr) return st.shared->appenditem(st.a);
  return st.fp.write_durably(st.a);
}

IoStatus rewriteitem(StockState& st) {
  if (st.shared != nullptr) return st.shared->rewriteitem(st.a);
  const std::int64_t after = st.fp.tell();
  if (IoStatus status = st.fp.seek(after - kRecord); !status.ok()) return status;
  const IoStatus status = st.fp.write_durably(st.a);
  if (!status.ok()) (void)st.fp.seek(after);
  return status;
}

// The copy is written beside the file it replaces and renamed over it: the stock file is always
// whole, the old one or the new one, and the scratch copy never outlives the program.
IoStatus removecode(StockState& st, std::int32_t code, Durability durability) {
  if (st.shared != nullptr) return st.shared->removecode(code);
  const Path name = st.folder / kStockFile;
  struct stat old {};
  if (!st.fp.is_open()) {  // nothing was scanned: whatever stands under the name, it stays
    if (st.files->stat(name, Follow::links, old).ok() && !S_ISREG(old.st_mode)) {
      return not_a_regular_file(old.st_mode);
    }
    return IoStatus::failure(EBADF);
  }
  if (IoStatus there = st.fp.stat(old); !there.ok()) {
    if (there.error() != ENOENT) return there;
    // Opened as missing: a stock file that appeared since was not scanned, and stays.
    if (st.files->stat(name, Follow::links, old).ok()) return IoStatus::failure(EIO);
    return {};  // no stock file: nothing to remove
  }
  // A stock file this process may not write is not replaced either, though the folder allows it.
  if (IoStatus writable = st.fp.writable(); !writable.ok()) return writable;
  Replacement ft(*st.files, st.fp.file());
  const Replaced copy{old.st_mode & 07777, old.st_uid, old.st_gid, ScratchName::stock_copy};
  IoStatus status = ft.begin(copy);
  if (status.ok()) status = copy_without(st, ft, code);
  // The copy may take the stock file's place only when the scan saw all of its records.
  if (status.ok()) status = st.fp.scanned_to_end();
  if (status.ok()) status = ft.commit(durability);
  if (!ft.in_place()) return status;
  // The records are the new ones from here on; a stream that cannot be reopened is left closed
  // rather than on the old file.
  if (!open_stock(st, OpenMode::update).ok()) close_stock(st);
  return status;
}

namespace {

// The stock file's new records: appended in one journalled change.
class FileRecords final : public NewRecords {
 public:
  explicit FileRecords(ShopFiles& files) : appender_(files) {}
  IoStatus open(const Path& name) { return appender_.open(name); }
  IoStatus add(const staff& record) override { return appender_.add(record); }
  IoStatus commit() override { return appender_.commit(); }
  IoStatus roll_back() override { return appender_.roll_back(); }

 private:
  RecordAppender appender_;
};

}  // namespace

IoStatus begin_new_records(StockState& st, std::unique_ptr<NewRecords>& out) {
  if (st.shared != nullptr) return st.shared->begin_new_records(out);
  auto records = std::make_unique<FileRecords>(*st.files);
  if (IoStatus opened = records->open(st.folder / kStockFile); !opened.ok()) return opened;
  out = std::move(records);
  return {};
}

}  // namespace gemmora::stock
