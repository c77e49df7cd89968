#!/usr/bin/env bash
# Shows the suite at work: builds wardend, the demo application and the tools
# (cmake + ninja in build/), starts wardend in a runtime directory of its own
# with the demo application's .msg files, starts tix_demo_app, and runs the
# real tools on it: tixnode list and info, tixservice list, tixmethod call of
# the demo method (its decoded reply), tixfield get, set and get again of the
# demo field and two seconds of its notifications, tixevent info and echo of the demo's DDS event, two seconds of it
# recorded with tixbag record, tixbag info of that bag and tixbag play of it. Then the
# application and the daemon are stopped with SIGTERM.
#
# Needs the packages that scripts/test.sh installs (run it once on a fresh machine).
#   scripts/demo.sh --arm64   the same with every program of the arm64 build
#                             (build-arm64/, run through the emulator); the bag is
#                             also read by the amd64 tixbag when build/ has one
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ARM64=0
for arg in "$@"; do
    case "$arg" in
        --arm64) ARM64=1 ;;
        *) echo "unknown option: $arg" >&2; exit 2 ;;
    esac
done
BUILD="$ROOT/build"
CROSS=()
if [ "$ARM64" = 1 ]; then
    BUILD="$ROOT/build-arm64"
    # shellcheck source=scripts/arm64-env.sh
    . "$ROOT/scripts/arm64-env.sh"
    tix_arm64_prepare "$ROOT"
    CROSS=(-DTIX_FORMAT_CHECK=OFF "${TIX_ARM64_CMAKE_ARGS[@]}")
fi
BIN="$BUILD/bin"

for tool in cmake ninja c++ pkg-config; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "[ERROR]: $tool is missing; run scripts/test.sh once, it installs the packages" >&2
        exit 1
    fi
done

