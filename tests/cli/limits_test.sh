#!/usr/bin/env bash
# The program under the limits of a container or a careful user: with too
# little address space (ulimit -v) and too few tasks (prlimit --nproc), a run
# fails with a clear message, exit 1 and nothing written, never an abort; a
# batch's memory budget keeps it inside the address space; a batch that
# cannot start all its jobs' threads renders every picture with fewer jobs;
# and check-host refuses a file too large for a frame library for its size,
# whatever memory is left.
#
#   limits_test.sh SCRIVELLE WORK_FOLDER
set -u
scrivelle=$1
work=$2
rm -rf "$work"
mkdir -p "$work/out"
chmod 777 "$work" "$work/out"
cd "$work" || exit 1
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
# expect CODE MESSAGE -- COMMAND...: the exit code, and MESSAGE in stderr.
expect() {
    local code=$1 message=$2
    shift 3
    "$@" >stdout.txt 2>stderr.txt
    local got=$?
    [ "$got" -eq "$code" ] || fail "$* exited $got, not $code: $(cat stderr.txt)"
    grep -qF -- "$message" stderr.txt || fail "$*: no '$message' in: $(cat stderr.txt)"
    if grep -q "terminate called" stderr.txt; then fail "$* aborted"; fi
}

"$scrivelle" sample big.png --size 6000x4000 >/dev/null || exit 1
"$scrivelle" sample small.png --size 1500x1000 >/dev/null || exit 1
for i in 1 2 3 4; do cp small.png "s$i.png"; done
chmod 666 ./*.png
"$scrivelle" render small.png want.png --seed 5 --quiet >/dev/null || exit 1

# Address space for the program but not for a 6000 x 4000 picture's frames.
as=$((80 << 20))
expect 1 "out of memory reading big.png" -- prlimit --as=$as "$scrivelle" render big.png o.png --seed 5 --quiet
[ -e o.png ] && fail "an output was written without memory"
expect 1 "1 of 2 pictures failed" -- prlimit --as=$as "$scrivelle" render big.png s1.png --output-dir out --seed 5 --quiet
[ -e out/big.png ] && fail "the picture without memory was written"
cmp -s out/s1.png want.png || fail "the picture that fits was not rendered as alone"
rm -f out/*
# check-host refuses a file past any frame library's size for its size,
# before it is read: not "out of memory" where the file would not fit.
truncate -s 257M huge.dll || exit 1
expect 2 "larger than any frame library" -- prlimit --as=$as "$scrivelle" check-host huge.dll
rm -f huge.dll

# Files of a few bytes that promise 10000 x 10000 pictures. A batch's budget
# counts all of a picture's memory, its decoder's too: eight jobs under a
# 200 MiB budget stay inside an address space that holds about two such
# pictures, and render each as alone (one at a time); under 100 MiB each
# picture is refused for its size, at once. A PNG whose data cannot hold its
# picture is refused before the picture is made. (Two malloc arenas: the
# address space is then what the program maps, not the heaps each thread
# would reserve.)
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
# tiff_bomb OUT: a deflated gray TIFF of 10000 x 10000 zeros, about 100 KB.
tiff_bomb() {
    local side=10000
    local n=$((side * side))
    # The zlib stream: its header, gzip's deflate data, the Adler-32 of n zeros.
    head -c $n /dev/zero | gzip -9 -n >zeros.gz
    local size
    size=$(stat -c %s zeros.gz)
    {
        printf '\x78\xda'
        tail -c +11 zeros.gz | head -c $((size - 18))
        local b=$((n % 65521))
        printf "\\x$(printf %02x $((b >> 8)))\\x$(printf %02x $((b & 255)))\\x00\\x01"
    } >zeros.z
    local length
    length=$(stat -c %s zeros.z)
    entry() { le16 "$1"; le16 "$2"; le32 1; if [ "$2" -eq 3 ]; then le16 "$3"; le16 0; else le32 "$3"; fi; }
    {
        printf 'II*\x00'
        le32 8
        le16 9
        entry 256 4 $side; entry 257 4 $side; entry 258 3 8; entry 259 3 8; entry 262 3 1
        entry 273 4 122; entry 277 3 1; entry 278 4 $side; entry 279 4 "$length"
        le32 0
        cat zeros.z
    } >"$1"
    rm -f zeros.gz zeros.z
}
tiff_bomb bomb1.tif
for i in 2 3 4 5 6 7 8; do cp bomb1.tif "bomb$i.tif"; done
# A header of 10000 x 10000 and two bytes of image data: 47 bytes.
printf '\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x27\x10\x00\x00\x27\x10\x08\x02\x00\x00\x00\x35\x2c\xf5\x70\x00\x00\x00\x02\x49\x44\x41\x54\x78\x9c\x62\xa4\x91\x2b' >bomb.png
chmod 666 ./bomb*
"$scrivelle" render bomb1.tif bomb-want.png --seed 5 --quiet >/dev/null || fail "a bomb alone was not rendered"
bombs=(bomb1.tif bomb2.tif bomb3.tif bomb4.tif bomb5.tif bomb6.tif bomb7.tif bomb8.tif)
expect 1 "1 of 9 pictures failed" -- env MALLOC_ARENA_MAX=2 prlimit --as=$((700 << 20)) "$scrivelle" render \
    "${bombs[@]}" bomb.png --output-dir out --jobs 8 --max-memory 200M --seed 5 --quiet
grep -qF "bomb.png is not a picture that can be read (the PNG file is truncated: its image data, at most 6 bytes, cannot hold" \
    stderr.txt || fail "the 47-byte PNG was not refused for its data: $(cat stderr.txt)"
grep -q "out of memory" stderr.txt && fail "a bomb ran out of memory: $(cat stderr.txt)"
for i in 1 2 3 4 5 6 7 8; do cmp -s "out/bomb$i.png" bomb-want.png || fail "bomb$i.tif is not as rendered alone"; done
rm -f out/*
# Alone, in less address space than its frames: truncated, not out of memory.
expect 1 "bomb.png is not a picture that can be read (the PNG file is truncated" -- prlimit --as=$((250 << 20)) \
    "$scrivelle" render bomb.png o.png --quiet
[ -e o.png ] && fail "the 47-byte PNG was written"
expect 1 "8 of 8 pictures failed" -- "$scrivelle" render "${bombs[@]}" --output-dir out --jobs 8 --max-memory 100M \
    --seed 5 --quiet
grep -qF "bomb1.tif (a 10000x10000 picture needs " stderr.txt || fail "no size in: $(cat stderr.txt)"
grep -qF "more than the memory budget of 100 MiB; --max-memory raises it" stderr.txt ||
    fail "no budget in: $(cat stderr.txt)"
[ -n "$(ls out)" ] && fail "a picture past the budget was written"
rm -f out/* bomb*

# The task limit holds for a user other than root (root is exempt).
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
elif [ "$(id -u)" -ne 0 ]; then
    echo "task limits: not root, skipped (the limit counts every process of the user)"
    exit $((failures > 0))
else
    echo "task limits: no setpriv, skipped"
    exit $((failures > 0))
fi
expect 1 "no thread could be started to read it" -- "${as_user[@]}" prlimit --nproc=1 "$scrivelle" render small.png o.png --seed 5 --quiet
[ -e o.png ] && fail "an output was written without a thread"
expect 1 "4 of 4 pictures failed" -- "${as_user[@]}" prlimit --nproc=1 "$scrivelle" render s1.png s2.png s3.png s4.png --output-dir out --jobs 4 --seed 5 --quiet
[ -n "$(ls out)" ] && fail "outputs were written without a thread"
# Room for a job and its reading thread, not for four jobs: fewer jobs.
for tasks in 2 3 4; do
    rm -f out/*
    "${as_user[@]}" prlimit --nproc=$tasks "$scrivelle" render s1.png s2.png s3.png s4.png --output-dir out --jobs 4 \
        --seed 5 --quiet >stdout.txt 2>stderr.txt || fail "a batch at $tasks tasks failed: $(cat stderr.txt)"
    for i in 1 2 3 4; do cmp -s "out/s$i.png" want.png || fail "s$i.png at $tasks tasks is not as rendered alone"; done
done
exit $((failures > 0))
