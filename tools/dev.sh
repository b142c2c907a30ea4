#!/usr/bin/env bash
# The project's driver: installs what the builds need, builds, tests, renders.
# `tools/dev.sh help` lists the commands; each is a function command_NAME
# below.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}

# What the native build needs, and what the win32 build and its tests add.
# Picture files natively: libspng, ISA-L (inflate and CRC of our own PNG
# reader), zlib, libjpeg-turbo, libwebp, libtiff, giflib; valgrind checks the
# decoders; clang builds the fuzz targets; libpng and libdeflate are measured
# beside them by tools/bench/png_decode_bench;
# llvm (llvm-undname, llvm-cxxfilt, llvm-readobj) reads C++ export names. lld
# links the test frame library built for the Microsoft ABI; libz-mingw-w64-dev
# is the win32 build's zlib (our PNG reader's inflate and CRC); libgimp2.0-dev
# builds the GIMP plug-in (only where it is installed) and gimp runs its
# tests: they come with the tests' packages and gimp-install's, not the demo's.
# openbox is the window manager the host window's tests run it under.
native_packages=(cmake make g++ googletest libbenchmark-dev libstb-dev libcli11-dev
    pkg-config libspng-dev zlib1g-dev libjpeg62-turbo-dev libwebp-dev libtiff-dev libgif-dev valgrind
    clang libclang-rt-dev libpng-dev libisal-dev libdeflate-dev llvm)
win32_packages=(g++-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386 xvfb xauth xdotool imagemagick lld openbox)
gimp_packages=(libgimp2.0-dev gimp)

usage() {
    cat <<'EOF'
tools/dev.sh COMMAND [ARGS...]

  demo [OUT.png]           the sample picture in the four directions
  run ARGS...              the command-line renderer (scrivelle ARGS)
  test                     every build, every test, bounded fuzz runs
  bench [ARGS...]          the renderer's benchmarks (native, optimised)
  gimp-install             the GIMP 2.10 plug-in, into the user's GIMP profile
  build PRESET             one build: native (tests under ASan and UBSan),
                           native-release (optimised: the command line and
                           the benchmarks; also called release), fuzz
                           (libFuzzer targets, clang) or win32 (scrivelle.dll,
                           tests under Wine)
  setup [native|gimp|all]  Debian packages only (default all)
  help                     this text

Builds go to build/<preset>; JOBS sets the parallelism (default: all cores),
FUZZ_SECONDS each fuzz target's run in test (default 25).
EOF
}

log() { printf '== %s (at %d s)\n' "$*" "$SECONDS" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

setup() {
    local wanted=("${native_packages[@]}")
    case ${1:-all} in
    all) wanted+=("${win32_packages[@]}" "${gimp_packages[@]}") ;;
    gimp) wanted+=("${gimp_packages[@]}") ;;
    esac
    local missing=()
    for package in "${wanted[@]}"; do
        installed "$package" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing ${missing[*]}"
    if [[ " ${missing[*]} " == *":i386 "* ]] &&
        ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
    fi
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

# build PRESET [-OPTION...] [TARGET...]: options go to the configure step;
# without targets the whole build is made.
build() {
    local preset=$1
    shift
    local configure=() targets=()
    for arg in "$@"; do
        case $arg in
        -*) configure+=("$arg") ;;
        *) targets+=(--target "$arg") ;;
        esac
    done
    case $preset in
    native | native-release | fuzz | win32) ;;
    release) preset=native-release ;;
    *) echo "unknown build: $preset (native, native-release, fuzz or win32)" >&2; exit 2 ;;
    esac
    log "building $preset"
    cmake --preset "$preset" "${configure[@]}" >/dev/null
    cmake --build "build/$preset" -j "$jobs" "${targets[@]}"
}

