#include "stock/file/file_toolkit.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "stock/file/shop_names.h"

namespace gemmora::stock {

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

IoStatus refuse_unless_regular(const struct stat& info) {
  return S_ISREG(info.st_mode) ? IoStatus{} : not_a_regular_file(info.st_mode);
}

// In a folder that every account may write to and where each keeps its names to itself (mode
// 1777, as /tmp), a link is followed only when it is the running account's or the folder
// owner's: another account's link there could point anywhere the running account may write.
// The kernel has the same rule (fs.protected_symlinks), but the wing follows links itself.
IoStatus refuse_a_strangers_link(ShopFiles& files, const Path& name, const Path& link,
                                 const struct stat& info) {
  if (info.st_uid == files.account()) return {};
  struct stat folder {};
  if (!files.stat(folder_of(link), Follow::links, folder).ok()) return {};
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  if (!shared || info.st_uid == folder.st_uid) return {};
  const std::string whose = "a link another account made in a shared folder: not followed";
  return IoStatus::failure(EPERM, link == name ? "Is " + whose : link.string() + " is " + whose);
}

// Whether the user database puts `account` in `group`, as its login's groups would.
bool member_of(uid_t account, gid_t group) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(account, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return false;
  }
  if (found->pw_gid == group) return true;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

bool may_have_written(uid_t maker, uid_t account, const StockWriters& writers) {
  if (maker == account || maker == writers.owner) return true;
  return writers.group && member_of(maker, *writers.group);
}

// Why a leftover cannot be trusted (see the header), or nothing when it can; `info` is its lstat.
std::optional<std::string> distrust(const struct stat& info, uid_t account,
                                    const StockWriters& writers) {
  if (!S_ISREG(info.st_mode)) return not_a_regular_file(info.st_mode).describe();
  if (info.st_nlink != 1) return "it has " + std::to_string(info.st_nlink) + " names";
  if (!may_have_written(info.st_uid, account, writers)) {
    return "it belongs to another account (" + std::to_string(info.st_uid) + ")";
  }
  return std::nullopt;
}

// The reason a file could not be made in `folder`: the folder's, when that is the cause.
IoStatus creation_refused(ShopFiles& files, const Path& path, const IoStatus& status) {
  const Path folder = folder_of(path);
  if (status.error() == EACCES && files.may_write(folder).error() == EACCES) {
    const std::string which = folder == "." ? "the shop folder" : "the folder " + folder.string();
    return IoStatus::failure(EACCES, name_of(path) + ": Permission denied: " + which +
                                         " may not be written by this account");
  }
  return about(path, status);
}

}  // namespace

IoStatus about(const Path& file, const IoStatus& status) {
  if (status.ok()) return status;
  return IoStatus::failure(status.error(), name_of(file) + ": " + status.describe());
}

IoStatus not_a_regular_file(mode_t mode, std::string_view name) {
  std::string reason = name.empty() ? "Is " : std::string(name) + " is ";
  return IoStatus::failure(S_ISDIR(mode) ? EISDIR : EINVAL, reason + kind_of(mode));
}

IoStatus open_regular(ShopFiles& files, const Path& path, int flags, File& file) {
  file.reset();
  // The links are followed here, by the rule of file_behind; the open itself follows none, so
  // a link put under the name since is not followed either.
  Path itself;
  if (IoStatus found = file_behind(files, path, itself); !found.ok()) return found;
  // Looked at first, so that nothing else is opened at all: opening a device can do things.
  struct stat info {};
  if (files.stat(itself, Follow::no_links, info).ok()) {
    if (IoStatus refused = refuse_unless_regular(info); !refused.ok()) return refused;
  }
  // Without waiting, in case something else took the name since: a FIFO then opens at once.
  int fd = -1;
  if (IoStatus opened = files.open(itself, flags | O_NOFOLLOW | O_NONBLOCK, 0666, fd);
      !opened.ok()) {
    return opened;
  }
  File opened(files, fd);
  if (IoStatus status = opened.stat(info); !status.ok()) return status;
  if (IoStatus refused = refuse_unless_regular(info); !refused.ok()) return refused;
  if (IoStatus status = files.set_blocking(fd); !status.ok()) return status;
  file = std::move(opened);
  return {};
}

