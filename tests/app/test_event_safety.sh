#!/usr/bin/env bash
# The real binary under Xvfb during a run against the fake Live API service, as an operator's
# reflexes meet it: the dot stays green while the caption window opens (and the note gives way
# to the running status after 4 s); the caption window opens clear of the control bar; F5
# hides the captions behind a banner while the operator window keeps the text, dimmed; Clear
# works while the settings dialog is open; a second start exits and raises the first window;
# Escape during a run asks and keeps the show on, Yes ends it. (The key kept through a Start
# refused for lack of a microphone is test_refused_start_binary, on a playback-only machine.)
set -uo pipefail
app=${1:?app binary}
service=${2:?fake_live_service binary}
shots=${3:-.}
source "$(dirname "$0")/../tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"
mkdir -p "$shots"

# The fake service, told what to say through a pipe.
start_fake_service "$service" AIzaEVENTSAFETY
cleanup() {
  stop_fake_service
  [ -n "${EYES_PID:-}" ] && kill "$EYES_PID" 2>/dev/null
  stop_xvfb
}

start_xvfb
trap cleanup EXIT
start_a11y_bus
write_quiet_config audio_in_name=room_mic source_language=Swedish target_language=English live_api_url="ws://127.0.0.1:$port"
write_api_key AIzaEVENTSAFETY

start_app "$app"
main=$APP_WINDOW
sleep 0.5
geometry_of() { xwininfo -id "$1" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'; }
colour_of() { printf '%s' "${1%%$'\t'*}"; }
text_of() { printf '%s' "${1##*$'\t'}"; }
focus_main() { xdotool mousemove --window "$main" 600 60 click 1; sleep 0.2; }

# F9 starts a run on the saved microphone.
focus_main
xdotool key F9
for _ in $(seq 300); do [ "$(field setups)" -ge 1 ] 2>/dev/null && break; sleep 0.1; done
[ "$(field setups)" -ge 1 ] 2>/dev/null || fail "F9 started no run: $(tail -5 "$HOME/app.log")"
running=$(status_reads green 20) || fail "the status dot did not turn green: $running"
running_text=$(text_of "$running")
running_shot=$(shot "$main" running)

# Counted from the right (Guide, Help, Settings, Transcripts, Audience, Screen, Mute, Clear):
# Start is greyed during the run and may or may not count as light.
buttons=($(find_buttons "$running_shot" 9))
n=${#buttons[@]}
row=${buttons[0]}
screen_x=${buttons[$((n - 6))]:-} mute_x=${buttons[$((n - 7))]:-} clear_x=${buttons[$((n - 8))]:-}
[ -n "${screen_x:-}" ] || fail "could not find the button row"
press() { xdotool mousemove --window "$main" "$1" $((row + 8)) click 1; sleep 0.2; xdotool mousemove --window "$main" 600 60; }

# Screen: the small caption window, clear of the control bar, and the dot stays green.
press "$screen_x"
cap=$(wait_for_window "Vannor Live — captions" 10) || fail "Screen did not open the caption window"
note=$("$READ_STATUS" --until green --not-text "$running_text" --timeout 5) ||
  fail "no note on the status line, or the dot is not green while it shows: $note"
echo "the note: $(text_of "$note")"
read -r cx cy cw ch < <(geometry_of "$cap")
read -r mx my mw mh < <(geometry_of "$main")
bar_top=$((my + row - 6))
# Clear of the control bar: entirely above its top edge or entirely outside the window.
if [ $((cy + ch)) -gt "$bar_top" ] && [ "$cy" -lt $((my + mh)) ] && [ $((cx + cw)) -gt "$mx" ] && [ "$cx" -lt $((mx + mw)) ]; then
  fail "the caption window ($cw x $ch at $cx,$cy) covers the control bar (from y $bar_top)"
fi
# After 4 s the line shows the running status again.
back=$("$READ_STATUS" --until green --text "$running_text" --timeout 8) ||
  fail "the running status did not come back after the note: $back"
xdotool windowfocus --sync "$cap" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 50); do xdotool search --onlyvisible --name '^Vannor Live — captions$' >/dev/null 2>&1 || break; sleep 0.1; done

# F5: captions off. A banner across the caption area; the operator still reads the text, dimmed.
focus_main
xdotool key F5
say "fragment Welcome to the evening service. "
dim=0
for _ in $(seq 60); do
  hidden_shot=$(shot "$main" hidden)
  dim=$(colour_count "$hidden_shot" '#55556a')
  [ "$dim" -gt 100 ] && break
  sleep 0.2
done
[ "$dim" -gt 100 ] || fail "no dimmed text while captions are off ($dim pixels)"
[ "$(colour_count "$hidden_shot" '#f59e0b')" -gt 20000 ] || fail "no CAPTIONS OFF banner"
convert "$hidden_shot" -crop 1200x260+0+0 +repage "$HOME/hidden-captions.png"
[ "$(white_count "$HOME/hidden-captions.png")" -lt 50 ] || fail "bright caption text while captions are off"
cp "$hidden_shot" "$shots/operator-hidden.png"
xdotool key F5
sleep 0.5
[ "$(colour_count "$(shot "$main" shown)" '#f59e0b')" -lt 100 ] || fail "the banner stayed after Show"

# The settings dialog is open, moved aside: Clear in the operator window still works.
xdotool key F1
dialog=$(wait_for_window "Vannor Live — Settings") || fail "F1 did not open the settings dialog"
xdotool windowmove "$dialog" 660 0
sleep 0.5
press "$clear_x"
sleep 0.5
[ "$(colour_count "$(shot "$main" clear-with-dialog)" '#f59e0b')" -gt 20000 ] || fail "Clear did nothing while the dialog was open"
press "$clear_x"
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 50); do xdotool search --onlyvisible --name '^Vannor Live — Settings$' >/dev/null 2>&1 || break; sleep 0.1; done
xdotool search --onlyvisible --name '^Vannor Live — Settings$' >/dev/null 2>&1 && fail "Escape did not close the unchanged dialog"

