#include "stock/file/stock_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "stock/file/file_toolkit.h"
#include "stock/file/shop_names.h"

namespace gemmora::stock {

namespace {

// The permission bits of a lock file for a stock file of mode `stock_mode`: read and write for
// each class of account that may write the stock file, nothing for the others, so that an account
// that may only read the stock cannot hold the name lock.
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
    // Something else under the name is no stock file to lock: the work refuses it itself.
    m = {info.st_uid, info.st_gid, static_cast<mode_t>(info.st_mode & 07777),
         S_ISREG(info.st_mode)};
    if (m.stock_exists) return {};
  } else if (there.error() != ENOENT) {
    return about(stock, there);
  }
  if (IoStatus there = files.stat(folder_of(stock), Follow::links, info); !there.ok()) {
    return there;
  }
  m = {info.st_uid, info.st_gid, static_cast<mode_t>(0666 & ~creation_mask()), false};
  return {};
}

// The refusal of an account that may not write the stock file.
IoStatus not_a_writer(const Path& lock_file, const IoStatus& why) {
  return IoStatus::failure(why.error(), name_of(lock_file) + ": " + why.describe() +
                                            "; the lock is taken only by an account that may "
                                            "write the stock file");
}

// Creates the lock file with the mode, owner and group that let exactly the stock's writers in.
// A filesystem that keeps no modes (FAT) leaves it as open as its folder; a lock file that cannot
// be given its mode otherwise is removed again, so that a refused start leaves nothing behind.
IoStatus create_lock_file(ShopFiles& files, const Path& path, const Measure& m, File& file) {
  if (IoStatus made = create_new(files, path, O_RDWR, 0600, file); !made.ok()) return made;
  struct stat info {};
  IoStatus status = file.stat(info);
  if (status.ok() && (info.st_uid != m.owner || info.st_gid != m.group)) {
    // Root gives it to the stock's owner; another account can at most give it the stock's group.
    if (!files.chown(file.fd(), m.owner, m.group).ok()) {
      (void)files.chown(file.fd(), static_cast<uid_t>(-1), m.group);
    }
  }
  if (status.ok()) status = files.chmod(file.fd(), lock_mode_for(m.stock_mode));
  if (status.ok() || keeps_no_modes(status)) return {};
  file.reset();
  (void)remove_name(files, path);
  return about(path, status);
}

// Opens the lock file, or makes it. Whoever made it, it serves every account that can open it:
// its mode is never changed after, so that no start shuts out another writer.
IoStatus open_lock_file(ShopFiles& files, const Path& path, const Measure& m, File& file) {
  for (;;) {
    int fd = -1;
    const IoStatus opened = files.open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0, fd);
    if (opened.ok()) {
      file = File(files, fd);
      break;
    }
    if (opened.error() == ELOOP) return not_a_regular_file(S_IFLNK, name_of(path));
    if (opened.error() != ENOENT) return about(path, opened);
    const IoStatus made = create_lock_file(files, path, m, file);
    if (made.ok()) return made;
    if (made.error() != EEXIST) return made;
    // Another start made it meanwhile: it is opened as theirs.
  }
  // Only a regular file is locked (a link was not followed).
  struct stat info {};
  if (IoStatus status = file.stat(info); !status.ok()) return status;
  if (!S_ISREG(info.st_mode)) {
    file.reset();
    return not_a_regular_file(info.st_mode, name_of(path));
  }
  return {};
}

IoStatus held_by_another() {
  return IoStatus::failure(EWOULDBLOCK, "another Gemmora is working on this stock file");
}

// Whether the name lock may be done without, when the records lock is held: another that holds
// it, or a lock file there that this account may not open, cannot change the stock meanwhile. A
// lock file that cannot be made is another matter: the folder refuses what every change needs.
bool name_lock_can_wait(ShopFiles& files, const Path& path, const IoStatus& why) {
  struct stat info {};
  const bool there = files.stat(path, Follow::no_links, info).ok();
  return there && (why.error() == EWOULDBLOCK || why.error() == EACCES);
}

}  // namespace

