#!/usr/bin/env bash
# The real binary under Xvfb during a run that the fake Live API service floods with caption
# fragments (as a gateway that replays would), at each rate given, for 11 s: the RSS does not
# grow with the flood, and a log-out's SIGTERM (whose notifier is on the window's own loop)
# ends the process within 2 s.
#   test_flood_binary.sh APP FAKE_SERVICE [RATE...]   (default: 5000 30000)
set -uo pipefail
app=${1:?app binary}
service=${2:?fake_live_service binary}
shift 2
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(5000 30000)
source "$(dirname "$0")/../tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"
start_xvfb
cleanup() {
  [ -n "${SERVICE_PID:-}" ] && kill "$SERVICE_PID" 2>/dev/null
  stop_xvfb
}
trap cleanup EXIT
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
  printf '{"ai_notice_shown": true, "server_url": "http://127.0.0.1:9/", "audio_in_name": "room_mic", "source_language": "Swedish", "target_language": "English", "live_api_url": "ws://127.0.0.1:%s"}' \
    "$port" >"$HOME/.live-translator-config.json"
  write_api_key AIzaFLOOD

  "$app" >"$HOME/app.log" 2>&1 &
  APP_PID=$!
  main=$(wait_for_window "Vannor Live") || fail "no operator window"
  xdotool mousemove --window "$main" 600 60 click 1
  xdotool key F9
  # The flood is flowing once a second's worth has gone out.
  wait_until 30 flooded_past "$rate" || fail "$rate/s: no flood reached the app: $(tail -5 "$HOME/app.log")"
  rss_start=$(rss_kib "$APP_PID")
  wait_until 30 flooded_past $((rate * 6)) || fail "$rate/s: the flood stalled at $(field flood_sent)"
  rss_mid=$(rss_kib "$APP_PID")
  wait_until 30 flooded_past $((rate * 11)) || fail "$rate/s: the flood stalled at $(field flood_sent)"
  rss_end=$(rss_kib "$APP_PID")
  signalled=$(date +%s%N)
  kill -TERM "$APP_PID"
  wait_for_exit "$APP_PID" 2
  rc=$?
  took=$((($(date +%s%N) - signalled) / 1000000))
  sent=$(field flood_sent)
  echo "$rate/s: $sent fragments sent; RSS ${rss_start} KiB after 1 s, ${rss_mid} after 6 s, ${rss_end} after 11 s; SIGTERM to exit ${took} ms"
  [ $rc = 0 ] || fail "$rate/s: SIGTERM did not end the app within 2 s (rc $rc)"
  APP_PID=
  # Between 6 and 11 s of the flood the window's share of memory may not grow with it: the
  # queue's bound is a few kilobytes, the fragments of 5 s are megabytes.
  [ $((rss_end - rss_mid)) -lt 32768 ] || fail "$rate/s: RSS grew ${rss_mid} -> ${rss_end} KiB in 5 s of flood"
  kill "$SERVICE_PID" 2>/dev/null
  wait "$SERVICE_PID" 2>/dev/null
  SERVICE_PID=
done
echo "flood binary: passed"
