#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# then runs each one for FUZZ_SECONDS (default 60) on a copy of its seed corpus. Any finding (a
# crash, a sanitizer report, a broken invariant, a timeout, an out-of-memory) fails the script;
# the input that caused it is kept in the work folder it names.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-60}

"$root/scripts/install-deps.sh" fuzz
compiler=$(command -v clang++-14)  # the version whose libFuzzer runtime install-deps.sh installs
# A build folder configured with another compiler starts afresh: CMake would drop our options.
cache="$build/CMakeCache.txt"
if [[ -f "$cache" ]] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$compiler" "$cache"; then
  rm -rf "$build"
fi
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DGEMMORA_FUZZ=ON -DGEMMORA_WERROR=ON \
  -DGEMMORA_SANITIZE=address,undefined -DGEMMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_input fuzz_stock_file fuzz_import

work=$(mktemp -d "${TMPDIR:-/tmp}/gemmora-fuzz-XXXXXX")
echo "Fuzzing work folder: $work"
# The harnesses make a fresh shop folder per input; on a memory filesystem the edit's and the
# removal's fsyncs cost nothing, so the time goes into the screens.
shop_folders=${TMPDIR:-/tmp}
if [[ -d /dev/shm && -w /dev/shm ]]; then shop_folders=/dev/shm; fi

# harness name, longest input in bytes
harnesses=("input 512" "stock_file 8192" "import 4096")
failed=0
for entry in "${harnesses[@]}"; do
  read -r name max_len <<<"$entry"
  corpus="$work/$name/corpus"
  mkdir -p "$corpus" "$work/$name/findings"
  cp -R "$root/fuzz/corpus/$name/." "$corpus/"
  log="$work/$name/fuzz.log"
  status=0
  (cd "$work/$name/findings" &&
    TMPDIR="$shop_folders" "$build/fuzz/fuzz_$name" "$corpus" -max_total_time="$seconds" \
      -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      >"$log" 2>&1) || status=$?
  stats=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" || true)
  if ((status != 0)); then
    failed=1
    echo "fuzz_$name: FINDING (exit status $status); log and input in $work/$name"
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written|deadly signal|Timeout|out-of-memory' \
      "$log" | head -20 || true
  else
    echo "fuzz_$name: ${stats:-no final stats}"
  fi
done

if ((failed)); then exit 1; fi
rm -rf "$work"
