#!/usr/bin/env bash
# Each check that guards a feature must fail when that feature is broken. The app runs the pages'
# checks and a few groups of checks, once as it is and once with each fault injected in turn;
# with a fault, exactly the checks it breaks fail and every other check passes.
source "$(dirname "$0")/selftest_lib.sh"
app=$1
unset TIDEWICK_SELFTEST_QUICK
export TIDEWICK_SELFTEST_WATCHDOG_S=150
export TIDEWICK_SELFTEST_GROUPS=sign-in,input

# A fault, then the checks it must fail, separated by "|" ("" for the run without a fault).
faults=(
  ""
  "session-end-fails" "Sign out|Google: the link back through the system"
  "autostart-unreadable" "Launch at login switch"
)
run_with_fault() {
  local fault=$1 expected=$2
  echo "=== fault: ${fault:-none}"
  allowed=()
  allowed_order=()
  local name
  IFS='|' read -ra names <<<"$expected"
  for name in "${names[@]}"; do tw_selftest_allow "$name" "the fault $fault breaks it"; done
  [[ -n "${TW_HOME:-}" ]] && rm -rf "$TW_HOME"
  TIDEWICK_SELFTEST_FAULT=$fault tw_selftest_run "$app" "selftest-fault-${fault:-none}" 180
  tw_selftest_verdict
  for name in "${names[@]}"; do
    grep -qxF "fail	$name" <<<"$checks" || tw_fail "with $fault, \"$name\" did not fail"
  done
}
run_with_fault "" ""
set -- "${faults[@]:1}"
while (($# >= 2)); do
  run_with_fault "$1" "$2"
  shift 2
done
echo "selftest faults: ok"