# Starts Xvfb on a free display and exports DISPLAY, so that Wine's programs
# get a desktop. The display must outlive the wineserver: stop_display ends
# the wineserver of WINEPREFIX first.
start_display() {
    local display=99
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
        display=$((display + 1))
    done
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$display" ] && break
        sleep 0.1
    done
    export DISPLAY=":$display"
}

stop_display() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
}

# The command line alone: demo and run need no test program.
scrivelle() {
    setup native
    build release --log-level=WARNING scrivelle_tool
    "build/native-release/bin/scrivelle" "$@"
}

# --- the commands -------------------------------------------------------------

command_setup() { setup "${1:-all}"; }

command_build() {
    setup all
    build "${1:?native, native-release, fuzz or win32}"
}

# Both builds, every test and the fuzz targets' bounded runs.
command_test() {
    setup all
    build win32
    # The native tests compare the win32 programs' pictures with their own.
    build native -DSCRIVELLE_WIN32_BIN_DIR="$root/build/win32/bin"
    build release
    # libFuzzer targets, built with clang; FUZZ_SECONDS bounds each run.
    build fuzz -DSCRIVELLE_FUZZ_SECONDS="${FUZZ_SECONDS:-25}"
    # Every program run under Wine, the native build's comparisons included,
    # shares the win32 build's Wine prefix and one X display.
    export WINEPREFIX=$root/build/win32/wineprefix
    wineserver -k 2>/dev/null || true
    start_display
    trap stop_display EXIT
    # The prefix made and settled before any program, then one wineserver
    # for the whole run: each program connects to it instead of starting
    # its own and booting Wine's services again. One program first, alone,
    # boots them, so that programs started together find them up.
    tools/wine-run.sh --settle
    wineserver -p </dev/null >/dev/null 2>&1
    tools/wine-run.sh build/win32/bin/dll_tests.exe --gtest_filter=-* </dev/null >/dev/null 2>&1 || true
    local status=0 side valgrind_run fuzz_run
    log "native tests"
    ctest --test-dir build/native -j "$jobs" --output-on-failure || status=1
    # The valgrind run and the fuzz targets go side by side with the win32
    # tests, which mostly wait on Wine; their output follows the win32 tests'.
    side=$(mktemp -d)
    (
        log "picture decoders under valgrind, the program under limits (optimised build)"
        ctest --test-dir build/native-release -R "valgrind|cli_limits" --output-on-failure
    ) >"$side/valgrind.log" 2>&1 &
    valgrind_run=$!
    (
        log "fuzz targets (${FUZZ_SECONDS:-25} s each, side by side)"
        ctest --test-dir build/fuzz -j "$jobs" --output-on-failure
    ) >"$side/fuzz.log" 2>&1 &
    fuzz_run=$!
    log "win32 tests (Wine)"
    # Wine 8 now and then dies of a signal inside its own ntdll while a test
    # program exits, after every case has passed; such a test is run again,
    # up to twice. A test that fails on its own merits fails every time.
    ctest --test-dir build/win32 -j "$jobs" --output-on-failure --repeat until-pass:3 || status=1
    wait "$valgrind_run" || status=1
    cat "$side/valgrind.log" >&2
    wait "$fuzz_run" || status=1
    cat "$side/fuzz.log" >&2
    rm -rf "$side"
    return $status
}

command_demo() {
    local out=${1:-out/scrivelle-demo.png}
    mkdir -p "$(dirname "$out")"
    scrivelle demo "$out"
    log "wrote $out"
}

command_run() { scrivelle "$@"; }

command_bench() {
    setup native
    build release
    "build/native-release/bin/render_bench" "$@"
}

command_gimp_install() {
    setup gimp
    build release
    tools/gimp-install.sh build/native-release/bin/scrivelle-gimp
}

command=${1:-}
[ $# -gt 0 ] && shift
case $command in
setup | build | test | demo | run | bench | gimp-install) "command_${command//-/_}" "$@" ;;
"" | help | -h | --help) usage ;;
*)
    echo "unknown command: $command" >&2
    usage >&2
    exit 2
    ;;
esac
