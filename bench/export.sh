#!/usr/bin/env bash
# A five-step sample answer downloaded as a PDF and as an MP4, five times each (median), in the
# whole app on a private test desktop. Goals: the PDF under 1.5 s; the video made at least three
# times faster than it plays. Run after a build:
#   scripts/with-desktop bench/export.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/home.sh
new_home
trap 'rm -rf "$home"' EXIT
RUNS=${RUNS:-5} in_home timeout 600 build/tidewick_export_probe 2>/dev/null | grep '^{' | tee "$home/lines"
python3 - "$home/lines" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
for row in rows:
    if "error" in row:
        sys.exit("download failed: " + row["error"])
pdf = [r["ms"] for r in rows if r["format"] == "pdf"]
mp4 = [r for r in rows if r["format"] == "mp4"]
print("pdf median ms: %.0f (goal < 1500)" % statistics.median(pdf))
made = statistics.median(r["ms"] for r in mp4)
play = statistics.median(r["play_s"] for r in mp4) * 1000
print("mp4 median ms: %.0f for %.0f ms of video: %.2fx its play time (goal >= 3x)"
      % (made, play, play / made))
PY
