#!/usr/bin/env bash
# The quick self-test end to end: the app with `--selftest` and TIDEWICK_SELFTEST_QUICK=1 in a
# private home on the test desktop. It passes when the run ended by itself (0 or 1), wrote a
# complete report, and every failed check is on the list below with its reason.
source "$(dirname "$0")/selftest_lib.sh"
app=$1
export TIDEWICK_SELFTEST_QUICK=1

# Checks allowed to fail, each with why. Shrink this list as the missing parts arrive.
tw_selftest_allow \
  "Update feed" "it asks the real update feed over the network, which no machine here can reach"
tw_selftest_run "$app" selftest-quick 170
# A quick run ends with the update feed and the log file.
[[ $(tw_selftest_last_checks 2) == "Update feed|Log file" ]] ||
  tw_fail "the quick run did not end with \"Update feed\" and \"Log file\""
tw_selftest_verdict
echo "selftest quick run: ok ($(wc -l <<<"$checks") checks)"