IoStatus create_new(ShopFiles& files, const Path& path, int flags, mode_t mode, File& file) {
  file.reset();
  int fd = -1;
  if (IoStatus made = files.open(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode, fd);
      !made.ok()) {
    return creation_refused(files, path, made);
  }
  file = File(files, fd);
  return {};
}

IoStatus create_fresh(ShopFiles& files, const Path& path, int flags, mode_t mode, File& file) {
  struct stat info {};
  if (IoStatus there = files.stat(path, Follow::no_links, info); there.ok()) {
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
      return not_a_regular_file(info.st_mode, name_of(path));
    }
    if (IoStatus removed = remove_name(files, path); !removed.ok()) return about(path, removed);
  } else if (there.error() != ENOENT) {
    return about(path, there);
  }
  return create_new(files, path, flags, mode, file);
}

StockWriters writers_of(const struct stat& stock) {
  StockWriters writers{stock.st_uid, std::nullopt};
  if ((stock.st_mode & S_IWGRP) != 0) writers.group = stock.st_gid;
  return writers;
}

bool keeps_no_modes(const IoStatus& status) {
  return status.error() == ENOSYS || status.error() == EOPNOTSUPP;
}

IoStatus open_leftover(ShopFiles& files, const Path& path, const StockWriters& writers, File& file,
                       struct stat& info) {
  file.reset();
  if (IoStatus there = files.stat(path, Follow::no_links, info); !there.ok()) return there;
  if (auto why = distrust(info, files.account(), writers)) {
    return IoStatus::failure(EPERM, *why);
  }
  int fd = -1;
  if (IoStatus opened = files.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, fd); !opened.ok()) {
    return opened;
  }
  File opened(files, fd);
  // What was opened is what was looked at, or it is looked at again.
  if (IoStatus status = opened.stat(info); !status.ok()) return status;
  if (auto why = distrust(info, files.account(), writers)) {
    return IoStatus::failure(EPERM, *why);
  }
  file = std::move(opened);
  return {};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

IoStatus remove_name(ShopFiles& files, const Path& path) {
  const IoStatus removed = files.unlink(path);
  return removed.ok() || removed.error() == ENOENT ? IoStatus{} : removed;
}

void remove_own_leftover(ShopFiles& files, const Path& path) {
  struct stat info {};
  if (!files.stat(path, Follow::no_links, info).ok()) return;
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return;
  if (info.st_uid != files.account()) return;
  (void)remove_name(files, path);
}

IoStatus sync_folder(ShopFiles& files, const Path& folder) {
  int fd = -1;
  if (IoStatus opened = files.open(folder, O_RDONLY | O_DIRECTORY, 0, fd); !opened.ok()) {
    return opened;
  }
  File dir(files, fd);
  const IoStatus synced = dir.sync();
  if (!synced.ok() && synced.error() != EINVAL) return synced;
  return dir.close_checked();
}

IoStatus file_behind(ShopFiles& files, const Path& name, Path& file) {
  file = name;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat info {};
    const IoStatus there = files.stat(file, Follow::no_links, info);
    if (!there.ok()) return there.error() == ENOENT ? IoStatus{} : there;
    if (!S_ISLNK(info.st_mode)) return {};
    if (IoStatus refused = refuse_a_strangers_link(files, name, file, info); !refused.ok()) {
      return refused;
    }
    std::string target;
    if (IoStatus read = files.read_link(file, target); !read.ok()) return read;
    file = Path(target).is_absolute() ? Path(target) : folder_of(file) / target;
  }
  return IoStatus::failure(ELOOP);
}

IoStatus read_at_most(File& file, std::size_t limit, std::string& content) {
  content.resize(limit);
  std::size_t got = 0;
  const IoStatus read = file.read_at({content.data(), limit}, kAtStreamPosition, got);
  content.resize(got);
  return read;
}

}  // namespace gemmora::stock
