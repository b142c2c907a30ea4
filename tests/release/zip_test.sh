#!/usr/bin/env bash
# The Windows zip as a user gets it, under a fresh Wine prefix: unpacked
# into a fresh folder, its top level copied into an editor's folder of
# effect modules that holds the Microsoft-ABI test frame library, as its
# README says. The editor's KVXFRM40.dll stays as it was; check-host answers
# 0 from both places; register then unregister work and leave the registry
# as it was, the editor's own entries in it; --version and the DLL's and the
# exe's version resources give the file name's version; the stand-in copy
# renders without the editor; the README's commands are the project's.
#
#   tests/release/zip_test.sh DIST WORK WIN32_BIN
# WIN32_BIN: a win32 build's bin folder (msvc/KVXFRM40.dll, version_info.exe).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
dist=${1:?the folder of the packages}
work=${2:?a folder for the test files}
bin=${3:?the bin folder of a win32 build}
zip=$(ls "$dist"/scrivelle-*-win32.zip)
version=$(basename "$zip" | sed 's/^scrivelle-\(.*\)-win32\.zip$/\1/')
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

export WINEPREFIX=$work/prefix
# Wine's programs want a desktop: the caller's display, or one of our own.
if [ -z "${DISPLAY:-}" ]; then
    display=99
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
    export DISPLAY=:$display
fi
finish() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    [ -z "${xvfb:-}" ] || kill "$xvfb" 2>/dev/null || true
}
trap finish EXIT
"$root/tools/wine-run.sh" --settle
wine() { timeout -k 5 120 "$root/tools/wine-run.sh" "$@"; }

# --- the zip and the editor's folder ---------------------------------------------
downloads=$WINEPREFIX/drive_c/Downloads/scrivelle
editor=$WINEPREFIX/drive_c/Editor/Effects
mkdir -p "$downloads" "$editor"
unzip -q "$zip" -d "$downloads"
cp "$bin/msvc/KVXFRM40.dll" "$editor/"
# Everything at the zip's top level copied over, folders too: the stand-in
# frame library must not land beside the editor's.
cp -r "$downloads"/. "$editor/"
cmp -s "$bin/msvc/KVXFRM40.dll" "$editor/KVXFRM40.dll" || fail "copying the zip's top level replaced the editor's KVXFRM40.dll"
for file in scrivelle.dll scrivelle.exe README.txt LICENSE.txt NOTICES.txt standalone/KVXFRM40.dll \
    standalone/scrivelle.exe standalone/scrivelle.dll; do
    [ -f "$downloads/$file" ] || fail "the zip holds no $file"
done
[ ! -e "$downloads/KVXFRM40.dll" ] || fail "the zip's top level holds a KVXFRM40.dll"
grep -q $'\r$' "$downloads/README.txt" || fail "README.txt has no Windows line ends"
grep -q "Scrivelle $version for Windows" "$downloads/README.txt" || fail "README.txt does not name version $version"

# --- check-host, from the editor's folder and from the stand-in's --------------------
(cd "$editor" && wine scrivelle.exe check-host 'C:\Editor\Effects') >"$work/check-host.txt" 2>&1 ||
    fail "scrivelle.exe check-host in the editor's folder: $(cat "$work/check-host.txt")"
(cd "$downloads" && wine 'standalone\scrivelle.exe' check-host 'C:\Editor\Effects') >"$work/check-host2.txt" 2>&1 ||
    fail "standalone\\scrivelle.exe check-host: $(cat "$work/check-host2.txt")"

