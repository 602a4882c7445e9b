/*
 * Gathers crash states without doubles, and tells whether a run of operations includes the success
 * text.
 */
#include "power_cuts/crash_states.h"

#include <algorithm>

namespace gemmora::testing::power {

void DistinctStates::add(CrashState state) {
  ++out_.considered;
  std::string key(state.after_success ? "shown\n" : "not shown\n");
  for (const auto& [name, bytes] : state.image.files()) {
    // The size ahead of the bytes marks where they end, so contents with zero bytes in them cannot
    // make two different folders share a key.
    key += name + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
  }
  if (seen_.insert(std::move(key)).second) out_.states.push_back(std::move(state));
}

CrashStates DistinctStates::take(bool sampled) {
  out_.sampled = sampled;
  seen_.clear();
  return std::move(out_);
}

bool success_shown_before(const std::vector<FileOp>& ops, std::size_t done) {
  const auto end = ops.begin() + static_cast<std::ptrdiff_t>(std::min(done, ops.size()));
  return std::any_of(ops.begin(), end,
                     [](const FileOp& op) { return op.kind == FileOp::Kind::success_shown; });
}

}  // namespace gemmora::testing::power