WORK="$(mktemp -d /tmp/tix-demo-XXXXXX)"
DAEMON=""
APP=""
cleanup() {
    if [ -n "$APP" ]; then kill -TERM "$APP" 2>/dev/null || true; wait "$APP" 2>/dev/null || true; fi
    if [ -n "$DAEMON" ]; then kill -TERM "$DAEMON" 2>/dev/null || true; wait "$DAEMON" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

echo "== build"
# The same configuration as scripts/test.sh, so a tree it built is reused as it is.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
    LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if ! cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" "${CROSS[@]}" \
        >"$WORK/configure.log" 2>&1; then
    cat "$WORK/configure.log" >&2
    exit 1
fi
if ! cmake --build "$BUILD" -j "$(nproc)" --target wardend tix_demo_app tixnode tixservice tixmethod tixfield tixevent tixbag >"$WORK/build.log" 2>&1; then
    tail -n 40 "$WORK/build.log" >&2
    exit 1
fi

export TIX_RUNTIME_DIR="$WORK/rt"
export TIX_JSON="$WORK/tix.json"
echo '{"wardend":{"instanceId":"1"}}' >"$TIX_JSON"
cp -r "$ROOT/examples/app/msg" "$WORK/msg"

wait_for() {  # file fragment seconds
    local i
    for ((i = 0; i < $3 * 20; i++)); do
        if grep -qF -- "$2" "$1" 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    return 1
}
fail() {  # message file...
    echo "[ERROR]: $1" >&2
    shift
    for f in "$@"; do tail -n 20 "$f" >&2 2>/dev/null || true; done
    exit 1
}

echo "== wardend -p $WORK/msg"
TIX_LOG_LEVEL=info TIX_LOG_FILE="$WORK/wardend.log" "$BIN/wardend" -p "$WORK/msg" >"$WORK/wardend.out" 2>&1 &
DAEMON=$!
wait_for "$WORK/wardend.log" "Wardend server init finished." 10 ||
    fail "wardend did not start (is another wardend running?)" "$WORK/wardend.log" "$WORK/wardend.out"
grep -F "Wardend the instance id is" "$WORK/wardend.log" | sed 's/^.*\] /   /'

echo "== tix_demo_app"
TIX_LOG_LEVEL=debug TIX_LOG_FILE="$WORK/app.log" "$BIN/tix_demo_app" >"$WORK/app.out" 2>&1 &
APP=$!
wait_for "$WORK/app.out" "READY" 10 || fail "tix_demo_app did not start" "$WORK/app.out" "$WORK/app.log"
for entity in "eventName=/demo/dds_event" "eventName=/demo/someip_event" "methodName=/demo/method" \
              "fieldName=/demo/field"; do
    wait_for "$WORK/app.log" "info successfully[$entity" 10 ||
        fail "tix_demo_app did not register $entity" "$WORK/app.log"
done
echo "   registered its node, two events, a method and a field"

# One tool run: the command line, then what it printed, indented; a failure ends the demo.
tool() {
    echo "== $*"
    local status=0
    TIX_LOG_FILE="$WORK/tools.log" "$BIN/$1" "${@:2}" >"$WORK/tool.out" 2>>"$WORK/tools.err" || status=$?
    sed 's/^/   /' "$WORK/tool.out"
    [ "$status" -eq 0 ] || fail "$1 failed ($status)" "$WORK/tools.log" "$WORK/tools.err"
}

tool tixnode list
NODE="$(TIX_LOG_FILE="$WORK/tools.log" "$BIN/tixnode" list 2>>"$WORK/tools.err" | grep '^/tix_demo_app\[' | head -n 1)"
[ -n "$NODE" ] || fail "tixnode list does not show tix_demo_app" "$WORK/tools.log"
tool tixnode info "$NODE"
tool tixservice list
tool tixmethod list
tool tixmethod call "/demo/method[/demo]" 20 22 "answer"
FIELD="$(TIX_LOG_FILE="$WORK/tools.log" "$BIN/tixfield" list 2>>"$WORK/tools.err" | grep '^/demo/field' | head -n 1)"
[ -n "$FIELD" ] || fail "tixfield list does not show /demo/field" "$WORK/tools.log"
tool tixfield get "$FIELD"
tool tixfield set "$FIELD" '{"count": 4242, "text": "set by tixfield"}'
tool tixfield get "$FIELD"
# The field's notifications as they come; echo runs until it is interrupted.
echo "== tixfield echo $FIELD (3 s)"
status=0
TIX_LOG_FILE="$WORK/tools.log" timeout -s INT 3 "$BIN/tixfield" echo "$FIELD" >"$WORK/fecho.out" 2>>"$WORK/tools.err" ||
    status=$?
head -n 9 "$WORK/fecho.out" | sed 's/^/   /'
[ -s "$WORK/fecho.out" ] || fail "tixfield echo printed no value ($status)" "$WORK/tools.log" "$WORK/tools.err"
EVENT="$(TIX_LOG_FILE="$WORK/tools.log" "$BIN/tixevent" list 2>>"$WORK/tools.err" | grep -o '^/demo/dds_event[^ ]*' | head -n 1)"
[ -n "$EVENT" ] || fail "tixevent list does not show /demo/dds_event" "$WORK/tools.log"
tool tixevent info "$EVENT"
# A few samples of the event, decoded; echo runs until it is interrupted.
echo "== tixevent echo $EVENT (2 s)"
status=0
TIX_LOG_FILE="$WORK/tools.log" timeout -s INT 2 "$BIN/tixevent" echo "$EVENT" >"$WORK/echo.out" 2>>"$WORK/tools.err" ||
    status=$?
head -n 12 "$WORK/echo.out" | sed 's/^/   /'
[ -s "$WORK/echo.out" ] || fail "tixevent echo printed no sample ($status)" "$WORK/tools.log" "$WORK/tools.err"
# Two seconds of the event into a bag, then its summary.
tool tixbag record -O demo -p "$WORK" --duration=2 "$EVENT"
tool tixbag info "$WORK/demo.bag"
if [ "$ARM64" = 1 ] && [ -x "$ROOT/build/bin/tixbag" ]; then
    echo "== amd64 tixbag info $WORK/demo.bag"
    status=0
    TIX_LOG_FILE="$WORK/tools.log" "$ROOT/build/bin/tixbag" info "$WORK/demo.bag" >"$WORK/tool.out" 2>>"$WORK/tools.err" ||
        status=$?
    sed 's/^/   /' "$WORK/tool.out"
    [ "$status" -eq 0 ] || fail "the amd64 tixbag info failed ($status)" "$WORK/tools.log" "$WORK/tools.err"
fi
# The recorded samples published again; the demo application still offers the
# event, so the player is told to publish it anyway.
tool tixbag play "$WORK/demo.bag" -d 0 --immediate "--force-play-events=$EVENT"

echo "== stop"
kill -TERM "$APP"
status=0
wait "$APP" || status=$?
APP=""
[ "$status" -eq 0 ] || fail "tix_demo_app exited with status $status" "$WORK/app.out"
echo "   tix_demo_app exited with status 0"
kill -TERM "$DAEMON"
status=0
wait "$DAEMON" || status=$?
DAEMON=""
[ "$status" -eq 0 ] || fail "wardend exited with status $status" "$WORK/wardend.log"
grep -F -e "Wardend stops offering service finished." "$WORK/wardend.log" | sed 's/^.*\] /   /'
echo "   wardend exited with status 0"
