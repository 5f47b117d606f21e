#!/usr/bin/env bash
# The whole self-test (no quick cut) end to end against its mock server on the test desktop. It
# passes when the run ended by itself (0 or 1), wrote a complete report ending with "Log file",
# and every failed check is on the list below with its reason.
source "$(dirname "$0")/selftest_lib.sh"
app=$1
unset TIDEWICK_SELFTEST_QUICK
# A hung check ends the run with its report (code 3) before the test's own time limit.
export TIDEWICK_SELFTEST_WATCHDOG_S=400

# THE list of checks allowed to fail in a full run, each as a name and why (empty now). It only
# ever shrinks: the change that makes a group pass takes its line off.
tw_selftest_allow
tw_selftest_run "$app" selftest-full 440
[[ $(tw_selftest_last_checks 1) == "Log file" ]] || tw_fail "the full run did not end with \"Log file\""
grep -q $'\tUpdate feed$' <<<"$checks" && tw_fail "\"Update feed\" ran outside a quick run"
tw_selftest_verdict
echo "selftest full run: ok ($(wc -l <<<"$checks") checks)"
