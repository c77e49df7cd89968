#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#   scripts/test.sh            unit and end-to-end tests
#   scripts/test.sh --tsan     the same under ThreadSanitizer (build-tsan/)
#   scripts/test.sh --asan     the same under AddressSanitizer + UBSan (build-asan/)
#   scripts/test.sh --fuzz     builds the fuzz targets with clang and runs each briefly
#                              (TIX_FUZZ_SECONDS each, default 60)
#   scripts/test.sh --arm64    cross-builds for 64-bit Arm Linux (build-arm64/) and runs
#                              the tests through the qemu user-mode emulator
#   --unit                     with --arm64: the unit tests only
#   JOBS=N                     build and test jobs (default: nproc)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

MODE=default
LABELS=(-LE long)
for arg in "$@"; do
    case "$arg" in
        --arm64) MODE=arm64 ;;
        --unit) LABELS=(-L unit) ;;
        --tsan) MODE=tsan ;;
        --asan) MODE=asan ;;
        --fuzz) MODE=fuzz ;;
        -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
        *) echo "unknown option: $arg" >&2; exit 2 ;;
    esac
done

PACKAGES=(cmake ninja-build g++ pkg-config ccache rapidjson-dev libeigen3-dev libselinux1-dev zlib1g-dev
          libyaml-cpp-dev libgtest-dev libgmock-dev libbenchmark-dev iproute2 procps util-linux
          libavcodec-dev libswscale-dev libavutil-dev strace linux-perf valgrind clang-format)
if [ "$MODE" = fuzz ]; then
    PACKAGES+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}" || {
        $SUDO apt-get update
        $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
    }
fi

if [ "$MODE" = arm64 ]; then
    # shellcheck source=scripts/arm64-env.sh
    . "$ROOT/scripts/arm64-env.sh"
    tix_arm64_prepare "$ROOT"
fi

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
JOBS="${JOBS:-$(nproc)}"

CMAKE_ARGS=(-G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
case "$MODE" in
    default) BUILD=build; CMAKE_ARGS+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    tsan) BUILD=build-tsan; CMAKE_ARGS+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIX_TSAN=ON) ;;
    asan) BUILD=build-asan; CMAKE_ARGS+=(-DCMAKE_BUILD_TYPE=Debug -DTIX_ASAN=ON) ;;
    arm64) BUILD=build-arm64; CMAKE_ARGS+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIX_FORMAT_CHECK=OFF
                                           "${TIX_ARM64_CMAKE_ARGS[@]}") ;;
    fuzz) BUILD=build-fuzz; CMAKE_ARGS+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIX_FUZZ=ON
                                         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
esac

echo "== configure ($MODE)"
cmake -S "$ROOT" -B "$ROOT/$BUILD" "${CMAKE_ARGS[@]}"
echo "== build"
if [ "$MODE" = fuzz ]; then
    # The fuzz targets (fuzz_*) and what they need, nothing else.
    mapfile -t FUZZ_TARGETS < <(ninja -C "$ROOT/$BUILD" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): phony$/\1/p')
    if [ "${#FUZZ_TARGETS[@]}" -eq 0 ]; then
        echo "no fuzz target in $BUILD" >&2
        exit 1
    fi
    cmake --build "$ROOT/$BUILD" -j "$JOBS" --target "${FUZZ_TARGETS[@]}"
else
    cmake --build "$ROOT/$BUILD" -j "$JOBS"
fi

if [ "$MODE" = fuzz ]; then
    echo "== fuzz"
    status=0
    for name in "${FUZZ_TARGETS[@]}"; do
        f="$ROOT/$BUILD/bin/$name"
        [ -x "$f" ] || { echo "-- $name: not built" >&2; status=1; continue; }
        echo "-- $name"
        # Committed seeds (corpus/<target>/ beside the target's source) are
        # copied, so that what the fuzzer adds stays out of the tree.
        corpus=()
        seeds="$(find "$ROOT" -path "$ROOT/build*" -prune -o -type d -path "*/corpus/$name" -print -quit)"
        if [ -n "$seeds" ]; then
            work="$(mktemp -d)"
            cp "$seeds"/* "$work"/
            corpus=("$work")
        fi
        "$f" -max_total_time="${TIX_FUZZ_SECONDS:-60}" -rss_limit_mb=2048 "${corpus[@]}" || status=1
    done
    exit $status
fi

echo "== test"
cd "$ROOT/$BUILD"
# Sanitizer reports of every process, the tests' children too, go to files:
# a report in a process whose test passed still fails the run.
REPORTS=""
if [ "$MODE" = tsan ] || [ "$MODE" = asan ]; then
    REPORTS="$ROOT/$BUILD/sanitizer-reports"
    rm -rf "$REPORTS"
    mkdir -p "$REPORTS"
    # Quoted: the sanitizers split their options at blanks, and the clone's path may hold one.
    export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}log_path='$REPORTS/tsan':suppressions='$ROOT/scripts/tsan.supp'"
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path='$REPORTS/asan'"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}log_path='$REPORTS/ubsan':print_stacktrace=1"
fi
# Label "long" (perf bench sched pipe, about 24 s; the optimizer against loadforge, about 3.5 min)
# is run by hand: ctest -L long
status=0
ctest --output-on-failure -j "$JOBS" --timeout 600 "${LABELS[@]}" || status=$?
if [ -n "$REPORTS" ] && [ -n "$(find "$REPORTS" -type f -size +0 -print -quit)" ]; then
    echo "== sanitizer reports (in $REPORTS)"
    for f in "$REPORTS"/*; do
        [ -s "$f" ] || continue
        echo "-- $f"
        cat "$f"
    done
    status=1
elif [ -n "$REPORTS" ]; then
    echo "== sanitizer reports: none"
fi
exit $status