IoStatus StockLock::acquire(ShopFiles& files, const Path& folder, StockLock& lock) {
  Path stock;
  if (IoStatus found = file_behind(files, folder / kStockFile, stock); !found.ok()) {
    return about(folder / kStockFile, found);
  }
  Measure m;
  if (IoStatus measured = measure(files, stock, m); !measured.ok()) return measured;
  StockLock taken;
  taken.files_ = &files;
  taken.name_lock_path_ = lock_of(stock);
  if (m.stock_exists) {
    if (IoStatus writer = files.may_write(stock); !writer.ok()) {
      return not_a_writer(taken.name_lock_path_, writer);
    }
    if (IoStatus records = taken.lock_records_of(stock, nullptr); !records.ok()) return records;
  }
  File name;
  IoStatus named = open_lock_file(files, taken.name_lock_path_, m, name);
  if (named.ok()) named = files.lock(name.fd());
  if (named.ok()) {
    taken.name_lock_ = std::move(name);
  } else if (!taken.records_lock_.is_open() ||
             !name_lock_can_wait(files, taken.name_lock_path_, named)) {
    return named;
  }
  if (m.stock_exists && !taken.records_lock_.is_open()) {
    struct stat info {};
    if (IoStatus there = files.stat(stock, Follow::links, info); !there.ok()) return there;
    if (IoStatus alone = taken.name_lock_suffices(info); !alone.ok()) return alone;
  }
  lock = std::move(taken);
  return {};
}

// Takes the records lock on the stock file (the one whose status is `expected`, when given).
// Held by another that may write it: EWOULDBLOCK. Kept out by a read lock, which only an account
// that may read it holds: success with no records lock, the name lock to stand in.
IoStatus StockLock::lock_records_of(const Path& stock, const struct stat* expected) {
  File file;
  if (IoStatus opened = open_regular(*files_, stock, O_RDWR, file); !opened.ok()) return opened;
  if (expected != nullptr) {
    struct stat info {};
    if (IoStatus there = file.stat(info); !there.ok()) return there;
    if (!same_file(info, *expected)) return IoStatus::failure(ESTALE);
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    const IoStatus locked = files_->lock_records(file.fd());
    if (locked.ok()) {
      records_lock_ = std::move(file);
      return {};
    }
    if (locked.error() != EWOULDBLOCK && locked.error() != EACCES) return locked;
    short kind = F_UNLCK;
    if (IoStatus asked = files_->records_lock_holder(file.fd(), kind); !asked.ok()) return asked;
    if (kind == F_RDLCK) return {};
    if (kind == F_WRLCK) return held_by_another();
  }
  return held_by_another();  // taken and let go again and again: another works on it
}

IoStatus StockLock::name_lock_suffices(const struct stat& stock) {
  const std::string held = "an account that may only read the stock file holds a lock on it";
  if (!name_lock_.is_open()) return IoStatus::failure(ENOLCK, held);
  if (stock.st_nlink != 1) {
    return IoStatus::failure(
        ENOLCK, "the stock file has " + std::to_string(stock.st_nlink) + " names, and " + held);
  }
  struct stat named {};
  struct stat ours {};
  if (!files_->stat(name_lock_path_, Follow::no_links, named).ok() || !name_lock_.stat(ours).ok() ||
      !same_file(named, ours)) {
    return IoStatus::failure(ENOLCK, name_of(name_lock_path_) +
                                         " was removed or replaced while Gemmora ran, and " + held);
  }
  return {};
}

IoStatus StockLock::cover(const Path& stock, const struct stat& changed) {
  if (files_ == nullptr) return {};
  if (records_lock_.is_open()) {
    struct stat held {};
    if (records_lock_.stat(held).ok() && same_file(held, changed)) return {};
    records_lock_.reset();  // a file that is no longer the stock
  }
  if (IoStatus locked = lock_records_of(stock, &changed); !locked.ok()) return locked;
  if (records_lock_.is_open()) return {};
  return name_lock_suffices(changed);
}

}  // namespace gemmora::stock
