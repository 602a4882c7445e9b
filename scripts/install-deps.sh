#!/usr/bin/env bash
# Installs what Gemmora needs to build and test, from Debian's packages, where it is missing.
set -euo pipefail

# libcsv reads and writes the CSV of export and import; the command tests read what they write
# with python3's csv module and sqlite3, and lint the manual page with mandoc and groff.
# libpq talks to the database engine's PostgreSQL server; the database tests run a PostgreSQL 15
# server of their own (initdb, pg_ctl, psql).
packages=(cmake g++ make libncurses-dev ncurses-base libcrypt-dev libgtest-dev tmux procps util-linux
  coreutils libcsv-dev python3 sqlite3 mandoc groff-base libpq-dev postgresql-15)
# libFuzzer's runtime comes with compiler-rt, which must match the compiler's version.
if [[ "${GEMMORA_FUZZ_DEPS:-0}" == 1 ]]; then packages+=(clang-14 libclang-rt-14-dev); fi
if [[ "${GEMMORA_BENCH_DEPS:-0}" == 1 ]]; then packages+=(libbenchmark-dev); fi
# Making and checking the Debian package: dpkg-shlibdeps and dpkg-buildflags, file (CPack finds
# the programs with it), lintian, and two man page checkers.
if [[ "${GEMMORA_PACKAGE_DEPS:-0}" == 1 ]]; then
  packages+=(dpkg-dev file lintian groff-base mandoc)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]} == 0)); then exit 0; fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
