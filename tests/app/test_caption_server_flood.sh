#!/usr/bin/env bash
# The real binary under `prlimit --nofile=256` (macOS's default), live against the fake Live API
# with the caption server on, while 2,000 connections (idle and dribbling, reopened whenever the
# server closes them) come at the caption server: polls keep being answered (p99 under 50 ms)
# with the live caption, the run stays live (a caption sent during the flood arrives, the service
# saw one connection with the right key and refused none), the process lives and holds no more
# descriptors than its limit allows, and the key is nowhere in the app's output; after the flood
# everything is as before. (No accessibility bus here: its connection would take descriptors
# from the 256 the flood is about, and polls were seen answered later with it.)
set -uo pipefail
app=${1:?app binary}
service=${2:?fake_live_service binary}
here=$(dirname "$0")
source "$here/../tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"
command -v prlimit >/dev/null || fail "prlimit is missing"

# The fake service, told what to say through a pipe.
key=AIzaFLOODc4f7e2a9b1d6
start_fake_service "$service" "$key"
cleanup() {
  [ -n "${FLOOD_PID:-}" ] && kill "$FLOOD_PID" 2>/dev/null
  stop_fake_service
  stop_xvfb
}

start_xvfb
trap cleanup EXIT
obs_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("",0)); print(s.getsockname()[1])')
write_quiet_config audio_in_name=room_mic source_language=Swedish target_language=English \
  live_api_url="ws://127.0.0.1:$port" obs_enabled:=true obs_port="$obs_port"
write_api_key "$key"

# A sanitized build beside other tests can take well over the usual 20 s to map its window.
start_app --timeout 90 prlimit --nofile=256 "$app"
main=$APP_WINDOW
sleep 0.5
[ "$(awk '/Max open files/ {print $4}' "/proc/$APP_PID/limits")" = 256 ] || fail "the app does not run with 256 open files"

# F1, then Start at the dialog's bottom right.
dialog=$(open_settings "$main") || fail "F1 did not open the settings dialog"
sleep 0.5
click_dialog_start "$dialog"
wait_until 30 has_setup || fail "no session was set up: $(tail -5 "$HOME/app.log")"

caption_is() { # TEXT-FRAGMENT: waits until /caption shows it
  for _ in $(seq 100); do
    curl -fsS --max-time 2 "http://127.0.0.1:$obs_port/caption" 2>/dev/null | grep -q "$1" && return 0
    sleep 0.1
  done
  return 1
}
say "fragment Good evening and welcome to all of you. "
caption_is "Good evening" || fail "the caption did not reach /caption before the flood"
before=$(python3 "$here/caption_flood.py" polls "$obs_port" 100 20)

python3 "$here/caption_flood.py" flood "$obs_port" 2000 25 >"$HOME/flood.out" 2>&1 &
FLOOD_PID=$!
sleep 3
during=$(python3 "$here/caption_flood.py" polls "$obs_port" 300 30)
say "fragment The choir sings while the doors stay open. "
caption_is "The choir" || fail "a caption sent during the flood did not arrive"
fds=$(ls "/proc/$APP_PID/fd" | wc -l)
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended during the flood: $(tail -5 "$HOME/app.log")"
wait "$FLOOD_PID"
FLOOD_PID=
opened=$(cat "$HOME/flood.out")
after=$(python3 "$here/caption_flood.py" polls "$obs_port" 100 20)
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended after the flood"
say "fragment And now the reading. "
caption_is "the reading" || fail "captions stopped after the flood"
[ "$(field connections)" = 1 ] || fail "the session was cut during the flood ($(field connections) connections)"
[ "$(field faults)" = "[]" ] || fail "the fake found faults: $(field faults)"
[ "$(field credentials)" = "['$key']" ] || fail "the fake got credentials other than the key"
[ "$(field refusals)" = 0 ] || fail "the fake refused $(field refusals) connections"
# The key itself, whole, must never be in what the app prints.
grep -qF "$key" "$HOME/app.log" && fail "the app's output holds the API key"

echo "before: $before"
echo "during ($opened connections opened in all, $fds descriptors open in the app): $during"
echo "after:  $after"
# The 50 ms bound is the optimised build's; a sanitized debug build runs several times slower and
# is held to every poll being answered within a second or two (VANNOR_POLL_P99_LIMIT_MS).
python3 - "$before" "$during" "$after" "${VANNOR_POLL_P99_LIMIT_MS:-50}" <<'PY' || fail "polls were not answered in time"
import json, sys
before, during, after = (json.loads(a) for a in sys.argv[1:4])
limit_ms = float(sys.argv[4])
ok = True
for name, r in (("before", before), ("during", during), ("after", after)):
    if r["failures"] or r["p99_ms"] >= limit_ms:
        print(f"{name}: {r}")
        ok = False
if during["text"] is None or after["text"] is None:
    ok = False
sys.exit(0 if ok else 1)
PY
[ "$fds" -lt 256 ] || fail "the app holds $fds descriptors"
say quit
echo "caption server flood: passed"
