// A lowered limit on the size of files this process writes, for as long as it lives: a write
// that would pass it fails with EFBIG (SIGXFSZ is ignored meanwhile), as on a disk that is full.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace gemmora::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : saved_signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    const rlimit lowered{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*saved_signal_)(int);
};

}  // namespace gemmora::testing
