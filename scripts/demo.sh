#!/usr/bin/env bash
# Shows the suite at work: builds wardend, the demo application and the tools
# (cmake + ninja in build/), starts wardend in a runtime directory of its own
# with the demo application's .msg files, starts tix_demo_app, and runs the
# real tools on it: tixnode list and info, tixservice list, tixmethod call of
# the demo method (its decoded reply), tixfield get, set and get again of the
# demo field and its notifications, tixevent info and echo of the demo's DDS
# event, two seconds of it recorded with tixbag record, tixbag info of that bag
# and tixbag play of it, which a tixevent echo started before it must see. Then
# the application and the daemon are stopped with SIGTERM. Every step waits,
# with a deadline, for what it needs (the daemon up and answering, the
# registrations visible, the samples seen), and every tool run is bounded.
#
# wardend runs once per PID namespace. As root (where unshare --pid works) the
# demo runs its daemon and programs in a PID namespace of their own, so that a
# wardend already running on the host does not stop it and the demo's daemon
# does not stop another one; a user who is not root gets one inside a user
# namespace of their own (unshare --user --map-root-user), where the kernel
# lets users make one. Otherwise it says why, and refuses to start beside a
# running wardend, naming it.
#
# Needs the packages that scripts/test.sh installs (run it once on a fresh machine).
#   JOBS=N                    build jobs (default: nproc), as for scripts/test.sh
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
# Set by the demo for its second self, which it starts as pid 1 of a PID
# namespace of its own once the programs are built.
IN_OWN_NAMESPACE=0
if [ "${TIX_DEMO_OWN_PID_NAMESPACE:-}" = 1 ] && [ "$$" = 1 ]; then
    IN_OWN_NAMESPACE=1
fi
unset TIX_DEMO_OWN_PID_NAMESPACE
BUILD="$ROOT/build"
CROSS=()
if [ "$ARM64" = 1 ]; then
    BUILD="$ROOT/build-arm64"
    if [ "$IN_OWN_NAMESPACE" = 0 ]; then
        # shellcheck source=scripts/arm64-env.sh
        . "$ROOT/scripts/arm64-env.sh"
        tix_arm64_prepare "$ROOT"
        CROSS=(-DTIX_FORMAT_CHECK=OFF "${TIX_ARM64_CMAKE_ARGS[@]}")
    fi
fi
BIN="$BUILD/bin"
JOBS="${JOBS:-$(nproc)}"

# Every wardend this process can see, one "pid: command line" a line; the
# daemon's own test for another instance: the task name, or the last
# component of argv[0], and not a zombie.
running_wardends() {
    local dir stat comm state argv0 word cmd
    for dir in /proc/[0-9]*; do
        { IFS= read -r stat <"$dir/stat"; } 2>/dev/null || continue
        comm="${stat#*(}"
        comm="${comm%)*}"
        state="${stat##*) }"
        state="${state%% *}"
        [ "$state" != Z ] && [ "$state" != X ] || continue
        argv0=""
        { IFS= read -r -d '' argv0 <"$dir/cmdline"; } 2>/dev/null || true
        [ "$comm" = wardend ] || [ "${argv0##*/}" = wardend ] || continue
        cmd=""
        while IFS= read -r -d '' word; do cmd+="${cmd:+ }$word"; done <"$dir/cmdline" 2>/dev/null || true
        echo "${dir#/proc/}: ${cmd:-[$comm]}"
    done
}

