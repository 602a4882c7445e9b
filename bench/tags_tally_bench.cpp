// gemmora tags and tally beside gemmora export of the same stock of 1,000,000 records, each of
// Quantity 1, in one run: tags for 10,000 pieces (every hundredth code named in a file), and a
// tally of 1,000,000 scans (every code, last first). Each is held to 2 x export.
//
//   gemmora_tags_tally_bench [rounds]
//
// The rounds interleave the three, so that other load on the machine shows in all of them; the
// table gives the best and the median round, and each bound is held against each round's own
// ratio, whose median and range are given. The run fails only where the ratio passes its bound
// in every round: noise alone does not fail it. Each command starts with the files of the one
// before it written back (a sync, not timed): export leaves 60 MB of CSV to be written, which the
// fsync of the tags' PDF would otherwise wait for, ext4 committing that data with its journal.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "stock/staff.h"
#include "support/stock_fixture.h"

namespace gemmora::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kRecords = 1'000'000;
constexpr std::int32_t kEveryTagged = 100;  // 10,000 tags
constexpr double kBound = 2.0;
const std::string kProgram = GEMMORA_BINARY;

std::string in_quotes(const fs::path& path) {
  return "'" + path.string() + "'";
}

// A status of 0 or 1 is a tally that ran (1: not every piece accounted for).
void shell_allowing_one(const std::string& command) {
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) throw std::runtime_error("failed: " + command);
}

fs::path make_workspace() {
  std::string pattern = (fs::temp_directory_path() / "gemmora-tags-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path root = pattern;
  std::ofstream stock(root / "stf.dat", std::ios::binary);
  std::ofstream codes(root / "codes.txt");
  for (std::int32_t code = 1; code <= kRecords; ++code) {
    stock::staff record = testing::numbered_record(code);
    record.Quantity = 1;
    stock << testing::record_bytes(record);
    if (code % kEveryTagged == 1) codes << code << '\n';
  }
  std::ofstream scans(root / "scans.txt");
  for (std::int32_t code = kRecords; code >= 1; --code) scans << code << '\n';
  if (!stock || !codes || !scans) throw std::runtime_error("cannot write the workspace");
  ::sync();  // no writeback of the new files while the timings run
  return root;
}

struct Measured {
  const char* name;
  std::string command;
};

double milliseconds_of(const Measured& m) {
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  shell_allowing_one(m.command);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

struct Times {
  std::vector<double> rounds;
  double best() const { return *std::min_element(rounds.begin(), rounds.end()); }
  double median() const {
    std::vector<double> sorted = rounds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

}  // namespace
}  // namespace gemmora::bench

int main(int argc, char** argv) {
  using namespace gemmora::bench;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path root = make_workspace();
  const std::string in_shop = "cd " + in_quotes(root) + " && " + in_quotes(kProgram);
  const std::vector<Measured> measured = {
      {"gemmora export of 1,000,000 records", in_shop + " export > " + in_quotes(root / "out.csv")},
      {"gemmora tags, 10,000 pieces", in_shop + " tags --codes codes.txt -o tags.pdf > /dev/null"},
      {"gemmora tally, 1,000,000 scans", in_shop + " tally scans.txt > /dev/null"},
  };
  std::vector<Times> times(measured.size());
  for (const Measured& m : measured) (void)milliseconds_of(m);  // warm the page cache
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < measured.size(); ++i) {
      times[i].rounds.push_back(milliseconds_of(measured[i]));
    }
  }
  std::printf("\n%d interleaved rounds, ms:                      best     median\n", rounds);
  for (std::size_t i = 0; i < measured.size(); ++i) {
    std::printf("  %-40s %9.2f %9.2f\n", measured[i].name, times[i].best(), times[i].median());
  }
  std::printf("\nEach round's ratio to export               median  (range)         bound\n");
  bool missed = false;
  for (std::size_t i = 1; i < measured.size(); ++i) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
      ratios.push_back(times[i].rounds[round] / times[0].rounds[round]);
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    const double median = Times{ratios}.median();
    const bool every_round = *low > kBound;
    missed |= every_round;
    std::printf(
        "  %-40s %5.2fx  (%.2f to %.2f)  %.1fx %s\n", measured[i].name, median, *low, *high, kBound,
        every_round ? "MISSED in every round" : (median <= kBound ? "met" : "met in some rounds"));
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return missed ? 1 : 0;
}
