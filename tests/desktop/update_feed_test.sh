#!/usr/bin/env bash
# The app's own update feed check pointed at a feed on this computer (TIDEWICK_UPDATE_URL) in a
# quick self-test run: the same version is nothing newer, and a newer version whose signature is
# not from the built-in key is refused before anything is downloaded.
source "$(dirname "$0")/selftest_lib.sh"
app=$1
export TIDEWICK_SELFTEST_QUICK=1

feed_dir=$(mktemp -d)
port_file=$feed_dir/port
# A plain file server on a free port of 127.0.0.1; it logs every request it gets.
python3 - "$feed_dir" "$port_file" >"$feed_dir/requests.log" 2>&1 <<'PY' &
import functools, http.server, sys
root, port_file = sys.argv[1], sys.argv[2]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
open(port_file, "w").write(str(server.server_address[1]))
server.serve_forever()
PY
tw_pids+=($!)
for _ in $(seq 100); do [[ -s $port_file ]] && break; sleep 0.1; done
[[ -s $port_file ]] || tw_fail "the feed server did not start"
export TIDEWICK_UPDATE_URL="http://127.0.0.1:$(cat "$port_file")/linux/latest.json"
mkdir -p "$feed_dir/linux"

# A minisign signature file in form, from a key that is not the app's (id 0102030405060708).
stranger_signature() {
  local first global
  first=$( (printf 'ED\x01\x02\x03\x04\x05\x06\x07\x08'; head -c 64 /dev/urandom) | base64 -w0)
  global=$(head -c 64 /dev/urandom | base64 -w0)
  printf 'untrusted comment: signature\n%s\ntrusted comment: timestamp:1\tversion:1.3.0\n%s\n' "$first" "$global"
}
publish() {
  local signature
  signature=$(stranger_signature | base64 -w0)
  printf '{"version":"%s","url":"http://127.0.0.1:1/linux/tidewick","signature":"%s"}' \
    "$1" "$signature" >"$feed_dir/linux/latest.json"
}
feed_check() {
  node -e '
    const report = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const check = report.checks.find((c) => c.name === "Update feed");
    console.log(check ? `${check.status}|${check.detail}` : "missing");
  ' "$TW_HOME/selftest/report.json"
}

tw_selftest_allow "Update feed" "the second run's feed offers an update signed by another key"
publish 1.2.1
tw_selftest_run "$app" update-feed-same 170
[[ $(feed_check) == "pass|the feed answers; nothing newer than 1.2.1" ]] ||
  tw_fail "same version: $(feed_check)"

publish 1.3.0
tw_selftest_run "$app" update-feed-stranger 170
[[ $(feed_check) == "fail|the signature was made with another key (0807060504030201, not 21DEC8AED93CCDEF)" ]] ||
  tw_fail "another key: $(feed_check)"
grep -q 'GET /linux/latest.json' "$feed_dir/requests.log" || tw_fail "the feed was not asked"
! grep -q 'GET /linux/tidewick' "$feed_dir/requests.log" || tw_fail "the check downloaded the file"
rm -rf "$feed_dir"
echo "update feed check against a local feed: ok"