if [ "$IN_OWN_NAMESPACE" = 0 ]; then
    for tool in cmake ninja c++ pkg-config; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "[ERROR]: $tool is missing; run scripts/test.sh once, it installs the packages" >&2
            exit 1
        fi
    done

    LOGS="$(mktemp -d /tmp/tix-demo-build-XXXXXX)"
    trap 'rm -rf "$LOGS"' EXIT
    echo "== build"
    # The same configuration as scripts/test.sh, so a tree it built is reused as it is.
    export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
    LAUNCHER=()
    if command -v ccache >/dev/null 2>&1; then
        LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    if ! cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" "${CROSS[@]}" \
            >"$LOGS/configure.log" 2>&1; then
        cat "$LOGS/configure.log" >&2
        exit 1
    fi
    if ! cmake --build "$BUILD" -j "$JOBS" --target wardend tix_demo_app tixnode tixservice tixmethod tixfield \
            tixevent tixbag >"$LOGS/build.log" 2>&1; then
        tail -n 40 "$LOGS/build.log" >&2
        exit 1
    fi
    rm -rf "$LOGS"
    trap - EXIT

    # The rest runs in a PID namespace of its own where one can be made;
    # --kill-child: nothing of it outlives the demo. Without root, the user
    # namespace in which this user is root makes it.
    WHY_NOT=""
    UNSHARE=(unshare --pid --fork --kill-child --mount-proc)
    if [ "$(id -u)" != 0 ]; then
        UNSHARE=(unshare --user --map-root-user --pid --fork --kill-child --mount-proc)
    fi
    if ! command -v unshare >/dev/null 2>&1; then
        WHY_NOT="unshare is missing"
    elif ! "${UNSHARE[@]}" true >/dev/null 2>&1; then
        if [ "$(id -u)" != 0 ]; then
            WHY_NOT="not root, and this kernel does not let $(id -un) make a user namespace ($(
                "${UNSHARE[@]}" true 2>&1 | head -n 1 || true))"
        else
            WHY_NOT="unshare --pid --fork --mount-proc does not work here"
        fi
    fi
    if [ -z "$WHY_NOT" ]; then
        if [ "$(id -u)" != 0 ]; then
            echo "== as $(id -un), root of a user namespace of its own (unshare --user --map-root-user)"
        fi
        echo "== in a PID namespace of its own (unshare --pid): wardend runs once per namespace"
        # unshare ignores SIGINT and SIGTERM: this shell passes them on to
        # the demo's pid 1, which stops its programs and removes its files.
        # (An asynchronous command would ignore SIGINT and SIGQUIT; env
        # gives them back.)
        "${UNSHARE[@]}" env --default-signal=INT,QUIT \
            TIX_DEMO_OWN_PID_NAMESPACE=1 "$BASH" "${BASH_SOURCE[0]}" "$@" &
        NAMESPACE=$!
        pass_on() {
            local init=""
            { read -r init <"/proc/$NAMESPACE/task/$NAMESPACE/children"; } 2>/dev/null || true
            [ -z "$init" ] || kill -"$1" "$init" 2>/dev/null || true
        }
        for sig in INT TERM HUP; do
            # shellcheck disable=SC2064
            trap "pass_on $sig" "$sig"
        done
        # wait returns early for every signal passed on; the demo ends when unshare does.
        while :; do
            status=0
            wait "$NAMESPACE" || status=$?
            [ -d "/proc/$NAMESPACE" ] || break
        done
        exit "$status"
    fi
    OTHERS="$(running_wardends)"
    if [ -n "$OTHERS" ]; then
        {
            echo "[ERROR]: a wardend runs already, and wardend runs only once in a PID namespace:"
            echo "$OTHERS" | sed 's/^/   pid /'
            echo "   The demo cannot give its own wardend a PID namespace: $WHY_NOT."
            echo "   Stop it, or run the demo where it can make one (as root with unshare --pid working, or as a"
            echo "   user where the kernel lets users make a user namespace: unshare --user --map-root-user)."
        } >&2
        exit 1
    fi
    echo "== in the machine's PID namespace, where no other wardend runs ($WHY_NOT)"
fi

