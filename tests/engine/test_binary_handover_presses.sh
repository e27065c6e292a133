#!/usr/bin/env bash
# The real binary under Xvfb with the audio rig, translating into English with German and French
# beside it, against the fake service. The service ends a connection with goAway (and closes it
# 3 s later); inside that handover, while the run holds the old connection and the new one, the
# operator presses Stop (F9), switches the language (the window's "Translate to" list), or stops
# an extra language's run (a switch to that language, Stop during its handover). Each press
# lands either before the new connection's setupComplete (the fake holds it) or after it, while
# the old one is still open. The application must live through every press, end every connection
# of the run it stopped, and go live again. HANDOVER_PRESSES sets how many presses (6 unless
# given: each kind once); under ASan the run must leave no report.
set -uo pipefail
app=${1:?app binary}
service=${2:?fake_live_service binary}
presses=${HANDOVER_PRESSES:-6}
source "$(dirname "$0")/../tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"

state="$HOME/service.json"
events="$HOME/events.jsonl"
fifo="$HOME/service.fifo"
mkfifo "$fifo"
"$service" --port 0 --state "$state" --key AIzaPRESSES --commands --events "$events" --interval-ms 300 \
  --fragment "one " --fragment "two " <"$fifo" >"$HOME/service.port" 2>"$HOME/service.log" &
SERVICE_PID=$!
exec 4>"$fifo"
cleanup() {
  stop_fake_service
  stop_xvfb
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$HOME/service.port" ] && break; sleep 0.1; done
port=$(head -n1 "$HOME/service.port")
[ -n "$port" ] || fail "the fake service did not start: $(cat "$HOME/service.log")"

start_xvfb
trap cleanup EXIT
write_quiet_config audio_in_name=room_mic source_language=Auto-detect target_language=English \
  extra_target_languages:='["German", "French"]' live_api_url="ws://127.0.0.1:$port"
write_api_key AIzaPRESSES

# count KIND CODE: events of that kind on connections set up for target CODE
count() {
  python3 - "$events" "$1" "$2" <<'PY'
import json, sys
events = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
target = {e["connection"]: e.get("target") for e in events if e["event"] == "setup"}
print(sum(1 for e in events if e["event"] == sys.argv[2] and target.get(e["connection"]) == sys.argv[3]))
PY
}
# open_for CODE: open connections set up for CODE, as the fake's state says
open_for() {
  python3 -c 'import json,sys; l=json.load(open(sys.argv[1]))["languages"].get(sys.argv[2]); print(1 if l and l["open"] else 0)' \
    "$state" "$1" 2>/dev/null || echo 0
}
more_than() { [ "$(count "$1" "$2")" -gt "$3" ]; }
no_connection_open() { [ "$(field open_connections)" = 0 ]; }
live() { # CODE...: each of these targets has an open, set-up connection taking audio
  local code
  for code in "$@"; do [ "$(open_for "$code")" = 1 ] || return 1; done
}
alive() { kill -0 "$APP_PID" 2>/dev/null || fail "the application ended at press $n ($1): $(tail -20 "$HOME/app.log")"; }
focus() { xdotool mousemove --window "$main" 600 100 click 1; }
quick_switch() { # NAME Y: NAME in the window's "Translate to" list at Y (lower with more rows)
  xdotool mousemove --window "$main" 170 "$2" click 1
  sleep 0.5
  xdotool type "$1"
  xdotool key Return
  sleep 0.3
  xdotool mousemove --window "$main" 600 100
}

start_app "$app"
main=$APP_WINDOW
sleep 0.5
focus
xdotool key F9
wait_until 30 live en de fr || fail "Start did not bring up en, de and fr: $(cat "$state"; tail -5 "$HOME/app.log")"

# handover CODE MOMENT: goAway on CODE's connection; returns once the press's moment is there:
# "early" (the new connection's setup read, its setupComplete held) or "late" (set up, the old
# one still open: the fake closes it 3 s after the goAway).
handover() {
  local before
  [ "$2" = early ] && say "stall-setup on"
  before=$(count setup "$1")
  local done_before
  done_before=$(count setup_complete "$1")
  say "goaway $1 3"
  wait_until 10 more_than setup "$1" "$before" || fail "goAway on $1 brought no new setup: $(tail -5 "$HOME/app.log")"
  # The held setup stays held; the setups after the press are answered.
  say "stall-setup off"
  if [ "$2" = late ]; then
    wait_until 10 more_than setup_complete "$1" "$done_before" || fail "the new $1 connection was not set up"
  fi
  # Both connections of the language are open at the press.
  at_press=$(field open_connections)
}

primary=en
n=0
while [ "$n" -lt "$presses" ]; do
  kind=$((n % 6))
  case $kind in
    0|1) # Stop inside the primary's handover, then Start again
      moment=$([ $kind = 0 ] && echo early || echo late)
      handover "$primary" "$moment"
      focus; xdotool key F9
      wait_until 10 no_connection_open || fail "press $n (stop, $moment): $(field open_connections) connections still open"
      alive "stop, $moment"
      focus; xdotool key F9
      wait_until 30 live en de fr || fail "press $n: Start after the stop did not bring every language back: $(cat "$state")"
      ;;
    2|3) # the quick switch inside the primary's handover: English → German, German → English
      moment=$([ $kind = 2 ] && echo early || echo late)
      handover "$primary" "$moment"
      if [ "$primary" = en ]; then quick_switch German 324; primary=de; else quick_switch English 342; primary=en; fi
      alive "switch, $moment"
      if [ "$primary" = de ]; then
        wait_until 30 live de fr || fail "press $n: German is not live after the switch: $(cat "$state")"
        wait_until 10 bash -c "[ \"\$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[\"languages\"][\"en\"][\"open\"])' $state)\" = False ]" ||
          fail "press $n: English stayed open after the switch"
      else
        wait_until 30 live en de fr || fail "press $n: every language is not live after the switch back: $(cat "$state")"
      fi
      ;;
    4|5) # an extra language's run stopped inside its handover: Stop during French's handover
      moment=$([ $kind = 4 ] && echo early || echo late)
      handover fr "$moment"
      focus; xdotool key F9
      wait_until 10 no_connection_open || fail "press $n (extra, $moment): $(field open_connections) connections still open"
      alive "extra, $moment"
      focus; xdotool key F9
      if [ "$primary" = en ]; then
        wait_until 30 live en de fr || fail "press $n: Start did not bring every language back: $(cat "$state")"
      else
        wait_until 30 live de fr || fail "press $n: Start did not bring German and French back: $(cat "$state")"
      fi
      ;;
  esac
  alive "after the press"
  n=$((n + 1))
  echo "press $n (kind $kind, $moment): $at_press connections open at the press"
done

[ "$(field faults)" = "[]" ] || fail "the fake found faults: $(field faults)"
kill -TERM "$APP_PID"
wait_for_exit "$APP_PID" 20
code=$?
APP_PID=
grep -q "ERROR: AddressSanitizer\|ERROR: LeakSanitizer\|runtime error:" "$HOME/app.log" &&
  fail "the sanitizer reported: $(grep -A30 'ERROR: \|runtime error:' "$HOME/app.log" | head -60)"
[ "$code" = 0 ] || fail "the application exited with $code: $(tail -20 "$HOME/app.log")"
say quit
echo "handover presses: $presses passed"
