// Whether a stock file is known to hold the same bytes as when it was last read, from its status
// alone: the quick check that spares an add a second scan of the whole file.
//
// Every write to a file, and every truncation, sets its change time (ctime) to the time of the
// write, and nothing can set it back. So when the file's identity, length, mtime and ctime are
// as they were, nothing was written since, provided that a write after the first look would have
// shown a later ctime: the file's ctime must lie further in the past than the filesystem's clock
// step (a write in the same step would leave it as it was). A ctime too recent, a filesystem
// that keeps whole seconds (or two, as FAT does), and a network or FUSE filesystem (whose times
// come from another clock, and whose status may be cached) tell nothing: the file is read again.
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>

namespace gemmora::stock {

struct FileVersion {
  struct stat status {};
  bool telling = false;  // whether an equal status later means equal bytes
};

// The version of a file whose status and filesystem were just taken, at `now` (CLOCK_REALTIME,
// read before the status).
FileVersion version_of(const struct stat& status, const struct statfs& filesystem,
                       const timespec& now);
// True only when the file is known unchanged since `then`.
bool unchanged_since(const FileVersion& then, const struct stat& now);

}  // namespace gemmora::stock