WORK="$(mktemp -d /tmp/tix-demo-XXXXXX)"
DAEMON=""
APP=""
# Waits up to `seconds` for a child to end and reaps it; its status, or 124
# (and a SIGKILL) when it did not end.
reap() {  # pid seconds
    local i state
    for ((i = 0; i < $2 * 20; i++)); do
        state=""
        { read -r state <"/proc/$1/stat"; } 2>/dev/null || true
        state="${state##*) }"
        [ -n "$state" ] && [ "${state%% *}" != Z ] || break
        sleep 0.05
    done
    if [ "$i" -ge $(($2 * 20)) ]; then
        kill -KILL "$1" 2>/dev/null || true
        wait "$1" 2>/dev/null || true
        return 124
    fi
    local status=0
    wait "$1" || status=$?
    return "$status"
}
cleanup() {
    trap '' INT TERM HUP
    if [ -n "$APP" ]; then kill -TERM "$APP" 2>/dev/null || true; reap "$APP" 10 || true; fi
    if [ -n "$DAEMON" ]; then kill -TERM "$DAEMON" 2>/dev/null || true; reap "$DAEMON" 10 || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
# As pid 1 of its namespace the shell gets only the signals it handles.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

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
if ! wait_for "$WORK/wardend.log" "Wardend server init finished." 30; then
    if grep -qF "running already" "$WORK/wardend.out" 2>/dev/null; then
        OTHERS="$(running_wardends | grep -v "^$DAEMON: " || true)"
        fail "wardend did not start: another wardend runs already${OTHERS:+ (pid ${OTHERS//$'\n'/; pid })}" \
            "$WORK/wardend.out"
    fi
    fail "wardend did not start" "$WORK/wardend.log" "$WORK/wardend.out"
fi
grep -F "Wardend the instance id is" "$WORK/wardend.log" | sed 's/^.*\] /   /'

echo "== tix_demo_app"
TIX_LOG_LEVEL=debug TIX_LOG_FILE="$WORK/app.log" "$BIN/tix_demo_app" >"$WORK/app.out" 2>&1 &
APP=$!
wait_for "$WORK/app.out" "READY" 30 || fail "tix_demo_app did not start" "$WORK/app.out" "$WORK/app.log"
for entity in "eventName=/demo/dds_event" "eventName=/demo/someip_event" "methodName=/demo/method" \
              "fieldName=/demo/field"; do
    wait_for "$WORK/app.log" "info successfully[$entity" 30 ||
        fail "tix_demo_app did not register $entity" "$WORK/app.log"
done
echo "   registered its node, two events, a method and a field"

# Every tool run is bounded (60 s); it stays in the foreground, where tixbag
# play reads its keys from a terminal.
run_tool() {  # tool args...
    TIX_LOG_FILE="$WORK/tools.log" timeout --foreground -k 5 60 "$BIN/$1" "${@:2}"
}
# One tool run: the command line, then what it printed, indented; a failure ends the demo.
# A busy daemon ("System is busy", exit non-zero) is asked again, for up to 30 s;
# with a fragment, so is an answer that lacks it.
tool() {
    tool_showing "" "$@"
}
tool_showing() {  # fragment tool args...
    local want="$1"
    shift
    echo "== $*"
    local status deadline=$((SECONDS + 30))
    while :; do
        status=0
        run_tool "$@" >"$WORK/tool.out" 2>>"$WORK/tools.err" || status=$?
        if [ "$status" -eq 0 ] && { [ -z "$want" ] || grep -qF -- "$want" "$WORK/tool.out"; }; then
            break
        fi
        [ "$SECONDS" -lt "$deadline" ] || break
        sleep 0.5
    done
    sed 's/^/   /' "$WORK/tool.out"
    [ "$status" -eq 0 ] || fail "$1 failed ($status)" "$WORK/tools.log" "$WORK/tools.err"
    [ -z "$want" ] || grep -qF -- "$want" "$WORK/tool.out" || fail "$1 does not show $want" "$WORK/tools.log"
}
# The first line of a tool's output that starts with the pattern, asked for up to 30 s.
first_line() {  # pattern tool args...
    local pattern="$1" line="" deadline=$((SECONDS + 30))
    shift
    while :; do
        line="$(run_tool "$@" 2>>"$WORK/tools.err" | grep -o -- "$pattern" | head -n 1 || true)"
        [ -z "$line" ] && [ "$SECONDS" -lt "$deadline" ] || break
        sleep 0.5
    done
    echo "$line"
}
# A tool that runs until it is interrupted (echo), started in the background
# with its output in the file; `listen_stop` interrupts it and reaps it.
LISTENER=""
listen() {  # file tool args...
    local out="$1"
    shift
    TIX_LOG_FILE="$WORK/tools.log" "$BIN/$1" "${@:2}" </dev/null >"$out" 2>>"$WORK/tools.err" &
    LISTENER=$!
}
listen_stop() {
    local status=0
    kill -INT "$LISTENER" 2>/dev/null || true
    reap "$LISTENER" 10 || status=$?
    LISTENER=""
    return "$status"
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
# The field's notifications as they come, for at least 3 s and until one came;
# echo runs until it is interrupted.
echo "== tixfield echo $FIELD (3 s)"
START=$SECONDS
listen "$WORK/fecho.out" tixfield echo "$FIELD"
wait_for "$WORK/fecho.out" "text: " 30 || true
while [ $((SECONDS - START)) -lt 3 ]; do sleep 0.2; done
status=0
listen_stop || status=$?
head -n 9 "$WORK/fecho.out" | sed 's/^/   /'
grep -qF "text: " "$WORK/fecho.out" ||
    fail "tixfield echo printed no value in 30 s ($status)" "$WORK/tools.log" "$WORK/tools.err"
EVENT="$(first_line '^/demo/dds_event[^ ]*' tixevent list)"
[ -n "$EVENT" ] || fail "tixevent list does not show /demo/dds_event" "$WORK/tools.log"
tool tixevent info "$EVENT"
# A few samples of the event, decoded, for at least 2 s and until one came.
echo "== tixevent echo $EVENT (2 s)"
START=$SECONDS
listen "$WORK/echo.out" tixevent echo "$EVENT"
wait_for "$WORK/echo.out" "tick " 30 || true
while [ $((SECONDS - START)) -lt 2 ]; do sleep 0.2; done
status=0
listen_stop || status=$?
head -n 12 "$WORK/echo.out" | sed 's/^/   /'
grep -qF "tick " "$WORK/echo.out" ||
    fail "tixevent echo printed no sample in 30 s ($status)" "$WORK/tools.log" "$WORK/tools.err"
# Two seconds of the event into a bag, then its summary. The ticks published
# meanwhile (from the application's output) are the ones the bag can hold.
last_tick() { grep -o 'published [0-9]*' "$WORK/app.out" | tail -n 1 | cut -d' ' -f2; }
# A record that caught no sample (a daemon or publisher slow to answer) is made again, twice at most.
for attempt in 1 2 3; do
    rm -f "$WORK/demo.bag"
    FIRST_TICK="$(last_tick)"
    tool tixbag record -O demo -p "$WORK" --duration=2 "$EVENT"
    LAST_TICK="$(last_tick)"
    tool tixbag info "$WORK/demo.bag"
    MESSAGES="$(sed -n 's/^messages: *\([0-9]*\).*/\1/p' "$WORK/tool.out")"
    [ "${MESSAGES:-0}" -eq 0 ] || break
    [ "$attempt" -lt 3 ] || fail "tixbag record caught no sample in 3 tries" "$WORK/tools.log" "$WORK/tools.err"
    echo "   (no sample recorded: again)"
done
if [ "$ARM64" = 1 ] && [ -x "$ROOT/build/bin/tixbag" ]; then
    echo "== amd64 tixbag info $WORK/demo.bag"
    status=0
    TIX_LOG_FILE="$WORK/tools.log" timeout -k 5 60 "$ROOT/build/bin/tixbag" info "$WORK/demo.bag" >"$WORK/tool.out" \
        2>>"$WORK/tools.err" || status=$?
    sed 's/^/   /' "$WORK/tool.out"
    [ "$status" -eq 0 ] || fail "the amd64 tixbag info failed ($status)" "$WORK/tools.log" "$WORK/tools.err"
fi
# The recorded samples published again while tixevent echo listens; the demo
# application still offers the event, so the player is told to publish it
# anyway. The player's default delay lets the listener join before the first
# sample. A played sample is one of the recorded ticks, older than the live ones.
echo "== tixevent echo $EVENT while tixbag play $WORK/demo.bag --immediate --force-play-events=$EVENT"
listen "$WORK/pecho.out" tixevent echo "$EVENT"
wait_for "$WORK/pecho.out" "tick " 30 || fail "tixevent echo shows no sample" "$WORK/tools.log" "$WORK/tools.err"
tool tixbag play "$WORK/demo.bag" --immediate "--force-play-events=$EVENT"
# (The first sample may be the latest tick, handed to a late joiner: not counted.)
played() {
    grep -o 'tick [0-9]*' "$WORK/pecho.out" |
        awk -v lo="$FIRST_TICK" -v hi="$LAST_TICK" \
            'NR == 1 && $2 == hi { next } $2 >= lo && $2 <= hi { n++ } END { print n + 0 }'
}
# The echo prints what reached it so far; the played samples may still be on their way.
for ((i = 0; i < 200; i++)); do
    [ "$(played)" -eq 0 ] || break
    sleep 0.05
done
listen_stop || true
PLAYED="$(played)"
[ "$PLAYED" -gt 0 ] ||
    fail "tixevent echo saw none of the played ticks ($FIRST_TICK..$LAST_TICK) in 10 s" "$WORK/pecho.out" \
        "$WORK/tools.log"
echo "   tixevent echo saw $PLAYED played samples (ticks $FIRST_TICK..$LAST_TICK)"

echo "== stop"
kill -TERM "$APP"
status=0
reap "$APP" 30 || status=$?
APP=""
[ "$status" -eq 0 ] || fail "tix_demo_app exited with status $status (124: not within 30 s)" "$WORK/app.out"
echo "   tix_demo_app exited with status 0"
kill -TERM "$DAEMON"
status=0
reap "$DAEMON" 30 || status=$?
DAEMON=""
[ "$status" -eq 0 ] || fail "wardend exited with status $status (124: not within 30 s)" "$WORK/wardend.log"
grep -F -e "Wardend stops offering service finished." "$WORK/wardend.log" | sed 's/^.*\] /   /'
echo "   wardend exited with status 0"
