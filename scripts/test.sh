#!/usr/bin/env bash
# Builds Gemmora and runs every test: once as built (the benchmarks are built too, not run),
# once under AddressSanitizer and UndefinedBehaviorSanitizer; then it makes the Debian package and
# checks it, and runs the fuzzers for a while.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh" test bench package

run_suite() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 300)
}

run_suite "$root/build-test" -DGEMMORA_BENCH=ON -DGEMMORA_WERROR=ON
run_suite "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DGEMMORA_SANITIZE=address,undefined \
  -DGEMMORA_WERROR=ON
"$root/scripts/test-package.sh"
# The fuzzers, for a bounded time each (FUZZ_SECONDS, 60 by default); any finding fails.
"$root/scripts/fuzz.sh"