# A second start: another window above the operator's, then the second start exits at once
# and the operator window comes back on top.
xeyes -geometry 600x300+50+50 >/dev/null 2>&1 &
EYES_PID=$!
eyes=$(wait_for_window xeyes 10) || fail "no xeyes window"
xdotool windowraise "$eyes"
sleep 0.3
# xwininfo lists the root's children topmost first.
stack_index() { xwininfo -root -children | awk -v id="$(printf '0x%x' "$1")" '$1 == id {print NR}'; }
[ "$(stack_index "$eyes")" -lt "$(stack_index "$main")" ] || fail "xeyes is not above the operator window"
"$app" >"$HOME/second.log" 2>&1 &
SECOND_PID=$!
wait_for_exit "$SECOND_PID" 10
rc=$?
[ $rc = 0 ] || fail "the second start did not exit (rc $rc)"
grep -q "already running" "$HOME/second.log" || fail "the second start did not say why: $(cat "$HOME/second.log")"
raised=0
for _ in $(seq 50); do
  [ "$(stack_index "$main")" -lt "$(stack_index "$eyes")" ] && { raised=1; break; }
  sleep 0.1
done
[ $raised = 1 ] || fail "the operator window did not come to the front"
[ "$(field connections)" = 1 ] || fail "the second start opened a connection too ($(field connections))"
kill "$EYES_PID" 2>/dev/null; EYES_PID=

# Escape during the run asks; Escape on the question keeps the show on; Yes ends it.
focus_main
xdotool key Escape
question=$(wait_for_window "Vannor Live — Quit" 5) || fail "Escape during a run did not ask"
sleep 1
kill -0 "$APP_PID" 2>/dev/null || fail "Escape ended the process during a run"
cp "$(shot "$question" question)" "$shots/quit-question.png"
xdotool windowfocus --sync "$question" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 50); do xdotool search --onlyvisible --name '^Vannor Live — Quit$' >/dev/null 2>&1 || break; sleep 0.1; done
sleep 0.5
kill -0 "$APP_PID" 2>/dev/null || fail "Escape on the question ended the process"
still=$(status_now)
[ "$(colour_of "$still")" = green ] || fail "the run is no longer green after No: $still"
focus_main
xdotool key Escape
question=$(wait_for_window "Vannor Live — Quit" 5) || fail "the second Escape did not ask"
xdotool windowfocus --sync "$question" 2>/dev/null || true
xdotool key alt+y
wait_for_exit "$APP_PID" 5
rc=$?
[ $rc = 0 ] || fail "Yes did not end the process (rc $rc)"
APP_PID=

echo "event safety: passed"
