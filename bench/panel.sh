#!/usr/bin/env bash
# From a question sent on the answer panel to its first step on the panel (median of 10), against
# the self-test's mock relay on a private test desktop: a 3D scene built on the stage (made ahead
# while the request runs) and a quick drawing on the overlay. Goal: under 1 s. Run after a build:
#   scripts/with-desktop bench/panel.sh
set -euo pipefail
cd "$(dirname "$0")/.."
home=$(mktemp -d /tmp/tw-bench.XXXXXX)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config \
  XDG_CACHE_HOME=$home/cache TIDEWICK_SYNC=off \
  timeout 400 build/tidewick_panel_probe "${RUNS:-10}" 2>/dev/null | tail -1
