# Shared by the self-test's desktop tests: one run of `--selftest` in a private home, and the
# verdict on its report against the test's list of checks allowed to fail.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# Each run gets a session bus of its own, with a notification service on it: the accessibility
# registry that the app wakes on the shared test bus stops answering later tests once the app
# has gone, and the single-instance name must not meet another test's app.
tw_own_session_bus "$0" "$@"

# Takes the test's list of checks allowed to fail (pairs of arguments: the check's name, then why
# it may fail) and prints it in its order.
declare -A allowed=()
allowed_order=()
tw_selftest_allow() {
  while (($# >= 2)); do
    allowed[$1]=$2
    allowed_order+=("$1")
    shift 2
  done
  echo "checks allowed to fail:"
  local name
  for name in "${allowed_order[@]}"; do echo "  - $name: ${allowed[$name]}"; done
}

# Runs the app's self-test and checks the report is whole. $1: the app; $2: the folder name
# under the app's build folder where the report and pictures are kept for a person to look at;
# $3: the most seconds the run may take. Sets `checks` (one line per check: status, a tab, the
# name) and `selftest_code`.
tw_selftest_run() {
  local app=$1 kept_name=$2 seconds=$3
  tw_private_home
  local out=$TW_HOME/selftest
  if command -v dunst >/dev/null; then
    dunst >/dev/null 2>&1 &
    tw_pids+=($!)
  fi
  local started=$SECONDS
  set +e
  # The self-test runs with sync (its data and account are its own and the mock's).
  env -u TIDEWICK_SYNC timeout "$seconds" "$app" --selftest "$out" >"$TW_HOME/stdout" 2>"$TW_HOME/stderr"
  selftest_code=$?
  set -e
  echo "the self-test ran $((SECONDS - started)) s"
  cat "$TW_HOME/stdout"
  [[ $selftest_code == 0 || $selftest_code == 1 ]] || {
    tail -40 "$TW_HOME/stderr" >&2
    tw_fail "exit code $selftest_code"
  }
  [[ -f $out/report.json && -f $out/report.md ]] || tw_fail "no report in $out"
  local kept
  kept=$(dirname "$app")/$kept_name
  rm -rf "$kept" && mkdir -p "$kept" && cp "$out"/*.png "$out"/report.* "$kept"/ 2>/dev/null || true
  echo "--- report.md"
  cat "$out/report.md"

  checks=$(node -e '
    const report = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    for (const c of report.checks) console.log(`${c.status}\t${c.name}`);
    console.log(`ok\t${report.ok}`);
  ' "$out/report.json")
  local ok count result
  ok=$(grep '^ok	' <<<"$checks" | cut -f2)
  checks=$(grep -v '^ok	' <<<"$checks")
  count=$(wc -l <<<"$checks")
  result=$([[ $selftest_code == 0 ]] && echo PASSED || echo FAILED)
  grep -qx "selftest: $result ($count checks)" "$TW_HOME/stdout" ||
    tw_fail "the result line does not say $result ($count checks)"
  [[ ($selftest_code == 0 && $ok == true) || ($selftest_code == 1 && $ok == false) ]] ||
    tw_fail "exit $selftest_code with ok $ok"
}

# The last names of the run's checks, joined by "|": $1 of them.
tw_selftest_last_checks() {
  tail -"$1" <<<"$checks" | cut -f2 | paste -sd'|'
}

# Fails on a failed check that is not on the allowed list; names every listed check that passed
# or did not run, so that the list can shrink.
tw_selftest_verdict() {
  local unexpected=0 status name
  while IFS=$'\t' read -r status name; do
    [[ $status == fail ]] || continue
    if [[ -n ${allowed[$name]+set} ]]; then
      echo "allowed failure: $name (${allowed[$name]})"
    else
      echo "UNEXPECTED failure: $name" >&2
      unexpected=1
    fi
  done <<<"$checks"
  for name in "${allowed_order[@]}"; do
    if grep -qxF "pass	$name" <<<"$checks" || grep -qxF "warn	$name" <<<"$checks"; then
      echo "no longer failing, take it off the list: $name"
    elif ! cut -f2 <<<"$checks" | grep -qxF -- "$name"; then
      echo "not in the report, take it off the list: $name"
    fi
  done
  [[ $unexpected == 0 ]] || tw_fail "a check failed that is not on the list"
}
