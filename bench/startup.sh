#!/usr/bin/env bash
# Cold start to `main` shown and loaded (median of 10), the memory of the app with every window
# of the set-up and the card showing a sample, and the first-show time of each window whose page
# loads on first show, then the Notes page opened and timed to its list drawn, on a private test
# desktop. DATA=1 runs on a generated data folder of 5,000 notes, 2,000 reminders and 2,000
# snippets (bench/make_data.py) instead of an empty one. Run after a build:
#   scripts/with-desktop bench/startup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/home.sh
bin=${BIN:-build/tidewick_startup_probe}
runs=${RUNS:-10}
results=()
for i in $(seq "$runs"); do
  new_home
  if [[ -n "${DATA:-}" ]]; then python3 bench/make_data.py "$home/data"; fi
  line=$(in_home timeout 60 "$bin" 2>/dev/null | tail -1)
  rm -rf "$home"
  results+=("$line")
  echo "run $i: $line"
done
printf '%s\n' "${results[@]}" | python3 -c '
import json, statistics, sys
rows = [json.loads(l) for l in sys.stdin if l.strip()]
print("startup median ms: %.1f" % statistics.median(r["startup_ms"] for r in rows))
print("memory median MB (PSS, all processes): %.1f" % statistics.median(r["pss_mb"] for r in rows))
for name in rows[0].get("pss_mb_by_process", {}):
    print("  of it, %s: %.1f" % (name, statistics.median(r["pss_mb_by_process"][name] for r in rows)))
for label in rows[0].get("first_show_ms", {}):
    times = [r["first_show_ms"][label] for r in rows if label in r.get("first_show_ms", {})]
    print("first show median ms, %s: %.1f" % (label, statistics.median(times)))
for label in rows[0].get("first_show_added_mb", {}):
    added = [r["first_show_added_mb"][label] for r in rows if label in r.get("first_show_added_mb", {})]
    print("memory its first show added, median MB, %s: %.1f" % (label, statistics.median(added)))
print("notes list drawn median ms: %.1f" % statistics.median(r["notes_list_ms"] for r in rows))
print("memory median MB with the Notes page shown: %.1f"
      % statistics.median(r["pss_mb_notes_shown"] for r in rows))
'
