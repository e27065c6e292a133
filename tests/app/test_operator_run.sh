#!/usr/bin/env bash
# The real binary under Xvfb with the audio rig and the fake Live API service, as an operator
# runs an event: F1 opens the settings dialog, its microphone picker has the rig's room_mic,
# Start starts a run against the fake with that device (the fake records the connection, the
# key and the room's sound) and the status dot turns green (read over the accessibility bus).
# The Screen button's caption window then mirrors the caption the fake sends (white text on
# black). A screenshot of the operator window with live captions goes to the shots folder.
set -uo pipefail
app=${1:?app binary}
lister=${2:?list_audio_devices binary}
service=${3:?fake_live_service binary}
shots=${4:-.}
source "$(dirname "$0")/../tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"
mkdir -p "$shots"

devices=$("$lister") || fail "could not list the audio devices"
printf '%s\n' "$devices" | grep -qP '^in\t[0-9]+: room_mic$' || fail "room_mic is not among the inputs: $devices"

# The fake service, told what to say through a pipe.
start_fake_service "$service" AIzaOPERATORRUN
cleanup() {
  stop_fake_service
  stop_xvfb
}
trap cleanup EXIT
wait_field() { # NAME PYTHON-CONDITION-ON-v [TIMEOUT_S]
  local v
  for _ in $(seq $((${3:-30} * 10))); do
    v=$(field "$1")
    [ -n "$v" ] && python3 -c "v=$v; import sys; sys.exit(0 if ($2) else 1)" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

start_xvfb
trap cleanup EXIT
start_a11y_bus
write_quiet_config audio_in_name=room_mic audio_in_device:=999 source_language=Swedish target_language=English \
  live_api_url="ws://127.0.0.1:$port"
write_api_key AIzaOPERATORRUN

start_app "$app"
main=$APP_WINDOW
sleep 0.5


idle_shot=$(shot "$main" idle)
idle=$(status_now) || fail "could not read the status over the accessibility bus"
[ "${idle%%$'\t'*}" = grey ] || fail "the status dot is not grey before any run: $idle"
read -r row _ _ _ _ screen_x _ _ _ _ _ < <(find_buttons "$idle_shot" 10)
[ -n "${screen_x:-}" ] || fail "could not find the button row"
[ "$(field connections)" = 0 ] || fail "the app connected before Start"

# F1, then Start at the dialog's bottom right.
dialog=$(open_settings "$main") || fail "F1 did not open the settings dialog"
sleep 0.5
click_dialog_start "$dialog"
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^Vannor Live — Settings$' >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Vannor Live — Settings$' >/dev/null 2>&1 && fail "Start did not close the dialog"

# The run reaches the fake with the saved key and sends the microphone's audio.
wait_field setups 'v >= 1' 30 || fail "no session was set up: $(cat "$state"; tail -5 "$HOME/app.log")"
[ "$(field credentials)" = "['AIzaOPERATORRUN']" ] || fail "the fake got credentials $(field credentials)"
[ "$(field faults)" = "[]" ] || fail "the fake found faults: $(field faults)"
wait_field audio_chunks 'v >= 10' 30 || fail "no audio reached the fake"
wait_field audio_peak 'v < 0.05' 5 || fail "the silent room was not silent: $(field audio_peak)"
# A tone played into the room comes through room_mic to the service.
sox -n -r 16000 -c 1 -b 16 -e signed-integer -t raw "$HOME/tone.raw" synth 1.5 sine 440 vol 0.5 || fail "sox"
paplay --device=room --raw --rate=16000 --channels=1 --format=s16le "$HOME/tone.raw" || fail "paplay"
wait_field audio_peak 'v > 0.3' 20 || fail "the room's tone did not reach the fake (peak $(field audio_peak))"

# The status dot turns green.
running=$(status_reads green 20) || fail "the status dot did not turn green: $running"

# Screen: the caption window opens black while nothing has been said ...
xdotool mousemove --window "$main" "$screen_x" $((row + 8)) click 1
sleep 0.2
xdotool mousemove --window "$main" 600 100
cap=$(wait_for_window "Vannor Live — captions" 10) || fail "Screen did not open the caption window"
sleep 0.5
before=$(shot "$cap" captions-before)
[ "$(white_count "$before")" -eq 0 ] || fail "the caption window shows text before any caption"
# ... and shows the caption once the service sends one.
say "fragment Good morning everyone, and welcome. "
after_count=0
for _ in $(seq 100); do
  after=$(shot "$cap" captions-after)
  after_count=$(white_count "$after")
  [ "$after_count" -gt 200 ] && break
  sleep 0.2
done
[ "$after_count" -gt 200 ] || fail "the caption window did not show the caption ($after_count white pixels)"
cp "$after" "$shots/caption-window-live.png"

# Escape closes the caption window; the operator window shows the live captions.
xdotool windowfocus --sync "$cap" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 50); do
  xdotool search --onlyvisible --name '^Vannor Live — captions$' >/dev/null 2>&1 || break
  sleep 0.1
done
say "fragment We are glad you could join us tonight. "
sleep 1.5
say "fragment The choir will sing first. "
sleep 3
live=$(shot "$main" live)
now=$(status_now)
[ "${now%%$'\t'*}" = green ] || fail "the status dot is no longer green: $now"
cp "$live" "$shots/operator-live.png"
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended"
[ "$(field faults)" = "[]" ] || fail "the fake found faults: $(field faults)"
say quit
echo "operator run: passed"
