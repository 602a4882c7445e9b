#include "stock/file/stock_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "stock/file/file_toolkit.h"
#include "stock/file/shop_names.h"

namespace gemmora::stock {

namespace {

// The permission bits of a lock file for a stock file of mode `stock_mode`: read and write for
// each class of account that may write the stock file, nothing for the others.
mode_t lock_mode_for(mode_t stock_mode) {
  mode_t mode = 0;
  if (stock_mode & S_IWUSR) mode |= S_IRUSR | S_IWUSR;
  if (stock_mode & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
  if (stock_mode & S_IWOTH) mode |= S_IROTH | S_IWOTH;
  return mode == 0 ? S_IRUSR | S_IWUSR : mode;
}

// What the lock file is measured against: the stock file, or, before there is one, its folder
// with the mode a new stock file would get.
struct Measure {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t stock_mode = 0644;
  bool stock_exists = false;
};

IoStatus measure(ShopFiles& files, const Path& stock, Measure& m) {
  struct stat info {};
  if (IoStatus there = files.stat(stock, Follow::links, info); there.ok()) {
    m = {info.st_uid, info.st_gid, static_cast<mode_t>(info.st_mode & 07777), true};
    return {};
  } else if (there.error() != ENOENT) {
    return about(stock, there);
  }
  if (IoStatus there = files.stat(folder_of(stock), Follow::links, info); !there.ok()) {
    return there;
  }
  m = {info.st_uid, info.st_gid, static_cast<mode_t>(0666 & ~creation_mask()), false};
  return {};
}

// Creates the lock file with the mode, owner and group that let exactly the stock's writers in.
// Only one of them may make it: an account that makes it can open it.
IoStatus create_lock_file(ShopFiles& files, const Path& stock, const Path& path, const Measure& m,
                          File& file) {
  if (m.stock_exists) {
    if (IoStatus writer = files.may_write(stock); !writer.ok()) return about(path, writer);
  }
  if (IoStatus made = create_new(files, path, O_RDWR, 0600, file); !made.ok()) return made;
  struct stat info {};
  if (IoStatus status = file.stat(info); !status.ok()) return status;
  if (info.st_uid != m.owner || info.st_gid != m.group) {
    // Root gives it to the stock's owner; another account can at most give it the stock's group.
    if (!files.chown(file.fd(), m.owner, m.group).ok()) {
      (void)files.chown(file.fd(), static_cast<uid_t>(-1), m.group);
    }
  }
  return about(path, files.chmod(file.fd(), lock_mode_for(m.stock_mode)));
}

IoStatus open_lock_file(ShopFiles& files, const Path& stock, const Path& path, const Measure& m,
                        File& file) {
  int fd = -1;
  IoStatus opened = files.open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0, fd);
  if (opened.ok()) {
    file = File(files, fd);
  } else if (opened.error() == ENOENT) {
    opened = create_lock_file(files, stock, path, m, file);
    if (!opened.ok() && opened.error() == EEXIST)
      return open_lock_file(files, stock, path, m, file);
    return opened;
  }
  if (opened.error() == ELOOP) return not_a_regular_file(S_IFLNK, name_of(path));
  if (!opened.ok()) return about(path, opened);
  // Only a regular file is locked (a link was not followed); whoever made it, it serves every
  // account that may write the stock, since only those can open it.
  struct stat info {};
  if (IoStatus status = file.stat(info); !status.ok()) return status;
  if (!S_ISREG(info.st_mode)) {
    file.reset();
    return not_a_regular_file(info.st_mode, name_of(path));
  }
  // Kept in step with the stock file's mode, which its owner may have changed since.
  if (info.st_uid == files.account() && (info.st_mode & 07777) != lock_mode_for(m.stock_mode)) {
    (void)files.chmod(file.fd(), lock_mode_for(m.stock_mode));
  }
  return {};
}

}  // namespace

IoStatus StockLock::acquire(ShopFiles& files, const Path& folder, StockLock& lock) {
  Path stock;
  if (IoStatus found = file_behind(files, folder / kStockFile, stock); !found.ok()) {
    return about(folder / kStockFile, found);
  }
  Measure m;
  if (IoStatus measured = measure(files, stock, m); !measured.ok()) return measured;
  File file;
  if (IoStatus opened = open_lock_file(files, stock, lock_of(stock), m, file); !opened.ok()) {
    return opened;
  }
  if (IoStatus locked = files.lock(file.fd()); !locked.ok()) return locked;
  lock.file_ = std::move(file);
  return {};
}

}  // namespace gemmora::stock
