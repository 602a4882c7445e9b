// The weak model: at a power cut the disk holds every operation that a sync made durable before
// the cut, and of the operations since, any subset, each write sector by sector. A write or a
// truncation of a file is durable once an fsync (or fdatasync) of that file follows it; a
// creation, rename or removal of a name once an fsync of the folder follows it. Nothing else is
// promised: a later write may be there without an earlier one, a rename without the creation
// of its file's name, a file's data without its name. Whatever is kept is replayed in the order
// it was made. (This is the default model of ALICE, "All File Systems Are Not Created Equal",
// OSDI 2014.)
//
// The states: for every moment of the cut (after 0, 1, ... all operations), every subset of the
// operations not yet durable. When their count passes the cap, each moment keeps its two ends
// (nothing pending kept, everything kept) and the rest of the cap is drawn at random with the
// fixed seed: each pending operation kept or lost by a coin.
#include <algorithm>
#include <limits>
#include <random>

#include "power_cuts/crash_states.h"

namespace gemmora::testing::power {

namespace {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

bool makes_durable(const FileOp& sync, const FileOp& op) {
  if (op.changes_data()) return sync.kind == FileOp::Kind::sync_file && sync.inode == op.inode;
  if (op.changes_names()) return sync.kind == FileOp::Kind::sync_folder;
  return false;
}

// For each operation, the index of the first sync after it that makes it durable.
std::vector<std::size_t> durable_from(const std::vector<FileOp>& ops) {
  std::vector<std::size_t> at(ops.size(), kNever);
  for (std::size_t m = 0; m < ops.size(); ++m) {
    for (std::size_t s = m + 1; s < ops.size() && at[m] == kNever; ++s) {
      if (makes_durable(ops[s], ops[m])) at[m] = s;
    }
  }
  return at;
}

bool changes_disk(const FileOp& op) {
  return op.changes_data() || op.changes_names();
}

class Builder {
 public:
  Builder(const FolderImage& start, const std::vector<FileOp>& ops)
      : start_(start), ops_(ops), durable_at_(durable_from(ops)) {}

  // The operations before the cut after `done` that no sync has made durable yet.
  std::vector<std::size_t> pending(std::size_t done) const {
    std::vector<std::size_t> out;
    for (std::size_t m = 0; m < done; ++m) {
      if (changes_disk(ops_[m]) && durable_at_[m] >= done) out.push_back(m);
    }
    return out;
  }

  // The durable operations before the cut, and of the pending ones those in `kept`.
  CrashState build(std::size_t done, const std::vector<bool>& kept) const {
    CrashState state{start_, success_shown_before(ops_, done)};
    for (std::size_t m = 0, p = 0; m < done; ++m) {
      if (!changes_disk(ops_[m])) continue;
      const bool durable = durable_at_[m] < done;
      if (!durable && !kept[p++]) continue;
      apply(state.image, ops_[m]);
    }
    return state;
  }

 private:
  const FolderImage& start_;
  const std::vector<FileOp>& ops_;
  std::vector<std::size_t> durable_at_;
};

std::size_t subsets(std::size_t count) {
  return count >= 63 ? kNever : std::size_t{1} << count;
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > kNever - b ? kNever : a + b;
}

}  // namespace

CrashStates weak_crash_states(const FolderImage& start, const std::vector<FileOp>& ops,
                              const Exploration& how) {
  const Builder builder(start, ops);
  std::vector<std::size_t> pending_count(ops.size() + 1);
  std::size_t total = 0;
  for (std::size_t done = 0; done <= ops.size(); ++done) {
    pending_count[done] = builder.pending(done).size();
    total = saturating_add(total, subsets(pending_count[done]));
  }
  DistinctStates states;
  const bool sampled = total > how.cap;
  if (!sampled) {
    for (std::size_t done = 0; done <= ops.size(); ++done) {
      const std::size_t count = pending_count[done];
      for (std::size_t bits = 0; bits < subsets(count); ++bits) {
        std::vector<bool> kept(count);
        for (std::size_t i = 0; i < count; ++i) kept[i] = (bits >> i & 1) != 0;
        states.add(builder.build(done, kept));
      }
    }
    return states.take(false);
  }
  std::size_t built = 0;
  for (std::size_t done = 0; done <= ops.size(); ++done) {
    states.add(builder.build(done, std::vector<bool>(pending_count[done], false)));
    states.add(builder.build(done, std::vector<bool>(pending_count[done], true)));
    built += 2;
  }
  std::mt19937_64 random(how.seed);
  std::uniform_int_distribution<std::size_t> moment(0, ops.size());
  std::bernoulli_distribution coin(0.5);
  for (; built < how.cap; ++built) {
    const std::size_t done = moment(random);
    std::vector<bool> kept(pending_count[done]);
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = coin(random);
    states.add(builder.build(done, kept));
  }
  return states.take(true);
}

}  // namespace gemmora::testing::power
