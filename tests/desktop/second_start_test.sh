#!/usr/bin/env bash
# A second start hands a deep link to the running instance and ends with 0; the first
# instance receives the link and keeps running.
# Both starts get a session bus of their own: the single-instance name must not meet an app
# that another test runs on the shared test bus.
source "$(dirname "$0")/lib.sh"
tw_own_session_bus "$0" "$@"
bin=$1
tw_private_home

"$bin" >"$TW_HOME/first.out" 2>&1 &
first=$!
tw_pids+=("$first")
tw_wait_window tidewick "$first" || tw_fail "main window never appeared"

set +e
timeout 15 "$bin" "app.tidewick.desktop://callback?rotating_token_nonce=abcdef1234567890" \
  >"$TW_HOME/second.out" 2>&1
code=$?
set -e
[[ $code -eq 0 ]] ||
  tw_fail "second start ended with $code: $(cat "$TW_HOME/second.out") -- first: $(cat "$TW_HOME/first.out")"
tw_wait_log "deep link: Google sign-in came back" 10 || tw_fail "link not received"
grep -q "rotating_token_nonce" "$TW_LOG" && tw_fail "the link's query reached the log"

# A sample asked for by a second start plays on the running instance's card.
"$bin" --play-sample deltoid >/dev/null 2>&1 || tw_fail "second start with switches failed"
tw_wait_log "sample deltoid played" 20 || tw_fail "the running instance did not play the sample"
kill -0 "$first" || tw_fail "first instance ended"
echo "second start: ok"
