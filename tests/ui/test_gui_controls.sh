#!/usr/bin/env bash
# The real binary under Xvfb, driven with the mouse: Clear/Show and Mute change their own
# text and the status line and change back; the Screen button opens the small caption window
# (Xvfb lists no displays), Escape there closes only that window, and the next press of
# Screen closes an open one. The status line is read over the accessibility bus.
set -uo pipefail
app=${1:?app binary}
shots=${2:-.}
source "$(dirname "$0")/../tools/xvfb-session.sh"
start_xvfb
start_a11y_bus
mkdir -p "$shots"
write_quiet_config
start_app "$app"
id=$APP_WINDOW
sleep 0.5

shot() { # NAME -> file of the operator window's current look
  local f="$HOME/$1.png"
  import -window "$id" "$f" || fail "screenshot $1 failed"
  echo "$f"
}

# Pixels that differ between two shots inside a region WxH+X+Y.
differing() {
  compare -metric AE -crop "$3" "$1" "$2" null: 2>&1 | awk '{print int($1)}'
}

start_shot=$(shot start)
read -r row bx1 bx2 bx3 bx4 bx5 bx6 bx7 bx8 bx9 bx10 < <(find_buttons "$start_shot" 10)
[ -n "${bx10:-}" ] || fail "could not find the ten buttons of the button row"
click_y=$((row + 8))
button_region() { echo "70x16+$(($1 - 35))+$row"; }
colour_of() { printf '%s' "${1%%$'\t'*}"; }
text_of() { printf '%s' "${1##*$'\t'}"; }
# status_differs_from LINE: waits until the status text is another than LINE's; prints it
status_differs_from() { "$READ_STATUS" --not-text "$(text_of "$1")" --timeout 5; }
start_status=$(status_now) || fail "could not read the status over the accessibility bus"
clear_x=$bx3 mute_x=$bx4 screen_x=$bx5

press() { xdotool mousemove --window "$id" "$1" "$click_y" click 1; sleep 0.2; xdotool mousemove --window "$id" 600 100; sleep 0.3; }

# Clear: "✕ Clear" becomes "▷ Show" and the status line changes; a second press brings the
# button's text back (the status line then holds the short ready text).
press "$clear_x"
hidden_shot=$(shot hidden)
[ "$(differing "$start_shot" "$hidden_shot" "$(button_region "$clear_x")")" -gt 20 ] || fail "Clear did not change its text"
hidden_status=$(status_differs_from "$start_status") || fail "Clear did not change the status line: $hidden_status"
press "$clear_x"
shown_shot=$(shot shown)
[ "$(differing "$start_shot" "$shown_shot" "$(button_region "$clear_x")")" -le 5 ] || fail "Show did not restore the Clear text"
shown_status=$(status_differs_from "$hidden_status") || fail "Show did not change the status line: $shown_status"

# Mute: "🔇 Mute" becomes "🔴 Unmute" with the muted status; a second press brings it back.
press "$mute_x"
muted_shot=$(shot muted)
[ "$(differing "$shown_shot" "$muted_shot" "$(button_region "$mute_x")")" -gt 20 ] || fail "Mute did not change its text"
muted_status=$(status_differs_from "$shown_status") || fail "Mute did not change the status line: $muted_status"
[ "$(colour_of "$muted_status")" = amber ] || fail "the dot is not amber while muted: $muted_status"
press "$mute_x"
unmuted_shot=$(shot unmuted)
[ "$(differing "$shown_shot" "$unmuted_shot" "$(button_region "$mute_x")")" -le 5 ] || fail "Unmute did not restore the Mute text"
unmuted_status=$("$READ_STATUS" --until "$(colour_of "$shown_status")" --text "$(text_of "$shown_status")" --timeout 5) ||
  fail "Unmute did not restore the ready status: $unmuted_status (before Mute: $shown_status)"
cp "$muted_shot" "$shots/operator-window-muted.png"

# Screen: the small caption window, black, below the 1200 x 400 operator window on Xvfb's
# 1400 x 700 screen (the roomiest free strip), clear of its controls.
press "$screen_x"
cap=$(wait_for_window "Vannor Live — captions" 10) || fail "Screen did not open the caption window"
geometry=$(xwininfo -id "$cap" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print w "x" h "+" x "+" y}')
[ "$geometry" = "960x300+0+400" ] || fail "caption window is $geometry, not 960x300+0+400"
sleep 0.3
import -window "$cap" "$shots/caption-window.png" || fail "caption window screenshot failed"
[ "$(pixel "$shots/caption-window.png" 480 150)" = "0,0,0" ] || fail "caption window is not black"

# Escape in the caption window closes it, and only it.
xdotool windowfocus --sync "$cap" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 50); do
  xdotool search --onlyvisible --name '^Vannor Live — captions$' >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Vannor Live — captions$' >/dev/null 2>&1 && fail "Escape did not close the caption window"
kill -0 "$APP_PID" 2>/dev/null || fail "Escape in the caption window ended the application"
wait_for_window "Vannor Live" 2 >/dev/null || fail "the operator window is gone"

# Open again, move it off the buttons, and press Screen: with no display listed it closes.
press "$screen_x"
cap=$(wait_for_window "Vannor Live — captions" 10) || fail "Screen did not open the caption window again"
xdotool windowmove --sync "$cap" 0 450 2>/dev/null || xdotool windowmove "$cap" 0 450
sleep 0.3
press "$screen_x"
for _ in $(seq 50); do
  xdotool search --onlyvisible --name '^Vannor Live — captions$' >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Vannor Live — captions$' >/dev/null 2>&1 && fail "the second press of Screen did not close the caption window"
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended"

xdotool key --window "$id" Escape 2>/dev/null
xdotool mousemove --window "$id" 600 100 click 1
xdotool key Escape
wait_for_exit "$APP_PID" 5
rc=$?
[ $rc = 0 ] || fail "Escape did not end the process (rc $rc)"
APP_PID=
echo "gui controls: passed"
