#!/usr/bin/env bash
# A backup of 5,000 notes: median of 3 runs (goal under 5 s). Run after a build:
#   bench/backup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build/backup_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_filter=BM_BackupOf5000Notes
