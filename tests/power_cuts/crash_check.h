// Each crash state as the next start meets it: the program's start-up puts the folder in order,
// the stock layer reads the stock, the password store reads the setting.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "power_cuts/crash_states.h"

namespace gemmora::testing::power {

class CrashChecker {
 public:
  // `before` and `after`: the folder before the task and once it was done; `folder`, where the
  // task ran, in which each state is built, with its files' inodes kept in `kept` (a new folder
  // beside it) so that a journal meets the file it was written for.
  CrashChecker(const FolderImage& before, const FolderImage& after, std::filesystem::path folder,
               std::filesystem::path kept);
  // A file of the user's the task writes (export's): its bytes old or new, whole, and a scratch
  // copy of it, which no start clears, may be left by a power cut.
  void also_written(std::string name);
  // The folder before the task held a change cut short, which a start puts back: `stock` is the
  // old state the folder stood for, not the bytes the cut left.
  void stands_for(std::string stock) { old_stock_ = std::move(stock); }

  // What is wrong with the folder that a start finds in `state`; nothing when it is sound.
  std::optional<std::string> violation(const CrashState& state) const;

 private:
  std::optional<std::string> stock_violation(bool after_success) const;
  std::optional<std::string> login_violation(bool after_success) const;
  std::optional<std::string> leftover() const;
  std::optional<std::string> written_violation(bool after_success) const;

  std::string old_stock_, new_stock_;
  std::optional<std::string> old_hash_, new_hash_;
  std::filesystem::path folder_;
  std::filesystem::path kept_;
  std::optional<std::string> written_;  // its name
  std::string old_written_, new_written_;
  FolderImage before_, after_;
};

}  // namespace gemmora::testing::power
