#!/usr/bin/env bash
# The source tarball as a user gets it: unpacked into an empty folder, it is
# one folder scrivelle-VERSION holding the README, and it builds with the
# README's command (tools/dev.sh build native); the program it builds gives
# the file name's version.
#
#   tests/release/tarball_test.sh DIST WORK
set -euo pipefail
dist=${1:?the folder of the packages}
work=${2:?a folder for the test files}
tarball=$(ls "$dist"/scrivelle-*.tar.gz)
version=$(basename "$tarball" | sed 's/^scrivelle-\(.*\)\.tar\.gz$/\1/')
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

tar -xzf "$tarball" -C "$work"
top=$(ls -A "$work")
[ "$top" = "scrivelle-$version" ] || fail "the tarball unpacks into \"$top\", not scrivelle-$version"
source=$work/scrivelle-$version
for file in README.md LICENSE NOTICES.md CHANGELOG.md tools/dev.sh CMakeLists.txt; do
    [ -f "$source/$file" ] || fail "the tarball holds no $file"
done
# The README's Install section names this version's packages.
for package in "scrivelle_${version}_amd64.deb" "scrivelle-${version}-win32.zip"; do
    grep -qF "$package" "$source/README.md" || fail "README.md does not name $package"
done
for folder in build dist .git; do
    [ ! -e "$source/$folder" ] || fail "the tarball holds $folder/"
done

if (cd "$source" && bash tools/dev.sh build native) >"$work/build.log" 2>&1; then
    said=$("$source/build/native/bin/scrivelle" --version | head -n 1) || true
    [[ $said == "scrivelle $version "* ]] || fail "the built scrivelle --version says \"$said\", the file name $version"
else
    fail "tools/dev.sh build native in the unpacked tarball: $(tail -n 30 "$work/build.log")"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures; files in $work" >&2; exit 1; }
echo "the source tarball: every check passed"
