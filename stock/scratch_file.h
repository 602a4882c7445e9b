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
  // Of those, the ones that end the program only at their default action: the program itself
  // never handles them, so a handler found on one (a timer's alarm, a test's size limit) means
  // that the signal is expected and the work goes on; such a signal is left to its handler.
  static constexpr std::array<int, 3> kFatalOnlyByDefault = {SIGXFSZ, SIGXCPU, SIGALRM};

 private:
  std::array<bool, kSignals.size()> installed_{};
};

}  // namespace gemmora::stock
