#!/usr/bin/env bash
# Batches that wait end when told to: a job whose input is a FIFO that no one
# writes waits holding no memory, so the other jobs render the other
# pictures meanwhile, and SIGTERM or Ctrl-C (SIGINT) ends the program
# promptly, whatever its jobs wait on. Every wait here has a time bound: a
# program that hangs fails the test and is killed.
#
#   stop_test.sh SCRIVELLE WORK_FOLDER
set -u
scrivelle=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# caught PID SIGNAL: waits (at most 10 s) until the process catches SIGNAL,
# so that a signal sent then reaches the run rather than the start.
caught() {
    local pid=$1 number
    number=$(kill -l "$2")
    for _ in $(seq 1000); do
        local mask
        mask=$(awk '$1 == "SigCgt:" { print $2 }' "/proc/$pid/status" 2>/dev/null) || return 1
        [ -n "$mask" ] && (((0x$mask >> (number - 1)) & 1)) && return 0
        sleep 0.01
    done
    return 1
}

# ends PID SECONDS: whether the process ends within SECONDS; a process that
# does not is killed.
ends() {
    local pid=$1
    for _ in $(seq $(($2 * 20))); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null
    return 1
}

"$scrivelle" sample a.png --size 400x300 >/dev/null || exit 1
for name in b c d; do cp a.png "$name.png"; done
"$scrivelle" render a.png want.png --seed 5 --quiet >/dev/null || exit 1

for signal in TERM INT; do
    rm -rf out fifo
    mkdir out
    mkfifo fifo
    # Room for one picture at a time; whichever job takes the FIFO waits on
    # it for ever, and must not keep the memory the others need.
    "$scrivelle" render a.png b.png fifo c.png d.png --output-dir out --jobs 2 --max-memory 800K --seed 5 \
        --quiet >stdout.txt 2>stderr.txt &
    pid=$!
    caught "$pid" "$signal" || fail "SIG$signal: the batch never caught it"
    for _ in $(seq 400); do
        [ "$(ls out | wc -l)" -ge 4 ] && break
        sleep 0.05
    done
    for name in a b c d; do
        cmp -s "out/$name.png" want.png || fail "SIG$signal: $name.png was not rendered while a job waited on its input"
    done
    kill -s "$signal" "$pid"
    if ends "$pid" 10; then
        wait "$pid"
        code=$?
        want=$((128 + $(kill -l "$signal")))
        [ "$code" -eq "$want" ] || fail "SIG$signal: the batch exited $code, not $want: $(cat stderr.txt)"
        grep -q "interrupted by" stderr.txt || fail "SIG$signal: no 'interrupted by' in: $(cat stderr.txt)"
    else
        fail "SIG$signal: the batch did not end within 10 s of the signal"
    fi
    [ -e out/fifo.png ] && fail "SIG$signal: the FIFO's picture was written"
done

# A single render waiting on its input ends as promptly.
rm -f fifo o.png
mkfifo fifo
"$scrivelle" render fifo o.png --quiet >stdout.txt 2>stderr.txt &
pid=$!
caught "$pid" TERM || fail "render: it never caught SIGTERM"
sleep 0.2
kill -s TERM "$pid"
if ends "$pid" 10; then
    wait "$pid"
    code=$?
    [ "$code" -eq 143 ] || fail "render: exited $code, not 143: $(cat stderr.txt)"
else
    fail "render: did not end within 10 s of SIGTERM"
fi
[ -e o.png ] && fail "render: an output was written"
exit $((failures > 0))
