#!/usr/bin/env bash
# Builds the Debian packages, build-package/gemmora_<version>_<arch>.deb and
# build-package/gemmora-pgsql_<version>_<arch>.deb (the database engine), and prints their paths,
# the program's first: a Release build with Debian's own compiler and linker flags
# (dpkg-buildflags), installed under /usr, stripped and put together by CPack, the library
# dependencies found by dpkg-shlibdeps.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-package"
"$root/scripts/install-deps.sh" package >&2

cd "$root"  # dpkg-buildflags maps the current folder out of the debugging paths
echo "Configuring a Release build in $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DGEMMORA_TESTS=OFF \
  -DGEMMORA_BENCH=OFF -DGEMMORA_FUZZ=OFF -DGEMMORA_SANITIZE= -DGEMMORA_WERROR=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)" >&2
rm -f "$build"/gemmora*.deb
echo "Making the packages" >&2
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/gemmora_*.deb
ls "$build"/gemmora-pgsql_*.deb
