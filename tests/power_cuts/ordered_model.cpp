// The ordered model: the disk persists the operations in the order they were made, and a power
// cut keeps a prefix of them. A write is persisted sector by sector, so the prefix may end inside
// one: its first sectors are on the disk, the rest are not (a torn write). Nothing is reordered,
// so a sync changes nothing here; it matters in the weak model.
//
// The states: every prefix, from none of the operations to all of them. Above the cap, a sample
// of the prefixes with the fixed seed, always with the first and the last.
#include <algorithm>
#include <random>

#include "power_cuts/crash_states.h"

namespace gemmora::testing::power {

CrashStates ordered_crash_states(const FolderImage& start, const std::vector<FileOp>& ops,
                                 const Exploration& how) {
  const std::size_t prefixes = ops.size() + 1;
  const bool sampled = prefixes > how.cap;
  std::vector<bool> chosen(prefixes, !sampled);
  if (sampled) {
    chosen.front() = chosen.back() = true;
    std::mt19937_64 random(how.seed);
    std::uniform_int_distribution<std::size_t> pick(0, ops.size());
    for (std::size_t n = 2; n < how.cap; ++n) chosen[pick(random)] = true;
  }
  DistinctStates states;
  FolderImage image = start;
  for (std::size_t done = 0; done < prefixes; ++done) {
    if (done > 0) apply(image, ops[done - 1]);
    if (chosen[done]) states.add({image, success_shown_before(ops, done)});
  }
  return states.take(sampled);
}

}  // namespace gemmora::testing::power
