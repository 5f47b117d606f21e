#!/usr/bin/env bash
# How long a quit takes while a saved 3D answer replays: 20 quits, each at another moment of the
# replay (the desktop test's own runs), timed from the quit request to the end of the app's run
# and its teardown. Goal: each under 1 s. On a private test desktop. Run after a build:
#   scripts/with-desktop bench/quit_during_replay.sh
set -euo pipefail
cd "$(dirname "$0")/.."
line=$(build/desktop_panel_test --gtest_filter='*QuittingDuringAThreeDReplay*' 2>/dev/null |
  grep '^quit during replay (ms):' | cut -d: -f2)
[[ -n $line ]] || { echo "quit_during_replay: the test printed no times" >&2; exit 1; }
tr ' ' '\n' <<<"$line" | grep . | sort -n | awk '
  { t[NR] = $1 }
  END { printf "quit during a 3D replay: median %d ms, slowest %d ms over %d quits\n",
        t[int((NR + 1) / 2)], t[NR], NR }'
