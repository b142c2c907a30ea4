#!/usr/bin/env bash
# Makes the release's packages from a native-release and a win32 build:
#
#   scrivelle_VERSION_amd64.deb    CPack, from the native-release build's install rules
#   scrivelle-VERSION-win32.zip    the module and the command line for Windows
#   scrivelle-VERSION.tar.gz       the source of the commit checked out (git archive)
#
#   tools/dist.sh [OUT]    (default dist/; tools/dev.sh dist builds first)
#
# NATIVE_BUILD and WIN32_BUILD name the build folders (default
# build/native-release and build/win32).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/dist}
native=${NATIVE_BUILD:-$root/build/native-release}
win32=${WIN32_BUILD:-$root/build/win32}

fail() { echo "dist: $*" >&2; exit 1; }
for build in "$native" "$win32"; do
    [ -f "$build/scrivelle-version.txt" ] || fail "no build in $build"
done
version=$(cat "$native/scrivelle-version.txt")
[ "$(cat "$win32/scrivelle-version.txt")" = "$version" ] ||
    fail "the builds are of different versions: $version and $(cat "$win32/scrivelle-version.txt")"
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The release date, which every file in the zip carries, from the native
# build's version header.
date=$(sed -n 's/^#define SCRIVELLE_RELEASE_DATE "\(.*\)"$/\1/p' "$native/version/scrivelle_version.h")

deb() {
    (cd "$native" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) ||
        { cat "$work/cpack.log" >&2; fail "cpack failed"; }
    mv "$native/packages/scrivelle_${version}_amd64.deb" "$out/"
}

zip_() {
    local name=scrivelle-$version-win32 bin=$win32/bin
    local stage=$work/zip
    mkdir -p "$stage/standalone"
    cp "$bin/scrivelle.dll" "$bin/scrivelle.exe" "$stage/"
    cp "$bin/KVXFRM40.dll" "$stage/standalone/"
    # Without their symbol tables, which no one on Windows reads: the
    # program is then half as large.
    i686-w64-mingw32-strip "$stage/scrivelle.dll" "$stage/scrivelle.exe" "$stage/standalone/KVXFRM40.dll"
    cp "$stage/scrivelle.dll" "$stage/scrivelle.exe" "$stage/standalone/"
    # Text files with Windows line ends, for Notepad.
    sed "s/@VERSION@/$version/; s/\$/\r/" "$root/packaging/windows/README.txt" >"$stage/README.txt"
    sed 's/$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
    sed 's/$/\r/' "$root/NOTICES.md" >"$stage/NOTICES.txt"
    # The same files give the same zip: one date, a fixed order, no extra
    # attributes.
    find "$stage" -exec touch -d "$date 12:00 UTC" {} +
    rm -f "$out/$name.zip"
    (cd "$stage" && find . -type f | LC_ALL=C sort | zip -q -X -9 "$out/$name.zip" -@)
}

tarball() {
    local name=scrivelle-$version
    if ! git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
        echo "dist: $root is no git checkout: no source tarball" >&2
        return 0
    fi
    # The tarball is the commit, not the working tree: its version must be
    # the builds'.
    git -C "$root" show HEAD:CMakeLists.txt | grep -q "^project(Scrivelle VERSION $version " ||
        fail "the commit checked out is not of version $version: commit the version first"
    git -C "$root" archive --format=tar.gz --prefix="$name/" -o "$out/$name.tar.gz" HEAD
}

deb &
deb_job=$!
zip_
tarball
wait "$deb_job"
ls -l "$out/scrivelle_${version}_amd64.deb" "$out/scrivelle-$version-win32.zip" \
    "$out/scrivelle-$version.tar.gz" 2>/dev/null | awk '{ print $5, $NF }'
