#include "app/commands/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "stock/file/file_toolkit.h"
#include "stock/file/shop_names.h"

namespace gemmora::commands {

using stock::IoStatus;

namespace {

// The shop's own file in `place` (the stock file there being `stock_name`) that is the very file
// `target` is, by whatever name the target was reached: a link, a hard link, another folder's.
std::optional<std::string> same_as_a_shop_file(stock::ShopFiles& files, const stock::Path& place,
                                               const std::string& stock_name,
                                               const struct stat& target) {
  std::vector<std::string> names;
  if (!files.list_folder(place, names).ok()) return std::nullopt;
  for (const std::string& name : names) {
    if (!stock::is_kept_beside(stock_name, name)) continue;
    struct stat own {};
    if (files.stat(place / name, stock::Follow::links, own).ok() && stock::same_file(own, target)) {
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> shop_file_at(stock::ShopFiles& files, const stock::Path& folder,
                                        const stock::Path& file) {
  struct stat target {};
  const bool exists = files.stat(file, stock::Follow::links, target).ok();
  struct stat target_folder {};
  if (!files.stat(stock::folder_of(file), stock::Follow::links, target_folder).ok()) {
    return std::nullopt;  // nowhere to write: the export says so itself
  }
  stock::Path stock_file;
  if (!stock::file_behind(files, folder / stock::kStockFile, stock_file).ok()) {
    stock_file = folder / stock::kStockFile;
  }
  const std::string name = stock::name_of(file);
  for (const auto& [place, stock_name] :
       {std::pair{folder, std::string(stock::kStockFile)},
        std::pair{stock::folder_of(stock_file), stock::name_of(stock_file)}}) {
    struct stat place_info {};
    if (!files.stat(place, stock::Follow::links, place_info).ok()) continue;
    if (stock::same_file(place_info, target_folder) && stock::is_kept_beside(stock_name, name)) {
      return name;
    }
    if (!exists) continue;
    if (auto own = same_as_a_shop_file(files, place, stock_name, target)) return own;
  }
  return std::nullopt;
}

CsvDestination::CsvDestination(stock::ShopFiles& files, std::string file, int out_fd,
                               std::string_view content)
    : files_(files), file_(std::move(file)), out_fd_(out_fd), content_(content) {}

IoStatus CsvDestination::open() {
  if (file_ == kStandardOutput) {
    return out_fd_ >= 0 ? IoStatus{} : IoStatus::failure(EBADF, "standard output is closed");
  }
  // Found first, so that another account's link in a shared folder is refused whatever it names.
  stock::Path target;
  if (IoStatus found = stock::file_behind(files_, file_, target); !found.ok()) return found;
  struct stat info {};
  const IoStatus there = files_.stat(file_, stock::Follow::links, info);
  if (!there.ok() && there.error() != ENOENT) return there;
  if (there.ok() && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
    int fd = -1;
    if (IoStatus opened = files_.open(file_, O_WRONLY | O_NOCTTY, 0, fd); !opened.ok()) {
      return opened;
    }
    direct_ = stock::File(files_, fd);
    return {};
  }
  if (there.ok() && !S_ISREG(info.st_mode)) {
    return IoStatus::failure(
        S_ISDIR(info.st_mode) ? EISDIR : EINVAL,
        stock::not_a_regular_file(info.st_mode).describe() + "; the " + std::string(content_) +
            " goes to a regular file, a terminal, a device like /dev/null or a FIFO");
  }
  // A file the account may not write is not replaced either, though the folder would allow it.
  if (there.ok()) {
    if (IoStatus writer = files_.may_write(target); !writer.ok()) return writer;
  }
  stock::Replaced copy;
  copy.mode = there.ok() ? static_cast<mode_t>(info.st_mode & 07777)
                         : static_cast<mode_t>(0666 & ~stock::creation_mask());
  copy.scratch = stock::ScratchName::first_free;  // a folder of the user's: nothing is removed
  replacement_.emplace(files_, target);
  return replacement_->begin(copy);
}

IoStatus CsvDestination::write(std::string_view bytes) {
  if (replacement_) return replacement_->write(stock::bytes_of(bytes));
  if (direct_.is_open()) return direct_.write_at(stock::bytes_of(bytes), stock::kAtStreamPosition);
  return stock::write_whole(files_, out_fd_, stock::bytes_of(bytes), stock::kAtStreamPosition);
}

IoStatus CsvDestination::finish() {
  if (replacement_) return replacement_->commit();
  if (direct_.is_open()) return direct_.close_checked();
  return {};
}

}  // namespace gemmora::commands
