#!/usr/bin/env bash
# Builds the suite and runs the demonstration.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/test.sh" >/dev/null 2>&1 || { echo "build or tests failed; run scripts/test.sh" >&2; exit 1; }
# For now: an event registration serialized and decoded again.
"$ROOT/build/bin/records_demo"
