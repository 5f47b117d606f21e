#!/usr/bin/env bash
# The quick self-test end to end: the app with `--selftest` and TIDEWICK_SELFTEST_QUICK=1 in a
# private home on the test desktop. It passes when the run ended by itself (0 or 1), wrote a
# complete report, and every failed check is on the list below with its reason.
source "$(dirname "$0")/lib.sh"
app=$1
tw_private_home
out=$TW_HOME/selftest
export TIDEWICK_SELFTEST_QUICK=1

# Checks allowed to fail, each with why. Shrink this list as the missing parts arrive.
declare -A allowed=(
  ["Update feed"]="it asks the real update feed over the network, which no machine here can reach"
  ["Words in the mark go with the question"]="the mark is drawn on the blank ruled screen picture, in which text recognition finds no words"
)
echo "checks allowed to fail:"
for name in "${!allowed[@]}"; do echo "  - $name: ${allowed[$name]}"; done

set +e
timeout 170 "$app" --selftest "$out" >"$TW_HOME/stdout" 2>"$TW_HOME/stderr"
code=$?
set -e
cat "$TW_HOME/stdout"
[[ $code == 0 || $code == 1 ]] || { tail -40 "$TW_HOME/stderr" >&2; tw_fail "exit code $code"; }
[[ -f $out/report.json && -f $out/report.md ]] || tw_fail "no report in $out"
# The report and the pictures stay in the build folder for a person to look at.
kept=$(dirname "$app")/selftest-quick
rm -rf "$kept" && mkdir -p "$kept" && cp "$out"/*.png "$out"/report.* "$kept"/ 2>/dev/null || true
echo "--- report.md"
cat "$out/report.md"

# One line per check from report.json: status, a tab, the name.
checks=$(node -e '
  const report = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  for (const c of report.checks) console.log(`${c.status}\t${c.name}`);
  console.log(`ok\t${report.ok}`);
' "$out/report.json")
count=$(grep -vc '^ok	' <<<"$checks")
ok=$(grep '^ok	' <<<"$checks" | cut -f2)
result=$([[ $code == 0 ]] && echo PASSED || echo FAILED)
grep -qx "selftest: $result ($count checks)" "$TW_HOME/stdout" ||
  tw_fail "the result line does not say $result ($count checks)"
[[ ($code == 0 && $ok == true) || ($code == 1 && $ok == false) ]] || tw_fail "exit $code with ok $ok"
# A quick run ends with the update feed and the log file.
[[ $(grep -v '^ok	' <<<"$checks" | tail -2 | cut -f2 | paste -sd'|') == "Update feed|Log file" ]] ||
  tw_fail "the quick run did not end with \"Update feed\" and \"Log file\""

unexpected=0
while IFS=$'\t' read -r status name; do
  [[ $status == fail ]] || continue
  if [[ -n ${allowed[$name]+set} ]]; then
    echo "allowed failure: $name (${allowed[$name]})"
  else
    echo "UNEXPECTED failure: $name" >&2
    unexpected=1
  fi
done <<<"$checks"
for name in "${!allowed[@]}"; do
  grep -qxF "pass	$name" <<<"$checks" && echo "no longer failing, take it off the list: $name"
done
[[ $unexpected == 0 ]] || tw_fail "a check failed that is not on the list"
echo "selftest quick run: ok ($count checks)"
