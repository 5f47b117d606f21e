#!/usr/bin/env bash
# Each check that guards a feature must fail when that feature is broken. The app runs the pages'
# checks and the groups of checks a fault touches, once as it is and once with each fault
# injected in turn; with a fault, exactly the checks it breaks fail and every other check passes.
# Last, a run that ends right after switching the user's start-at-login entry: the next start
# puts the entry back as it was.
source "$(dirname "$0")/selftest_lib.sh"
app=$1
unset TIDEWICK_SELFTEST_QUICK
export TIDEWICK_SELFTEST_WATCHDOG_S=200

# A fault, the groups it runs, then the checks it must fail, separated by "|".
faults=(
  "" "mark,notch,sign-in,input,notes,sync,3d" ""
  "session-end-fails" "sign-in" "Sign out|Google: the link back through the system"
  "autostart-unreadable" "input" "Launch at login switch"
  "ocr-other-words" "mark" "Reading the words in a picture|Words in the mark go with the question"
  "no-notification" "notes" "A due reminder is shown as a notification"
  "stage-command-bridge" "3d" "3D stage: no network, no commands"
  "page-never-loads" "notch" "Notch panel at the top of the screen"
  "stale-push" "notes,sync" "Sync: changes made on a Mac come down"
)
run_with_fault() {
  local fault=$1 groups=$2 expected=$3
  echo "=== fault: ${fault:-none}, groups $groups"
  allowed=()
  allowed_order=()
  local name names=()
  [[ -n $expected ]] && IFS='|' read -ra names <<<"$expected"
  for name in "${names[@]}"; do tw_selftest_allow "$name" "the fault $fault breaks it"; done
  [[ -n "${TW_HOME:-}" ]] && rm -rf "$TW_HOME"
  TIDEWICK_SELFTEST_GROUPS=$groups TIDEWICK_SELFTEST_FAULT=$fault \
    tw_selftest_run "$app" "selftest-fault-${fault:-none}" 240
  tw_selftest_verdict
  for name in "${names[@]}"; do
    grep -qxF "fail	$name" <<<"$checks" || tw_fail "with $fault, \"$name\" did not fail"
  done
}
set -- "${faults[@]}"
while (($# >= 3)); do
  run_with_fault "$1" "$2" "$3"
  shift 3
done

echo "=== a run that ends after switching the start-at-login entry"
[[ -n "${TW_HOME:-}" ]] && rm -rf "$TW_HOME"
tw_private_home
entry=$XDG_CONFIG_HOME/autostart/app.tidewick.desktop.desktop
mkdir -p "$(dirname "$entry")"
printf '[Desktop Entry]\nType=Application\nName=tidewick\nExec=/opt/tidewick --at-login --mine\n' >"$entry"
cp "$entry" "$TW_HOME/entry-before"
set +e
TIDEWICK_SELFTEST_GROUPS=input TIDEWICK_SELFTEST_FAULT=run-ends-after-login-switch \
  timeout 240 env -u TIDEWICK_SYNC "$app" --selftest "$TW_HOME/selftest" >"$TW_HOME/stdout" 2>&1
code=$?
set -e
[[ $code == 3 ]] || tw_fail "the run did not end at the switch (exit $code)"
[[ ! -e $entry ]] || tw_fail "the run ended without switching the entry off"
# The next start, a self-test of the pages' checks alone, puts it back before anything else.
set +e
TIDEWICK_SELFTEST_GROUPS= timeout 240 env -u TIDEWICK_SYNC "$app" --selftest "$TW_HOME/selftest" \
  >"$TW_HOME/stdout" 2>&1
set -e
cmp "$TW_HOME/entry-before" "$entry" || tw_fail "the entry was not put back as it was"
echo "selftest faults: ok"
