// The disk states a power cut can leave while a recorded task runs, under two persistence
// models: ordered (ordered_model.cpp) and weak (weak_model.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "power_cuts/folder_image.h"

namespace gemmora::testing::power {

struct CrashState {
  FolderImage image;
  bool after_success = false;  // the screen had told the user the work was done
};

struct CrashStates {
  std::vector<CrashState> states;  // each one distinct
  bool sampled = false;            // false: every state the model allows is here
  std::size_t considered = 0;      // choices of operations built, before the doubles went
};

struct Exploration {
  std::size_t cap = 4096;         // more choices than this, and they are sampled
  std::uint64_t seed = 20141006;  // the samples' fixed seed
};

// Both take the operations already cut into sectors (split_into_sectors).
CrashStates ordered_crash_states(const FolderImage& start, const std::vector<FileOp>& ops,
                                 const Exploration& how);
CrashStates weak_crash_states(const FolderImage& start, const std::vector<FileOp>& ops,
                              const Exploration& how);

// Keeps the states that differ in their files or in what the user had been told.
class DistinctStates {
 public:
  void add(CrashState state);
  CrashStates take(bool sampled);

 private:
  std::set<std::string> seen_;
  CrashStates out_;
};

// Whether a crash after the first `done` operations comes after the success text.
bool success_shown_before(const std::vector<FileOp>& ops, std::size_t done);

}  // namespace gemmora::testing::power