# --- register and unregister, beside the editor's own entries -------------------------
key='HKLM\Software\Tessravine\Orlavend\10.0\fx\3.0'
wine reg add "$key\\Effect\\20" /v Name /d Twirl /f >/dev/null 2>&1
wine reg add "$key\\Effects\\Distortion" /v 'Distortion>Twirl' /d 'C:\Editor\Effects\twirl.dll' /f >/dev/null 2>&1
registry() { wine reg query 'HKLM\Software\Tessravine' /s 2>&1 | tr -d '\r' | sed '/^$/d'; }
registry >"$work/registry-before.txt"
grep -q 'Distortion>Twirl' "$work/registry-before.txt" || fail "the editor's entries were not made: $(cat "$work/registry-before.txt")"
if (cd "$editor" && wine scrivelle.exe register scrivelle.dll) >"$work/register.txt" 2>&1; then
    registry >"$work/registry-registered.txt"
    grep -qi 'C:\\Editor\\Effects\\scrivelle.dll' "$work/registry-registered.txt" ||
        fail "register left no path of the module: $(cat "$work/registry-registered.txt")"
else
    fail "scrivelle.exe register: $(cat "$work/register.txt")"
fi
(cd "$editor" && wine scrivelle.exe unregister) >"$work/unregister.txt" 2>&1 ||
    fail "scrivelle.exe unregister: $(cat "$work/unregister.txt")"
registry >"$work/registry-after.txt"
diff -u "$work/registry-before.txt" "$work/registry-after.txt" >"$work/registry.diff" ||
    fail "register and unregister changed the registry: $(cat "$work/registry.diff")"

# --- versions ----------------------------------------------------------------------------
(cd "$editor" && wine scrivelle.exe --version) >"$work/version.txt" 2>&1 || fail "scrivelle.exe --version failed"
tr -d '\r' <"$work/version.txt" >"$work/version-lf.txt"
grep -qx "scrivelle $version (win32 build)" "$work/version-lf.txt" ||
    fail "scrivelle.exe --version does not give $version: $(cat "$work/version-lf.txt")"
grep -q "^module: scrivelle.dll $version, C:\\\\Editor\\\\Effects\\\\scrivelle.dll$" "$work/version-lf.txt" ||
    fail "scrivelle.exe --version does not give the module's $version: $(cat "$work/version-lf.txt")"
cp "$bin/version_info.exe" "$work/"
for file in scrivelle.dll scrivelle.exe; do
    wine "$work/version_info.exe" "$editor/$file" 2>&1 | tr -d '\r' >"$work/$file.version.txt" ||
        fail "$file has no version resource"
    for line in "FILEVERSION=$version.0" "PRODUCTVERSION=$version.0" "FileVersion=$version" \
        "ProductVersion=$version" "ProductName=Scrivelle" "OriginalFilename=$file" "TRANSLATION=0409 1200"; do
        grep -qxF "$line" "$work/$file.version.txt" || fail "$file's version resource lacks $line: $(cat "$work/$file.version.txt")"
    done
    grep -qx 'LegalCopyright=Copyright (c) .* the Scrivelle authors' "$work/$file.version.txt" ||
        fail "$file's version resource has no copyright: $(cat "$work/$file.version.txt")"
    grep -qx 'FileDescription=.\{10,\}' "$work/$file.version.txt" || fail "$file's version resource has no description"
done

# --- the stand-in copy renders by itself --------------------------------------------------
(cd "$downloads" && wine 'standalone\scrivelle.exe' demo 'C:\demo.png') >"$work/demo.txt" 2>&1 ||
    fail "standalone\\scrivelle.exe demo: $(cat "$work/demo.txt")"
[ -s "$WINEPREFIX/drive_c/demo.png" ] || fail "standalone\\scrivelle.exe demo wrote no picture"

# --- the README's commands are the project README's ------------------------------------------
tr -d '\r' <"$downloads/README.txt" | sed -n 's/^       \([a-z].*\)$/\1/p' | while IFS= read -r command; do
    grep -qF -- "$command" "$root/README.md" || echo "$command"
done >"$work/readme-commands.txt"
[ ! -s "$work/readme-commands.txt" ] || fail "README.txt's commands not in README.md: $(cat "$work/readme-commands.txt")"

[ "$failures" -eq 0 ] || { echo "$failures failures; files in $work" >&2; exit 1; }
echo "the Windows zip: every check passed"
