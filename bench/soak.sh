#!/usr/bin/env bash
# The memory of the app through a long session of use: LOOPS rounds (100 unless set) of a
# realistic loop against the built-in mock server (mark and ask, a follow-up, a level redraw, PNG
# and PDF downloads, a 3D ask on the panel, a model opened and closed, the Notes, Snippets,
# Reminders, History and 3D models pages, a note made and deleted, a note on the notch). PSS of
# every process of the app after the set-up, after loop 10 and every 10 loops, and after the
# windows are closed and IDLE seconds (60 unless set) have passed. Goals: under 40 MB of growth
# from loop 10 to the last loop; after the idle wait within 30 MB of the set-up's figure.
# Run after a build, on a private test desktop:
#   scripts/with-desktop bench/soak.sh     # LOOPS=20 IDLE=60 for a shorter run, BIN=another probe
# EVERY=1 reads after each loop, STEPS=ask,download,… runs only those steps, SMAPS=<folder> keeps
# each process's memory map at each reading (which mappings grow).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/home.sh
loops=${LOOPS:-100}
idle=${IDLE:-60}
new_home tw-soak
out=$(mktemp /tmp/tw-soak-out.XXXXXX)
in_home timeout $((loops * 180 + idle + 300)) "${BIN:-build/tidewick_soak_probe}" "$loops" "$idle" \
  2>"$home/stderr.log" | tee "$out" | grep '^{"at"' || true
grep '^soak:' "$home/stderr.log" | head -20 || true
python3 - "$out" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.startswith('{"at"')]
def by(at, loops=None):
    for r in rows:
        if r["at"] == at and (loops is None or r["loops"] == loops):
            return r
setup, idle = by("setup"), by("idle")
loop_rows = [r for r in rows if r["at"] == "loop"]
warm = by("loop", 10)
if warm and loop_rows:
    last = loop_rows[-1]
    print("growth from loop 10 to loop %d: %+.1f MB PSS (goal under 40)" %
          (last["loops"], last["pss_mb"] - warm["pss_mb"]))
    for name, mb in last["by_process"].items():
        print("  %s: %+.1f MB" % (name, mb - warm["by_process"].get(name, 0)))
if setup and idle:
    print("after the windows closed and the idle wait: %+.1f MB from the set-up's %.1f MB "
          "(goal within 30)" % (idle["pss_mb"] - setup["pss_mb"], setup["pss_mb"]))
    for name, mb in idle["by_process"].items():
        print("  %s: %.1f MB (set-up %.1f)" % (name, mb, setup["by_process"].get(name, 0)))
if rows and rows[-1]["trouble"]:
    print("steps that did not happen as a user would see them: %d (see above)" % rows[-1]["trouble"])
PY
rm -rf "$home" "$out"
