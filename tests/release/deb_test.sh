#!/usr/bin/env bash
# The Debian package as a user gets it: lintian, its control fields and
# files, apt's view of its dependencies; unpacked into a throwaway folder,
# its program renders the sample and gives the version of the file name, and
# GIMP, finding plug-ins only in the unpacked folder (and its own PNG codec),
# runs plug-in-scrivelle and paints what `scrivelle render` paints; installed
# into an empty dpkg root and removed again, it leaves none of its files.
#
#   tests/release/deb_test.sh DIST WORK
set -euo pipefail
dist=${1:?the folder of the packages}
work=${2:?a folder for the test files}
deb=$(ls "$dist"/scrivelle_*_amd64.deb)
version=$(basename "$deb" | sed 's/^scrivelle_\(.*\)_amd64\.deb$/\1/')
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# --- lintian: no errors or warnings, save those overridden with a reason ---
lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 || fail "lintian: $(cat "$work/lintian.txt")"

# --- control fields -----------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
fields=(
    'Package|^scrivelle$'
    'Architecture|^amd64$'
    'Section|^graphics$'
    'Priority|^optional$'
    'Maintainer|^[^<]+ <[^@>]+@[^>]+>$'
    'Description|^pen-stroke picture effect'
    'Depends|(^|, )libc6 \(>='
    'Depends|(^|, )libspng0 \(>='
    'Depends|(^|, )libgimp2\.0 \(>='
    'Enhances|^gimp$'
)
for entry in "${fields[@]}"; do
    name=${entry%%|*} expected=${entry#*|}
    got=$(field "$name")
    [[ $got =~ $expected ]] || fail "control field $name is \"$got\", not matching $expected"
done
[ "$(field Version)" = "$version" ] || fail "control field Version is \"$(field Version)\", the file name's $version"
field Description | grep -q '^ .*GIMP' || fail "the description does not say what the package holds"

# --- files: exactly these, with these modes ---------------------------------
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $6 }' | sort >"$work/files.txt"
sort >"$work/expected.txt" <<'FILES'
-rwxr-xr-x ./usr/bin/scrivelle
-rwxr-xr-x ./usr/lib/gimp/2.0/plug-ins/scrivelle/scrivelle
-rw-r--r-- ./usr/share/doc/scrivelle/CHANGELOG.md
-rw-r--r-- ./usr/share/doc/scrivelle/LICENSE
-rw-r--r-- ./usr/share/doc/scrivelle/NOTICES.md
-rw-r--r-- ./usr/share/doc/scrivelle/README.md
-rw-r--r-- ./usr/share/doc/scrivelle/changelog.gz
-rw-r--r-- ./usr/share/doc/scrivelle/copyright
-rw-r--r-- ./usr/share/lintian/overrides/scrivelle
-rw-r--r-- ./usr/share/man/man1/scrivelle.1.gz
FILES
diff -u "$work/expected.txt" "$work/files.txt" >"$work/files.diff" || fail "the package's files:
$(cat "$work/files.diff")"

# --- apt resolves the dependencies ---------------------------------------------
apt-get install --simulate "$deb" >"$work/apt.txt" 2>&1 || fail "apt-get install --simulate: $(tail -n 20 "$work/apt.txt")"
grep -q "^Inst scrivelle (" "$work/apt.txt" || grep -q "scrivelle is already the newest version" "$work/apt.txt" ||
    fail "apt-get install --simulate would not install scrivelle: $(tail -n 20 "$work/apt.txt")"

# --- the unpacked program -----------------------------------------------------
root=$work/unpacked
dpkg-deb -x "$deb" "$root"
scrivelle=$root/usr/bin/scrivelle
said=$("$scrivelle" --version) || fail "scrivelle --version failed"
[[ $said == "scrivelle $version "* ]] || fail "scrivelle --version says \"$said\", the file name $version"
"$scrivelle" sample "$work/sample.png" >/dev/null
"$scrivelle" render "$work/sample.png" "$work/render.png" --parms "3 9 60 7" --colors 000080,fff8dc --quiet \
    >"$work/render.txt" 2>&1 || fail "scrivelle render: $(cat "$work/render.txt")"
[ -s "$work/render.png" ] || fail "scrivelle render wrote no picture"
# The manual page reads as one, and has a section for every command the
# program lists and an entry for every option of render's help.
zcat "$root/usr/share/man/man1/scrivelle.1.gz" >"$work/scrivelle.1"
MANWIDTH=80 man --warnings -l "$work/scrivelle.1" >"$work/man.txt" 2>"$work/man.err" ||
    fail "man cannot show the manual page: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man's warnings on the manual page: $(cat "$work/man.err")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS 'EXIT STATUS' EXAMPLES; do
    grep -qx "$section" "$work/man.txt" || fail "the manual page has no section $section"
