# Shared by the desktop tests: a private home for the app and helpers to wait on it.
set -euo pipefail

tw_pids=()
tw_cleanup() {
  for pid in "${tw_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${tw_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # WebKit may still write its caches while the app ends: a folder left behind is not a failure.
  if [[ -n "${TW_HOME:-}" ]]; then rm -rf "$TW_HOME" 2>/dev/null || true; fi
  if [[ -n "${TW_PRIVATE_BUS:-}" ]]; then rm -rf "$TW_PRIVATE_BUS" 2>/dev/null || true; fi
}
trap tw_cleanup EXIT

# Runs the calling script again ("$0" "$@") on a session bus of its own. It gets its own runtime
# folder too: the accessibility bus that the app wakes puts its socket there, and would
# otherwise take over (and on leaving remove) the one the shared test bus uses in ~/.cache.
tw_own_session_bus() {
  [[ -n "${TW_PRIVATE_BUS:-}" ]] && return 0
  TW_PRIVATE_BUS=$(mktemp -d /tmp/tw-bus.XXXXXX)
  export TW_PRIVATE_BUS XDG_RUNTIME_DIR=$TW_PRIVATE_BUS
  exec dbus-run-session -- bash "$@"
}

tw_private_home() {
  TW_HOME=$(mktemp -d /tmp/tw-home.XXXXXX)
  export HOME=$TW_HOME
  export XDG_DATA_HOME=$TW_HOME/data XDG_CONFIG_HOME=$TW_HOME/config
  export XDG_STATE_HOME=$TW_HOME/state XDG_CACHE_HOME=$TW_HOME/cache
  export TIDEWICK_SYNC=off
  TW_LOG=$XDG_STATE_HOME/app.tidewick.desktop/logs/tidewick.log
  # Not a first start: the tour would cover the screen 1.2 s after the set-up.
  mkdir -p "$XDG_DATA_HOME/app.tidewick.desktop"
  echo '{"tourShown": true}' >"$XDG_DATA_HOME/app.tidewick.desktop/settings.json"
}

# Waits until the log holds a line matching $1 (at most $2 seconds).
tw_wait_log() {
  local pattern=$1 seconds=${2:-20}
  for _ in $(seq $((seconds * 20))); do
    [[ -f "$TW_LOG" ]] && grep -q -- "$pattern" "$TW_LOG" && return 0
    sleep 0.05
  done
  echo "log never showed: $pattern" >&2
  [[ -f "$TW_LOG" ]] && cat "$TW_LOG" >&2
  return 1
}

# Waits for a visible window titled exactly $1 that belongs to process $2 (other tests on the
# same display may show windows of the same title; `--all`: every criterion must hold). Each
# search is retried: xdotool ends with BadWindow when another test's window goes away while it
# looks.
tw_wait_window() {
  local seconds=${3:-20}
  for _ in $(seq $((seconds * 20))); do
    xdotool search --all --onlyvisible --pid "$2" --name "^$1\$" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

tw_fail() {
  echo "FAIL: $*" >&2
  exit 1
}
