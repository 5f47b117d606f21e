#!/usr/bin/env bash
# The 3D models page's pictures: from the page shown to every card of its first screenful with
# its picture made by the stage (an empty cache), and the same from the cache on a second
# showing; median of 5 fresh starts. On a private test desktop. Run after a build:
#   scripts/with-desktop bench/library_pictures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/home.sh
results=()
for i in $(seq "${RUNS:-5}"); do
  new_home
  mkdir -p "$home/cache"  # Mesa keeps its shader cache there
  line=$(in_home timeout 300 build/tidewick_library_probe page 2>/dev/null | tail -1)
  rm -rf "$home"
  results+=("$line")
  echo "run $i: $line"
done
printf '%s\n' "${results[@]}" | python3 -c '
import json, statistics, sys
rows = [json.loads(l) for l in sys.stdin if l.strip()]
rows = [r for r in rows if "error" not in r]
print("first screenful: %d cards with a pack" % rows[0]["cards"])
print("pictures made, median ms: %.1f" % statistics.median(r["made_ms"] for r in rows))
print("pictures from the cache, median ms: %.1f" % statistics.median(r["cached_ms"] for r in rows))
'
