// The removal's scratch copy must not outlive the program when it has not yet taken the stock
// file's place. While a guard stands, a signal that ends the program first removes the scratch
// file (unlink is safe in a signal handler), then goes on to whatever handled the signal before:
// the terminal's restore, or the default action.
#pragma once

#include <signal.h>

#include <array>
#include <filesystem>

namespace gemmora::stock {

class ScratchFileGuard {
 public:
  explicit ScratchFileGuard(const std::filesystem::path& scratch);
  ~ScratchFileGuard();
  ScratchFileGuard(const ScratchFileGuard&) = delete;
  ScratchFileGuard& operator=(const ScratchFileGuard&) = delete;

  // The signals whose default action ends the program; one the program ignores is left alone.
  static constexpr std::array<int, 12> kSignals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                                   SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                                   SIGABRT, SIGXFSZ, SIGXCPU, SIGALRM};

 private:
  std::array<bool, kSignals.size()> installed_{};
};

}  // namespace gemmora::stock
