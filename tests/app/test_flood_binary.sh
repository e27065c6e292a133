#!/usr/bin/env bash
# The real binary under Xvfb during a run that the fake Live API service floods with caption
# fragments (as a gateway that replays would), at each rate given, for 11 s: the RSS stays
# bounded, and a log-out's SIGTERM (whose notifier is on the window's own loop)
# ends the process within 2 s.
#   test_flood_binary.sh APP FAKE_SERVICE [RATE...]   (default: 5000 30000)
set -uo pipefail
app=${1:?app binary}
service=${2:?fake_live_service binary}
shift 2
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(5000 30000)
source "$(dirname "$0")/../tools/xvfb-session.sh"
# A sanitized build's exit scans its whole heap for leaks (a gigabyte after a flood under
# AddressSanitizer), which takes longer than the release build's 2 s allow.
quit_limit_s=${VANNOR_QUIT_LIMIT_S:-2}
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"
start_xvfb
cleanup() {
  [ -n "${SERVICE_PID:-}" ] && kill "$SERVICE_PID" 2>/dev/null
  stop_xvfb
}
trap cleanup EXIT
sanitized() { ldd "$app" 2>/dev/null | grep -qE 'lib(a|t)san'; }
rss_kib() { awk '/^VmRSS:/{print $2}' "/proc/$1/status" 2>/dev/null; }
state="$HOME/service.json"
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$state" "$1" 2>/dev/null; }
flooded_past() { [ "$(field flood_sent)" -ge "$1" ] 2>/dev/null; }

for rate in "${rates[@]}"; do
  rm -f "$state" "$HOME/service.port"
  "$service" --port 0 --state "$state" --key AIzaFLOOD --flood-hz "$rate" >"$HOME/service.port" 2>"$HOME/service.log" &
  SERVICE_PID=$!
  wait_until 10 test -s "$HOME/service.port" || fail "the fake service did not start: $(cat "$HOME/service.log")"
  port=$(head -n1 "$HOME/service.port")
  write_quiet_config audio_in_name=room_mic source_language=Swedish target_language=English \
    live_api_url="ws://127.0.0.1:$port"
  write_api_key AIzaFLOOD

  start_app "$app"
  main=$APP_WINDOW
  xdotool mousemove --window "$main" 600 60 click 1
  xdotool key F9
  # The flood is flowing once a second's worth has gone out.
  wait_until 30 flooded_past "$rate" || fail "$rate/s: no flood reached the app: $(tail -5 "$HOME/app.log")"
  # The RSS through 10 s more of it, every half second.
  rss_start=$(rss_kib "$APP_PID")
  rss_peak=$rss_start
  deadline=$((SECONDS + 60))
  until flooded_past $((rate * 11)); do
    kill -0 "$APP_PID" 2>/dev/null || fail "$rate/s: the app ended during the flood: $(tail -5 "$HOME/app.log")"
    rss=$(rss_kib "$APP_PID")
    [ "$rss" -gt "$rss_peak" ] && rss_peak=$rss
    [ $SECONDS -lt $deadline ] || fail "$rate/s: the flood stalled at $(field flood_sent)"
    sleep 0.5
  done
  signalled=$(date +%s%N)
  kill -TERM "$APP_PID"
  wait_for_exit "$APP_PID" "$quit_limit_s"
  rc=$?
  took=$((($(date +%s%N) - signalled) / 1000000))
  sent=$(field flood_sent)
  echo "$rate/s: $sent fragments sent; RSS ${rss_start} KiB after 1 s, peak ${rss_peak} KiB in the 10 s after; SIGTERM to exit ${took} ms"
  [ $rc = 0 ] || fail "$rate/s: SIGTERM did not end the app within $quit_limit_s s (rc $rc)"
  APP_PID=
  # A queue that kept every fragment reached a gigabyte within minutes; the window's part is a
  # few kilobytes now, and what the rest of the run holds rises and falls well below this.
  # (A sanitizer's quarantine and shadow memory are more than that by themselves.)
  sanitized || [ "$rss_peak" -lt 524288 ] || fail "$rate/s: RSS reached ${rss_peak} KiB"
  kill "$SERVICE_PID" 2>/dev/null
  wait "$SERVICE_PID" 2>/dev/null
  SERVICE_PID=
done
echo "flood binary: passed"
