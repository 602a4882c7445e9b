#!/usr/bin/env bash
# Builds Gemmora and starts it in the current directory (the shop folder), saying what it does.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
echo "Checking the build tools"
"$root/scripts/install-deps.sh"  # no group: only what building and running needs
echo "Configuring the build in $root/build"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DGEMMORA_TESTS=OFF >/dev/null
echo "Building"
cmake --build "$root/build" -j"$(nproc)"
echo "Starting Gemmora in $PWD"
exec "$root/build/gemmora" "$@"
