#!/usr/bin/env bash
# Builds the daemon and shows it at work: wardend starts in a runtime
# directory of its own, an example application registers its node, an event
# it publishes and a method it serves through the application service, a tool
# prints the daemon's event list, and the daemon is stopped with SIGTERM.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
BIN="$BUILD/bin"

if ! command -v cmake >/dev/null 2>&1 || ! command -v ninja >/dev/null 2>&1; then
    # A fresh machine: the test script installs what is missing (and builds everything).
    "$ROOT/scripts/test.sh" >/dev/null 2>&1 || { echo "build or tests failed; run scripts/test.sh" >&2; exit 1; }
fi
echo "== build"
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
    LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target wardend wardend_test_app wardend_test_tool >/dev/null

WORK="$(mktemp -d /tmp/wardend-demo-XXXXXX)"
DAEMON=""
APP=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    if [ -n "$APP" ]; then kill "$APP" 2>/dev/null || true; fi
    if [ -n "$DAEMON" ]; then kill "$DAEMON" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

export TIX_RUNTIME_DIR="$WORK/rt"
export TIX_JSON="$WORK/tix.json"
echo '{"wardend":{"instanceId":"1"}}' >"$TIX_JSON"
cp -r "$ROOT/tests/e2e/wardend/fixtures/msg" "$WORK/msg"

wait_for() {  # file fragment seconds
    local i
    for ((i = 0; i < $3 * 20; i++)); do
        if grep -qF -- "$2" "$1" 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    return 1
}

echo "== wardend -p $WORK/msg"
TIX_LOG_LEVEL=info TIX_LOG_FILE="$WORK/wardend.log" "$BIN/wardend" -p "$WORK/msg" >"$WORK/wardend.out" &
DAEMON=$!
if ! wait_for "$WORK/wardend.log" "Wardend server init finished." 10; then
    cat "$WORK/wardend.out" >&2
    echo "wardend did not start" >&2
    exit 1
fi
grep -F "Wardend the instance id is" "$WORK/wardend.log" | sed 's/^.*\] /   /'

echo "== example application camapp registers"
mkfifo "$WORK/app.in"
"$BIN/wardend_test_app" camapp <"$WORK/app.in" >"$WORK/app.out" 2>&1 &
APP=$!
exec 3>"$WORK/app.in"
wait_for "$WORK/app.out" "READY" 10 || { cat "$WORK/app.out" >&2; exit 1; }
for cmd in "node" "event_pub /demo/Camera /demo/cam /pkg/Point" "method_pub /demo/Calc /pkg/Req /pkg/Rep"; do
    echo "$cmd" >&3
done
wait_for "$WORK/app.out" "REPLY method_pub" 10 || { cat "$WORK/app.out" >&2; exit 1; }
sed 's/^/   /' "$WORK/app.out"

echo "== tool: event list"
"$BIN/wardend_test_tool" events 1 | sed 's/^/   /'

echo "== stop"
echo quit >&3
exec 3>&-
wait "$APP" || true
APP=""
kill -TERM "$DAEMON"
status=0
wait "$DAEMON" || status=$?
DAEMON=""
grep -F -e "Wardend stops offering service" "$WORK/wardend.log" | sed 's/^.*\] /   /'
echo "   wardend exited with status $status"
exit "$status"
