#!/usr/bin/env bash
# Builds the Debian package and proves it: its contents, its fields, lintian, the man page, and
# the program unpacked into a scratch root answering --version and --help. Any problem fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
failures=0
fail() {
  echo "package: FAILED: $*" >&2
  failures=$((failures + 1))
}

deb=$("$root/scripts/package.sh")
echo "== $(basename "$deb"): $(stat -c %s "$deb") bytes"
dpkg-deb -c "$deb"

# Exactly these files, nothing a build folder or a test left behind.
expected_files="./usr/bin/gemmora
./usr/share/doc/gemmora/README.md.gz
./usr/share/doc/gemmora/changelog.gz
./usr/share/doc/gemmora/copyright
./usr/share/lintian/overrides/gemmora
./usr/share/man/man1/gemmora.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[[ "$files" == "$expected_files" ]] || fail "the files are not the expected ones:"$'\n'"$files"
if dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep -q .; then fail "not all owned by root"; fi

version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
echo "== Version: $version"
echo "== Depends: $depends"
for library in libc6 libncursesw6 libcrypt1 libcsv3 libpq5 zlib1g; do
  [[ "$depends" == *"$library ("* ]] || fail "Depends lacks $library"
done
# The long description as packaging/description writes it, every line whole (after the summary,
# dpkg keeps each line behind one blank).
description=$(dpkg-deb -f "$deb" Description | tail -n +2 | sed 's/^ //')
[[ "$description" == "$(cat "$root/packaging/description")" ]] ||
  fail "the description does not read as packaging/description writes it:"$'\n'"$description"
changelog_version=$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Version)
[[ "$changelog_version" == "$version" ]] ||
  fail "packaging/changelog is at $changelog_version, the package at $version"

echo "== lintian"
# Run as an unprivileged account: lintian unpacks what it is given.
lintian_copy=$(mktemp -d "${TMPDIR:-/tmp}/gemmora-lintian-XXXXXX")
cp "$deb" "$lintian_copy/"
chmod -R a+rX "$lintian_copy"
# From a folder that account may enter, wherever the checkout lies.
(cd "$lintian_copy" && setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$lintian_copy" \
  lintian --fail-on error,warning --display-info "$lintian_copy/$(basename "$deb")") ||
  fail "lintian"
rm -rf "$lintian_copy"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/gemmora-scratch-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"  # the program runs as an unprivileged account below
dpkg -x "$deb" "$scratch/root"
program="$scratch/root/usr/bin/gemmora"

echo "== the man page"
man_page="$scratch/gemmora.1"
zcat "$scratch/root/usr/share/man/man1/gemmora.1.gz" >"$man_page"
groff_messages=$(groff -ww -z -man "$man_page" 2>&1) || fail "groff failed"
[[ -z "$groff_messages" ]] || fail "groff: $groff_messages"
mandoc -T lint -W warning "$man_page" || fail "mandoc -T lint"
grep -q "^\.TH GEMMORA 1 [0-9-]* \"Gemmora $version\"" "$man_page" ||
  fail "the man page's title line does not name version $version"

echo "== the program from the scratch root"
file "$program" | grep -q ', stripped' || fail "not stripped: $(file "$program")"
shop="$scratch/shop"
mkdir "$shop"
chown 65534:65534 "$shop"
run_unprivileged() {
  (cd "$shop" && setpriv --reuid=65534 --regid=65534 --clear-groups "$program" "$@" </dev/null)
}
version_output=$(run_unprivileged --version) || fail "--version exited with $?"
echo "$version_output"
[[ "$version_output" == "gemmora $version" ]] || fail "--version said: $version_output"
help_output=$(run_unprivileged --help) || fail "--help exited with $?"
echo "$help_output"
[[ "$help_output" == "usage: gemmora "* ]] || fail "--help does not start with the usage line"
[[ "$help_output" == *"--set-password"* ]] || fail "--help does not name --set-password"
[[ -z "$(ls -A "$shop")" ]] || fail "--version or --help left files in the shop folder"

if ((failures)); then
  echo "package: $failures problem(s)" >&2
  exit 1
fi
echo "package: $(basename "$deb") is sound"
