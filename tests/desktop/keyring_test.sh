#!/usr/bin/env bash
# The credential store for real, each case on a private session bus and in a private home:
# gnome-keyring unlocked with a login keyring of its own, then a bus on which no Secret Service
# can answer (nothing to activate). Runs credentials_test in both; the daemon is stopped by PID.
set -euo pipefail
test_bin=$(dirname "$1")/credentials_test
[[ -x $test_bin ]] || { echo "FAIL: no $test_bin" >&2; exit 1; }

if [[ "${TW_KEYRING_INNER:-}" == unlocked ]]; then
  keyring=""
  trap '[[ -n $keyring ]] && kill "$keyring" 2>/dev/null; [[ -n $keyring ]] && wait "$keyring" 2>/dev/null; true' EXIT
  printf 'tidewick-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$HOME/keyring.log" 2>&1 &
  keyring=$!
  for _ in $(seq 200); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
      grep -q true && break
    sleep 0.05
  done
  TW_KEYRING=unlocked "$test_bin" --gtest_filter='UnlockedKeyring.*:KeyringSignIn.*'
  exit
fi
if [[ "${TW_KEYRING_INNER:-}" == absent ]]; then
  TW_KEYRING=absent "$test_bin" --gtest_filter='NoKeychain*'
  exit
fi

home=$(mktemp -d /tmp/tw-keyring.XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config
export XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run XDG_STATE_HOME=$home/state
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

TW_KEYRING_INNER=unlocked dbus-run-session -- "$0" "$@"

# A session bus with no service folders: nobody owns the Secret Service name and nothing can
# be started to own it.
cat >"$home/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
TW_KEYRING_INNER=absent dbus-run-session --config-file="$home/bus.conf" -- "$0" "$@"
echo "keyring: ok"
