#!/usr/bin/env bash
# Installs, from Debian's packages and where they are missing, what Gemmora needs: with no
# argument what building and running it needs; each argument adds a group (test, bench, package,
# fuzz). The one list of the packages the scripts install.
#
#   scripts/install-deps.sh                  # build and run
#   scripts/install-deps.sh test package     # and what the tests and the package check add
set -euo pipefail

# Building and running: the compiler and the build tools, and the libraries the program links
# with their headers (ncursesw, libxcrypt, libcsv for the CSV of export and import, zlib for the
# journal's checksum, libpq for the database engine's PostgreSQL server, libzint and cairo for
# the tags' barcodes and PDF, fontconfig and the DejaVu fonts for their letters, which hold every
# character of code page 437); ncurses-base holds the common terminals' descriptions; libattr
# for the extended attributes and ACL a replaced file keeps.
build_packages=(cmake g++ make pkg-config libncurses-dev ncurses-base libcrypt-dev libcsv-dev
  zlib1g-dev libpq-dev libattr1-dev libzint-dev libcairo2-dev libfontconfig-dev fonts-dejavu-core)

# The tests add GoogleTest, tmux for the terminal journeys, pgrep (procps) and setpriv
# (util-linux) to watch the program and run it as another account, python3's csv module and
# sqlite3 to read and write the commands' CSV, mandoc and groff to lint the manual page, a
# PostgreSQL 15 server of their own (initdb, pg_ctl, psql) for the database engine, and openssl
# for the certificates of README's set-up of several counters, which a test runs; for the
# shared shop folder, the accounts' tools (passwd: useradd), ACLs and attributes (acl, attr),
# an ext4 image on a loop device (e2fsprogs, util-linux's losetup) and a FAT one through FUSE
# (dosfstools, fusefat); poppler's tools (pdfinfo, pdftotext, pdftoppm) and zbar's zbarimg to
# read the tags' PDF back.
test_packages=(libgtest-dev tmux procps util-linux python3 sqlite3 mandoc groff-base
  postgresql-15 openssl passwd acl attr e2fsprogs dosfstools fusefat poppler-utils zbar-tools)

# The benchmarks (built by the test command, not run by it), and perf to profile what they time.
bench_packages=(libbenchmark-dev linux-perf)

# Making and checking the Debian package: dpkg-shlibdeps and dpkg-buildflags, file (CPack finds
# the programs with it), lintian, and two man page checkers.
package_packages=(dpkg-dev file lintian groff-base mandoc)

# libFuzzer's runtime comes with compiler-rt, which must match the compiler's version.
fuzz_packages=(clang-14 libclang-rt-14-dev)

packages=("${build_packages[@]}")
for group in "$@"; do
  case "$group" in
    test) packages+=("${test_packages[@]}") ;;
    bench) packages+=("${bench_packages[@]}") ;;
    package) packages+=("${package_packages[@]}") ;;
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    *)
      echo "install-deps.sh: unknown group '$group' (test, bench, package, fuzz)" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  [[ " ${missing[*]} " == *" $package "* ]] && continue
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]} == 0)); then exit 0; fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: missing packages, and no sudo to install them; as root, run:" >&2
    echo "  apt-get update && apt-get install ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
