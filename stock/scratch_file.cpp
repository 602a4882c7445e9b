#include "stock/scratch_file.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace gemmora::stock {

namespace {

// What the handler needs, prepared before it can run: it may come at any moment, so it reads
// plain memory and makes only async-signal-safe calls. Shared with the handler by necessity.
struct PreparedScratch {
  volatile std::sig_atomic_t armed = 0;
  char path[PATH_MAX]{};
  std::array<struct sigaction, ScratchFileGuard::kSignals.size()> before{};
};
PreparedScratch g_scratch;  // NOLINT: the signal handler's prepared bytes

void remove_scratch_then_pass_on(int signal_number) {
  const int saved_errno = errno;
  if (g_scratch.armed) {
    g_scratch.armed = 0;
    (void)::unlink(g_scratch.path);
  }
  for (std::size_t i = 0; i < ScratchFileGuard::kSignals.size(); ++i) {
    if (ScratchFileGuard::kSignals[i] == signal_number) {
      (void)::sigaction(signal_number, &g_scratch.before[i], nullptr);
    }
  }
  // Blocked while this handler runs, so it reaches the handler before ours once this returns.
  (void)::raise(signal_number);
  errno = saved_errno;
}

// Whether `signal_number`, handled as `now`, ends the program when it comes.
bool ends_the_program(int signal_number, const struct sigaction& now) {
  if (now.sa_handler == SIG_IGN) return false;
  const auto& by_default = ScratchFileGuard::kFatalOnlyByDefault;
  const bool only_by_default =
      std::find(by_default.begin(), by_default.end(), signal_number) != by_default.end();
  return !only_by_default || now.sa_handler == SIG_DFL;
}

}  // namespace

ScratchFileGuard::ScratchFileGuard(const std::filesystem::path& scratch) {
  const std::string& path = scratch.native();
  if (path.size() >= sizeof g_scratch.path) return;  // the next start removes it instead
  g_scratch.armed = 0;
  std::memcpy(g_scratch.path, path.c_str(), path.size() + 1);
  struct sigaction ours {};
  ours.sa_handler = remove_scratch_then_pass_on;
  sigemptyset(&ours.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction before {};
    if (::sigaction(kSignals[i], nullptr, &before) != 0 || !ends_the_program(kSignals[i], before))
      continue;
    g_scratch.before[i] = before;
    installed_[i] = ::sigaction(kSignals[i], &ours, nullptr) == 0;
  }
  g_scratch.armed = 1;
}

ScratchFileGuard::~ScratchFileGuard() {
  g_scratch.armed = 0;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed_[i]) (void)::sigaction(kSignals[i], &g_scratch.before[i], nullptr);
  }
}

}  // namespace gemmora::stock
