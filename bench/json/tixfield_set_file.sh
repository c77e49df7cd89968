#!/usr/bin/env bash
# The input file of `tixfield set -p` through the real programs: a wardend and
# live_app of each build given, then `tixfield set "/live/field[live]" -p FILE`
# of that build, RUNS times, where FILE is 16 MB of {"count": 7, "text": "x",
# "note": [0.30000000000000004, ...]}. Prints per run the tool's CPU time
# (user + system) and its elapsed time. Builds are taken in turn, so that a
# busy machine weighs on each alike; give the build of a baseline commit
# beside today's to compare (each with its own tests/e2e/live/msg).
#
#   bench/json/tixfield_set_file.sh RUNS BUILD_BIN:MSG_DIR [BUILD_BIN:MSG_DIR ...]
#
# Needs root: each build's wardend runs as pid 1 of a PID namespace of its own.
set -euo pipefail
if [ "${TIX_FIELD_BENCH_INNER:-}" = 1 ]; then
    BIN="$1" MSG="$2" FILE="$3" RUNS="$4"
    # The .msg path allows no dots.
    WORK="$(mktemp -d /tmp/tixfieldbenchXXXXXX)"
    trap 'kill "${APP:-}" "${DAEMON:-}" 2>/dev/null || true; rm -rf "$WORK"' EXIT
    cp -r "$MSG" "$WORK/msg"
    echo '{"wardend":{"instanceId":"1","network":{"ip":"127.0.0.1","toolsService":true},"partitionName":"part1"}}' \
        > "$WORK/tix.json"
    mkdir -m 700 "$WORK/rt"
    export TIX_RUNTIME_DIR="$WORK/rt" TIX_JSON="$WORK/tix.json" TIX_LOG_LEVEL=warn
    TIX_LOG_FILE="$WORK/wardend.log" "$BIN/wardend" -p "$WORK/msg" &
    DAEMON=$!
    for _ in $(seq 100); do
        grep -q "Wardend server init finished." "$WORK/wardend.log" 2>/dev/null && break
        sleep 0.1
    done
    TIX_LOG_FILE="$WORK/live.log" "$BIN/live_app" > "$WORK/live.out" 2>&1 &
    APP=$!
    for _ in $(seq 100); do
        grep -q READY "$WORK/live.out" && break
        sleep 0.1
    done
    export TIX_LOG_FILE="$WORK/tools.log"
    ready=0
    for _ in $(seq 100); do
        if "$BIN/tixfield" set "/live/field[live]" '{"count": 1, "text": "x"}' > /dev/null 2>&1; then
            ready=1
            break
        fi
        sleep 0.2
    done
    [ "$ready" = 1 ] || { echo "$BIN: the field never answered" >&2; exit 1; }
    for _ in $(seq "$RUNS"); do
        /usr/bin/time -f "%U %S %e %x" -o "$WORK/time" "$BIN/tixfield" set "/live/field[live]" -p "$FILE" \
            > "$WORK/out" 2>&1 || true
        read -r user sys elapsed status < <(tail -n 1 "$WORK/time")
        [ "$status" = 0 ] || { echo "$BIN: tixfield set failed: $(cat "$WORK/out")" >&2; exit 1; }
        echo "$BIN cpu_s=$(echo "$user + $sys" | bc) elapsed_s=$elapsed"
    done
    exit 0
fi

RUNS="$1"
shift
FILE="$(mktemp /tmp/tixfieldbenchXXXXXX.json)"
trap 'rm -f "$FILE"' EXIT
awk 'BEGIN { s = "{\"count\": 7, \"text\": \"x\", \"note\": [0.30000000000000004";
             n = length(s); printf "%s", s;
             while (n < 16777216) { printf ",0.30000000000000004"; n += 20 }
             printf "]}" }' > "$FILE"
for round in 1 2; do
    for build in "$@"; do
        TIX_FIELD_BENCH_INNER=1 unshare --pid --fork --kill-child --mount-proc \
            "$0" "${build%%:*}" "${build#*:}" "$FILE" "$RUNS"
    done
done
