// How the shop's files are opened, created and trusted, over the door (stock/shop_files.h).
//
// - A shop file the program reads or writes is opened only when it is a regular file (or a link
//   to one): a directory, FIFO, device or socket under its name is refused before it is opened
//   for good, and the open never waits.
// - Links are followed by the wing itself (file_behind), and not when another account made one
//   in a shared folder (mode 1777): only the running account's links there, or the folder
//   owner's, are followed, as the kernel does with fs.protected_symlinks.
// - A file the program creates is created new: O_CREAT|O_EXCL|O_NOFOLLOW, after a leftover file
//   or link of the name is removed (unlink never follows a link), so no link planted under the
//   name can lead the write elsewhere.
// - A leftover the program would read or apply is trusted only as a regular file with one link,
//   not a link, owned by an account that may write the stock file: the running account, the
//   stock file's owner, or, when the stock file's group may write it, a member of that group.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "stock/file/shop_files.h"

namespace gemmora::stock {

// The failure with the file's name before its reason: "stf.dat-journal: Is a FIFO".
IoStatus about(const Path& file, const IoStatus& status);

// The refusal of a file whose type `mode` shows is not a regular file, worded like the system's
// own reasons: "Is a FIFO", "Is a directory" (EISDIR for a directory, EINVAL otherwise). With a
// `name`, the reason names the file: "test.dat is a FIFO".
IoStatus not_a_regular_file(mode_t mode, std::string_view name = {});

// Opens `path` with `flags`, following links, only when it is a regular file (see above); with
// O_CREAT a missing file is made as fopen makes one (mode 0666 less the umask). `file` stays
// closed on a failure.
IoStatus open_regular(ShopFiles& files, const Path& path, int flags, File& file);

// Creates `path` new with `flags` and `mode`, after removing a leftover file or link of that
// name; anything else under the name is refused (not_a_regular_file, named).
IoStatus create_fresh(ShopFiles& files, const Path& path, int flags, mode_t mode, File& file);
// Creates `path` new, never removing anything: EEXIST when the name is taken. A folder the
// running account may not write is named as the reason.
IoStatus create_new(ShopFiles& files, const Path& path, int flags, mode_t mode, File& file);

// The accounts that may have written a leftover beside the stock file, besides the running one.
struct StockWriters {
  uid_t owner = 0;
  std::optional<gid_t> group;  // set when the stock file's group may write it
};
// The writers of a stock file whose status is `stock`.
StockWriters writers_of(const struct stat& stock);

// Opens a leftover for reading without following a link and without waiting, and checks it as
// above: a leftover that cannot be trusted comes back as EPERM with the reason.
IoStatus open_leftover(ShopFiles& files, const Path& path, const StockWriters& writers, File& file,
                       struct stat& info);

// Whether a change of mode or owner failed only because the filesystem keeps none (FAT): then
// the file is as private as its folder, and the work goes on.
bool keeps_no_modes(const IoStatus& status);

// Whether two stats are of one file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// Removes a name; one that is gone already is no failure.
IoStatus remove_name(ShopFiles& files, const Path& path);
// Removes a leftover of the running account's own: a file, or a link (unlinking a link never
// touches what it names). Anything else under the name, or another account's, stays.
void remove_own_leftover(ShopFiles& files, const Path& path);
// Makes the names in a folder durable (a new file, a rename, a removal are not until it is
// synced). A filesystem that cannot sync a folder at all (EINVAL) is taken as done.
IoStatus sync_folder(ShopFiles& files, const Path& folder);

// The file a name stands for: the name itself, or, when it is a symbolic link, the file at the
// end of its links (which may not exist yet), so that a replacement replaces that file and the
// link stays. Another account's link in a shared folder is refused (EPERM, see above).
IoStatus file_behind(ShopFiles& files, const Path& name, Path& file);

// Reads up to `limit` bytes from the file's position into `content`.
IoStatus read_at_most(File& file, std::size_t limit, std::string& content);

}  // namespace gemmora::stock
