#!/usr/bin/env bash
# The app starts on a data folder whose every store file is a FIFO, a link to /dev/zero or
# garbage: the main window comes up as usual and the stores say what they passed over.
source "$(dirname "$0")/lib.sh"
tw_own_session_bus "$0" "$@"
bin=$1
tw_private_home

data=$XDG_DATA_HOME/app.tidewick.desktop
note=0b6f3c0e-7c1e-4c43-9d0a-8b1f6f1c2a11
mkdir -p "$data/history" "$data/Notes/$note" "$data/Notes/snippets" "$data/Notes/reminders"
rm -f "$data/settings.json"
mkfifo "$data/settings.json" "$data/Notes/folders.json" "$data/Notes/$note/note.json"
ln -s /dev/zero "$data/history/index.json"
ln -s /dev/zero "$data/Notes/snippets/5e3e0c55-2a7a-4d8e-9a55-3f0f7c1b9e02.json"
head -c 4096 /dev/urandom >"$data/Notes/reminders/5e3e0c55-2a7a-4d8e-9a55-3f0f7c1b9e03.json"

"$bin" >"$TW_HOME/app.out" 2>&1 &
app=$!
tw_pids+=("$app")
tw_wait_window tidewick "$app" || tw_fail "main window never appeared: $(cat "$TW_HOME/app.out")"
tw_wait_log "notes: 0 notes, 0 folders" 5 || tw_fail "notes did not load"
tw_wait_log "snippets: 0" 5 || tw_fail "snippets did not load"
tw_wait_log "reminders: 0 (0 open)" 5 || tw_fail "reminders did not load"
tw_wait_log "reminders: skipping unreadable" 5 || tw_fail "the garbage reminder was not named"
kill -0 "$app" || tw_fail "the app ended"
# The FIFOs were never opened for a blocking read (a reader would still be waiting on them).
[[ -p "$data/Notes/folders.json" ]] || tw_fail "folders.json was replaced before any change"
echo "damaged data: ok"
