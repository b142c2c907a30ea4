#!/usr/bin/env bash
# Makes the release's packages from a native-release and a win32 build:
#
#   scrivelle_VERSION_amd64.deb    CPack, from the native-release build's install rules
#   scrivelle-VERSION-win32.zip    the module and the command line for Windows
#   scrivelle-VERSION.tar.gz       the source of the commit checked out (git archive)
#
#   tools/dist.sh [OUT [deb|zip|tarball...]]
#
# OUT defaults to dist/; without parts, all three are made. tools/dev.sh
# dist builds first.
#
# NATIVE_BUILD and WIN32_BUILD name the build folders (default
# build/native-release and build/win32).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/dist}
[ $# -gt 0 ] && shift
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(deb zip tarball)
native=${NATIVE_BUILD:-$root/build/native-release}
win32=${WIN32_BUILD:-$root/build/win32}

fail() { echo "dist: $*" >&2; exit 1; }
wanted() { [[ " ${parts[*]} " == *" $1 "* ]]; }
# The version is the builds' and, for the tarball, the commit's.
version=
for build in $(wanted deb && echo "$native") $(wanted zip && echo "$win32"); do
    [ -f "$build/scrivelle-version.txt" ] || fail "no build in $build"
    built=$(cat "$build/scrivelle-version.txt")
    [ -z "$version" ] || [ "$built" = "$version" ] || fail "the builds are of versions $version and $built"
    version=$built
done
if wanted tarball && git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    committed=$(git -C "$root" show HEAD:CMakeLists.txt | sed -n 's/^project(Scrivelle VERSION \([0-9.]*\) .*/\1/p')
    [ -z "$version" ] || [ "$committed" = "$version" ] ||
        fail "the builds are of version $version, the commit checked out of $committed: commit the version first"
    version=$committed
fi
[ -n "$version" ] || fail "no version: neither a build nor a commit to take it from"
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The release date, which every file in the zip carries, from the win32
# build's version header.
date=$(sed -n 's/^#define SCRIVELLE_RELEASE_DATE "\(.*\)"$/\1/p' "$win32/version/scrivelle_version.h" 2>/dev/null || true)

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
    # The tarball is the commit checked out, not the working tree.
    git -C "$root" archive --format=tar.gz --prefix="$name/" -o "$out/$name.tar.gz" HEAD
}

deb_job=
if wanted deb; then
    deb &
    deb_job=$!
fi
wanted zip && zip_
wanted tarball && tarball
[ -z "$deb_job" ] || wait "$deb_job"
ls -l "$out"/scrivelle[-_]"$version"[-_.]* 2>/dev/null | awk '{ print $5, $NF }'
