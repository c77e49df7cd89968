#!/usr/bin/env bash
# Shows the suite at work: builds wardend, the demo application and the tools
# (cmake + ninja in build/), starts wardend in a runtime directory of its own
# with the demo application's .msg files, starts tix_demo_app, and runs the
# real tools on it: tixnode list and info, tixservice list, tixmethod call of
# the demo method (its decoded reply), tixfield get, set and get again of the
# demo field and two seconds of its notifications, tixevent info and echo of the demo's DDS event, two seconds of it
# recorded with tixbag record, tixbag info of that bag and tixbag play of it, which a
# tixevent echo started before it must see. Then the application and the daemon
# are stopped with SIGTERM. Every step waits, with a deadline, for what it needs
# (the daemon up and answering, the registrations visible).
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
# A busy daemon ("System is busy", exit non-zero) is asked again, for up to 20 s;
# with a fragment, so is an answer that lacks it.
tool() {
    tool_showing "" "$@"
}
tool_showing() {  # fragment tool args...
    local want="$1"
    shift
    echo "== $*"
    local status i
    for ((i = 0; i < 40; i++)); do
        status=0
        TIX_LOG_FILE="$WORK/tools.log" "$BIN/$1" "${@:2}" >"$WORK/tool.out" 2>>"$WORK/tools.err" || status=$?
        if [ "$status" -eq 0 ] && { [ -z "$want" ] || grep -qF -- "$want" "$WORK/tool.out"; }; then
            break
        fi
        sleep 0.5
    done
    sed 's/^/   /' "$WORK/tool.out"
    [ "$status" -eq 0 ] || fail "$1 failed ($status)" "$WORK/tools.log" "$WORK/tools.err"
    [ -z "$want" ] || grep -qF -- "$want" "$WORK/tool.out" || fail "$1 does not show $want" "$WORK/tools.log"
}
# The first line of a tool's output that starts with the pattern, asked for up to 20 s.
first_line() {  # pattern tool args...
    local pattern="$1" line="" i
    shift
    for ((i = 0; i < 40; i++)); do
        line="$(TIX_LOG_FILE="$WORK/tools.log" "$BIN/$1" "${@:2}" 2>>"$WORK/tools.err" | grep -o -- "$pattern" | head -n 1 || true)"
        [ -z "$line" ] || break
        sleep 0.5
    done
    echo "$line"
}

# The daemon answers and shows the application's registration.
tool_showing "/tix_demo_app[" tixnode list
NODE="$(first_line '^/tix_demo_app\[.*' tixnode list)"
[ -n "$NODE" ] || fail "tixnode list does not show tix_demo_app" "$WORK/tools.log"
tool_showing "$NODE" tixnode info "$NODE"
tool tixservice list
tool tixmethod list
tool tixmethod call "/demo/method[/demo]" 20 22 "answer"
FIELD="$(first_line '^/demo/field.*' tixfield list)"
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
EVENT="$(first_line '^/demo/dds_event[^ ]*' tixevent list)"
[ -n "$EVENT" ] || fail "tixevent list does not show /demo/dds_event" "$WORK/tools.log"
tool tixevent info "$EVENT"
# A few samples of the event, decoded; echo runs until it is interrupted.
echo "== tixevent echo $EVENT (2 s)"
status=0
TIX_LOG_FILE="$WORK/tools.log" timeout -s INT 2 "$BIN/tixevent" echo "$EVENT" >"$WORK/echo.out" 2>>"$WORK/tools.err" ||
    status=$?
head -n 12 "$WORK/echo.out" | sed 's/^/   /'
[ -s "$WORK/echo.out" ] || fail "tixevent echo printed no sample ($status)" "$WORK/tools.log" "$WORK/tools.err"
# Two seconds of the event into a bag, then its summary. The ticks published
# meanwhile (from the application's output) are the ones the bag can hold.
last_tick() { grep -o 'published [0-9]*' "$WORK/app.out" | tail -n 1 | cut -d' ' -f2; }
FIRST_TICK="$(last_tick)"
tool tixbag record -O demo -p "$WORK" --duration=2 "$EVENT"
LAST_TICK="$(last_tick)"
tool tixbag info "$WORK/demo.bag"
if [ "$ARM64" = 1 ] && [ -x "$ROOT/build/bin/tixbag" ]; then
    echo "== amd64 tixbag info $WORK/demo.bag"
    status=0
    TIX_LOG_FILE="$WORK/tools.log" "$ROOT/build/bin/tixbag" info "$WORK/demo.bag" >"$WORK/tool.out" 2>>"$WORK/tools.err" ||
        status=$?
    sed 's/^/   /' "$WORK/tool.out"
    [ "$status" -eq 0 ] || fail "the amd64 tixbag info failed ($status)" "$WORK/tools.log" "$WORK/tools.err"
fi
# The recorded samples published again while tixevent echo listens; the demo
# application still offers the event, so the player is told to publish it
# anyway. The player's default delay lets the listener join before the first
# sample. A played sample is one of the recorded ticks, older than the live ones.
echo "== tixevent echo $EVENT while tixbag play $WORK/demo.bag --immediate --force-play-events=$EVENT"
TIX_LOG_FILE="$WORK/tools.log" "$BIN/tixevent" echo "$EVENT" >"$WORK/pecho.out" 2>>"$WORK/tools.err" &
ECHO=$!
wait_for "$WORK/pecho.out" "tick " 20 || fail "tixevent echo shows no sample" "$WORK/tools.log" "$WORK/tools.err"
tool tixbag play "$WORK/demo.bag" --immediate "--force-play-events=$EVENT"
sleep 1
kill -INT "$ECHO" 2>/dev/null || true
wait "$ECHO" 2>/dev/null || true
# (The first sample may be the latest tick, handed to a late joiner: not counted.)
PLAYED="$(grep -o 'tick [0-9]*' "$WORK/pecho.out" |
    awk -v lo="$FIRST_TICK" -v hi="$LAST_TICK" 'NR == 1 && $2 == hi { next } $2 >= lo && $2 <= hi { n++ } END { print n + 0 }')"
[ "$PLAYED" -gt 0 ] ||
    fail "tixevent echo saw none of the played ticks ($FIRST_TICK..$LAST_TICK)" "$WORK/pecho.out" "$WORK/tools.log"
echo "   tixevent echo saw $PLAYED played samples (ticks $FIRST_TICK..$LAST_TICK)"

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