done
for command in $("$scrivelle" --help | awk '/^Subcommands:/ { on = 1; next } on && /^$/ { exit } on && /^  [^ ]/ { print $1 }'); do
    grep -qx "   $command" "$work/man.txt" || fail "the manual page has no section for the command $command"
done
for option in $("$scrivelle" render --help | grep -o -- '--[a-z-]*' | sort -u); do
    grep -q -- "$option" "$work/man.txt" || fail "the manual page does not name render's $option"
done

# --- GIMP with the unpacked plug-in -------------------------------------------
# A fresh profile whose plug-in path is the unpacked folder and a folder
# holding only GIMP's own PNG codec and script-fu, the batch interpreter:
# plug-in-scrivelle can come from nowhere else.
gimp_console=$(command -v gimp-console-2.10 || true)
if [ -z "$gimp_console" ]; then
    fail "no gimp-console-2.10 to run the plug-in"
else
    profile=$work/gimp-profile
    codecs=$work/gimp-codecs
    mkdir -p "$profile" "$codecs"
    system_plugins=$(pkg-config --variable=gimplibdir gimp-2.0 2>/dev/null || echo /usr/lib/gimp/2.0)/plug-ins
    ln -s "$system_plugins/file-png" "$system_plugins/script-fu" "$codecs/"
    printf '(plug-in-path "%s:%s")\n' "$root/usr/lib/gimp/2.0/plug-ins" "$codecs" >"$profile/gimprc"
    in=$work/sample.png out=$work/gimp.png
    script="(let* ((img (car (file-png-load RUN-NONINTERACTIVE \"$in\" \"$in\")))
                   (drw (car (gimp-image-get-active-drawable img))))
              (gimp-context-set-foreground '(0 0 128)) (gimp-context-set-background '(255 248 220))
              (plug-in-scrivelle RUN-NONINTERACTIVE img drw 3 9 60 7)
              (file-png-save2 RUN-NONINTERACTIVE img drw \"$out\" \"$out\" 0 9 0 0 0 0 0 0 0))"
    GIMP2_DIRECTORY=$profile timeout -k 5 120 "$gimp_console" -i -d -f -b "$script" -b '(gimp-quit 0)' \
        >"$work/gimp.log" 2>&1 || fail "GIMP: $(tail -n 20 "$work/gimp.log")"
    if [ -s "$out" ]; then
        # The same pixels, whatever each PNG writer made of them.
        convert "$work/render.png" -depth 8 rgb:"$work/render.rgb"
        convert "$out" -depth 8 rgb:"$work/gimp.rgb"
        cmp -s "$work/render.rgb" "$work/gimp.rgb" || fail "GIMP's plug-in and scrivelle render paint different pixels"
        cmp -s "$work/render.rgb" <(convert "$in" -depth 8 rgb:-) && fail "the render left the sample as it was"
    else
        fail "GIMP wrote no picture: $(tail -n 20 "$work/gimp.log")"
    fi
    # The registration's date field carries the version.
    grep -A12 '(proc-def "plug-in-scrivelle"' "$profile/pluginrc" | grep -q "version $version\"" ||
        fail "GIMP's record of plug-in-scrivelle does not name version $version"
fi

# --- installed into an empty dpkg root, then removed ----------------------------
target=$work/dpkg-root
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates" "$target/var/lib/dpkg/triggers"
touch "$target/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$target" --log=/dev/null --force-depends --force-not-root --force-script-chrootless "$@"; }
if dpkg_root -i "$deb" >"$work/dpkg.txt" 2>&1; then
    [ -x "$target/usr/bin/scrivelle" ] || fail "dpkg -i put no usr/bin/scrivelle"
    dpkg_root --purge scrivelle >>"$work/dpkg.txt" 2>&1 || fail "dpkg --purge: $(cat "$work/dpkg.txt")"
    left=$(cd "$target" && find . -path ./var/lib/dpkg -prune -o -type f -print -o -type l -print)
    [ -z "$left" ] || fail "removing the package left: $left"
else
    fail "dpkg -i into an empty root: $(cat "$work/dpkg.txt")"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures; files in $work" >&2; exit 1; }
echo "the .deb: every check passed"
