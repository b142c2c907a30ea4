#!/usr/bin/env bash
# The program under the limits of a container or a careful user: with too
# little address space (ulimit -v) and too few tasks (prlimit --nproc), a run
# fails with a clear message, exit 1 and nothing written, never an abort;
# a batch that cannot start all its jobs' threads renders every picture
# with fewer jobs; and check-host refuses a file too large for a frame
# library for its size, whatever memory is left.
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
