#!/usr/bin/env bash
# The real binary under Xvfb: one window "Vannor Live", 1200 x 400, black caption area above
# the control bar; Escape and the close request each end the process at once, and so do a
# log-out's SIGTERM and a closed terminal's SIGHUP, by the same quit (the window's place stored).
# A normal start prints no Qt warning; a display that cannot be reached ends the start with a
# sentence and exit code 1, not Qt's abort.
set -uo pipefail
app=${1:?app binary}
closer=${2:?x11_close_window binary}
shots=${3:-.}
source "$(dirname "$0")/../tools/xvfb-session.sh"

# No display: a display number nothing serves (one past the highest lock file).
free_display=$(( $(ls /tmp/.X*-lock 2>/dev/null | sed 's/[^0-9]//g' | sort -n | tail -1) + 100 ))
DISPLAY=":$free_display" QT_QPA_PLATFORM=xcb "$app" >"$HOME/no-display.log" 2>&1
rc=$?
no_display=$(cat "$HOME/no-display.log")
rm -f "$HOME/no-display.log"
[ $rc = 1 ] || fail "without a display the app ended with $rc, not 1: $no_display"
grep -q "^Vannor Live: The display :$free_display cannot be reached" <<<"$no_display" ||
  fail "without a display the app did not say why: $no_display"

start_xvfb
write_quiet_config
start_app "$app"
id=$APP_WINDOW
# Qt's warnings come with their category (qt.core.qobject.connect: …): none at a normal start
# (the start-up check's children have answered before the window opens).
! grep -E '^qt\.[a-z0-9_.]+: ' "$HOME/app.log" || fail "the start printed Qt warnings"
geometry=$(xwininfo -id "$id" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
[ "$geometry" = "1200x400" ] || fail "window is $geometry, not 1200x400"
[ "$(xdotool search --onlyvisible --name '^Vannor Live$' | wc -l)" = 1 ] || fail "more than one window"
sleep 0.5 # let the first frame paint before the screenshot
mkdir -p "$shots"
import -window "$id" "$shots/operator-window.png" || fail "screenshot failed"
[ "$(pixel "$shots/operator-window.png" 600 100)" = "0,0,0" ] || fail "caption area is not black"
[ "$(pixel "$shots/operator-window.png" 1195 395)" = "20,20,31" ] || fail "control bar is not #14141f"

xdotool mousemove --window "$id" 600 100 click 1
xdotool key Escape
wait_for_exit "$APP_PID" 5
rc=$?
[ $rc = 0 ] || fail "Escape did not end the process (rc $rc)"

start_app "$app"
id=$APP_WINDOW
"$closer" "$id" || fail "could not send the close request"
wait_for_exit "$APP_PID" 5
rc=$?
[ $rc = 0 ] || fail "the close request did not end the process (rc $rc)"

for sig in TERM HUP; do
  write_quiet_config
  start_app "$app"
  kill -s "$sig" "$APP_PID"
  wait_for_exit "$APP_PID" 10
  rc=$?
  [ $rc = 0 ] || fail "SIG$sig did not quit the app as Quit does (rc $rc)"
  grep -q '"window_geometry"' "$HOME/.live-translator-config.json" ||
    fail "SIG$sig: the window's place was not stored: $(cat "$HOME/.live-translator-config.json")"
done
APP_PID=
echo "gui binary: 4 passed, 0 failed"
