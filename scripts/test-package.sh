#!/usr/bin/env bash
# Builds the Debian packages and proves them: their contents, their fields, lintian, the man page,
# the program unpacked into a scratch root answering --version and --help; then both installed
# with dpkg, a stock made, filled and read on a database through the installed module, the
# module removed again and a database refused with the package named. Any problem fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
failures=0
fail() {
  echo "package: FAILED: $*" >&2
  failures=$((failures + 1))
}

packages=$("$root/scripts/package.sh")
deb=$(sed -n 1p <<<"$packages")
module_deb=$(sed -n 2p <<<"$packages")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
module_path=/usr/lib/$multiarch/gemmora/gemmora-pgsql.so

# Exactly these files in each, nothing a build folder or a test left behind.
check_files() {
  local package=$1 expected=$2
  echo "== $(basename "$package"): $(stat -c %s "$package") bytes"
  dpkg-deb -c "$package"
  local files
  files=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $6}' | sort)
  [[ "$files" == "$expected" ]] ||
    fail "$(basename "$package"): the files are not the expected ones:"$'\n'"$files"
  if dpkg-deb -c "$package" | awk '$2 != "root/root"' | grep -q .; then
    fail "$(basename "$package"): not all owned by root"
  fi
}
check_files "$deb" "./usr/bin/gemmora
./usr/lib/$multiarch/gemmora/gemmora-tags.so
./usr/share/doc/gemmora/README.md.gz
./usr/share/doc/gemmora/changelog.gz
./usr/share/doc/gemmora/copyright
./usr/share/lintian/overrides/gemmora
./usr/share/man/man1/gemmora.1.gz"
check_files "$module_deb" ".$module_path
./usr/share/doc/gemmora-pgsql/changelog.gz
./usr/share/doc/gemmora-pgsql/copyright"

version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
module_depends=$(dpkg-deb -f "$module_deb" Depends)
echo "== Version: $version"
echo "== Depends: $depends"
echo "== gemmora-pgsql Depends: $module_depends"
for library in libc6 libncursesw6 libcrypt1 libcsv3 zlib1g libzint2.11 libcairo2 libfontconfig1; do
  [[ "$depends" == *"$library ("* ]] || fail "Depends lacks $library"
done
[[ "$depends" == *fonts-dejavu-core* ]] || fail "Depends lacks fonts-dejavu-core, the tags' font"
# A shop with one counter installs neither libpq nor what it brings.
[[ "$depends" != *libpq* ]] || fail "the program's package depends on libpq"
[[ "$module_depends" == *"libpq5 ("* ]] || fail "gemmora-pgsql's Depends lacks libpq5"
[[ "$module_depends" == *"gemmora (= $version)"* ]] ||
  fail "gemmora-pgsql does not depend on gemmora of its own version"
[[ "$(dpkg-deb -f "$module_deb" Version)" == "$version" ]] || fail "the two versions differ"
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
cp "$deb" "$module_deb" "$lintian_copy/"
chmod -R a+rX "$lintian_copy"
# From a folder that account may enter, wherever the checkout lies.
for package in "$deb" "$module_deb"; do
  (cd "$lintian_copy" && setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME="$lintian_copy" lintian --fail-on error,warning --display-info \
    "$lintian_copy/$(basename "$package")") || fail "lintian $(basename "$package")"
done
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
# The program alone links no libpq, and none of what only the tags' module needs.
! ldd "$program" | grep -qE 'libpq|libcairo|libzint|libfontconfig' ||
  fail "the program links a library that only a module needs: $(ldd "$program")"

echo "== both packages installed, one stock on a database through the module"
dpkg -i "$deb" "$module_deb" >/dev/null || fail "dpkg -i of both packages"
server="$scratch/server"
mkdir "$server"
"$root/scripts/test-postgres.sh" create "$server" >/dev/null
trap '"$root/scripts/test-postgres.sh" destroy "$server" >/dev/null 2>&1 || true; \
  dpkg -r gemmora-pgsql gemmora >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
socket=$(cat "$server/cluster")
database="host=$socket user=gemmora_test dbname=postgres"
printf 'Category,Item Code,Item Name,Material,Quantity,Weight Range,Karat\nRings,7,Ring,Gold,2,4,22\n' \
  >"$scratch/items.csv"
on_database() { (cd "$shop" && /usr/bin/gemmora --database "$database" "$@"); }
on_database init || fail "init through the module"
printf 'secret9\n' | on_database --set-password >/dev/null || fail "--set-password through the module"
on_database import "$scratch/items.csv" || fail "import through the module"
exported=$(on_database export) || fail "export through the module"
[[ "$exported" == *"Rings,7,Ring,Gold,2,4,22"* ]] || fail "the export does not hold the item: $exported"
on_database check || fail "check through the module"
on_database tags -o "$scratch/tags.pdf" >/dev/null || fail "tags through the module"
printf '7\n7\n' | on_database tally >/dev/null || fail "tally through the module"
dpkg -r gemmora-pgsql >/dev/null || fail "dpkg -r gemmora-pgsql"
[[ ! -e "$module_path" ]] || fail "the module stayed"
status=0
message=$(cd "$shop" && /usr/bin/gemmora --database "$database" export 2>&1 >/dev/null) || status=$?
[[ $status -eq 2 && "$message" == *"install the package gemmora-pgsql"* ]] ||
  fail "without the module, --database said ($status): $message"
dpkg -r gemmora >/dev/null || fail "dpkg -r gemmora"

if ((failures)); then
  echo "package: $failures problem(s)" >&2
  exit 1
fi
echo "package: $(basename "$deb") is sound"
