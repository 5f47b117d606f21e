#!/usr/bin/env bash
# Frame work of the card page while a ~6 KB card script streams in line by line (3 runs), in the
# app's own web view on a private test desktop. Run after a build and `npm run build` in web/:
#   scripts/with-desktop bench/card_frames.sh
set -euo pipefail
cd "$(dirname "$0")/.."
for i in $(seq "${RUNS:-3}"); do
  echo "run $i: $(timeout 120 build/tidewick_card_frames_bench "$PWD" 2>/dev/null | tail -1)"
done
