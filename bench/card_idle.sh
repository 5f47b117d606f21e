#!/usr/bin/env bash
# CPU used by an open card that has nothing left to draw: the app plays a sample, waits until its
# steps have all been shown, then the CPU time of the app and of every process it started (the
# web and network processes) is read from /proc over 10 s. Goal: under 1 % of one core.
# Run after a build, on a private test desktop:
#   scripts/with-desktop bench/card_idle.sh            # samples: SAMPLES="f35 inflation"
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/tidewick}
settle=${SETTLE:-40}
window=${WINDOW:-10}
hz=$(getconf CLK_TCK)

# utime + stime, in clock ticks, of a process and all its descendants.
ticks_of_tree() {
  local total=0 pid
  for pid in $(tree_of "$1"); do
    local stat
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    # Fields after the command's closing parenthesis; utime and stime are fields 14 and 15.
    local rest=${stat##*) }
    read -r -a f <<<"$rest"
    total=$((total + f[11] + f[12]))
  done
  echo "$total"
}

tree_of() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree_of "$child"; done
}

for sample in ${SAMPLES:-f35 inflation}; do
  home=$(mktemp -d /tmp/tw-bench.XXXXXX)
  # Not a first start: the tour would cover the screen 1.2 s after the set-up.
  mkdir -p "$home/data/app.tidewick.desktop"
  echo '{"tourShown": true}' >"$home/data/app.tidewick.desktop/settings.json"
  HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config \
    XDG_CACHE_HOME=$home/cache TIDEWICK_SYNC=off "$bin" --play-sample "$sample" >/dev/null 2>&1 &
  app=$!
  sleep "$settle"
  procs=$(tree_of "$app" | wc -l)
  before=$(ticks_of_tree "$app")
  sleep "$window"
  after=$(ticks_of_tree "$app")
  alive=$(kill -0 "$app" 2>/dev/null && echo yes || echo no)
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  if [[ $alive != yes ]]; then echo "$sample: the app ended before it was measured"; continue; fi
  rm -rf "$home"
  python3 -c "print('%s: idle card CPU %.1f %% of one core over %s s (%s processes)' % ('$sample', 100.0 * ($after - $before) / $hz / $window, $window, $procs))"
done
