#!/usr/bin/env bash
# Start-up and footprint: time from exec to the operator window being mapped under Xvfb,
# resident memory when idle, and resident memory during a run (the rig's room_mic streaming to
# the fake Live API service for 15 s, captions arriving), each the median of five runs. The
# floor beside it: a plain Qt Widgets window built with the same Qt (bench/startup/plain_window),
# started and measured the same way in the same rounds (app, plain, app, plain, ...); start-up
# and idle memory are also given as ratios to it. The app's update check goes where a real
# install's goes, HTTPS, here to a local TLS server with a test certificate
# (tls_manifest_server.py). The certificate is in no trust store, so the check ends at its
# verification: the TLS backend, the system's trust store and the handshake are all paid for.
# usage: bench/startup/startup_bench.sh [build dir]
#   UPDATE_URL=http://127.0.0.1:9/ points the check at a closed plain-http port instead (the old way).
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/default}" && pwd)
app=$build/vannor-live
service=$build/tests/tools/fake_live_service
plain=$build/bench/startup/plain_window
source "$here/tests/tools/xvfb-session.sh"
for f in "$app" "$service" "$plain"; do [ -x "$f" ] || fail "missing $f: build the default preset first"; done

work=$(mktemp -d)
cleanup() {
  [ -n "${SERVICE_PID:-}" ] && kill "$SERVICE_PID" 2>/dev/null
  [ -n "${UPDATES_PID:-}" ] && kill "$UPDATES_PID" 2>/dev/null
  [ -n "${PLAY_PID:-}" ] && kill "$PLAY_PID" 2>/dev/null
  stop_xvfb
  "$here/scripts/audio-rig.sh" stop "$work/rig" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
start_xvfb
trap cleanup EXIT
"$here/scripts/audio-rig.sh" start "$work/rig" >/dev/null || fail "the audio rig did not start"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tls.key" -out "$work/tls.crt" -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null || fail "openssl could not make the test certificate"
python3 "$here/bench/startup/tls_manifest_server.py" --cert "$work/tls.crt" --key "$work/tls.key" \
  --log "$work/updates.log" >"$work/updates.port" 2>/dev/null &
UPDATES_PID=$!
for _ in $(seq 100); do [ -s "$work/updates.port" ] && break; sleep 0.1; done
update_port=$(head -n1 "$work/updates.port")
[ -n "$update_port" ] || fail "the update server did not start"
export PULSE_SERVER=unix:$work/rig/pulse.sock

# Speech into the room for the whole bench.
espeak-ng -v sv -s 150 -w "$work/s.wav" "God morgon allihopa. Välkomna till årsmötet." 2>/dev/null
sox "$work/s.wav" -r 16000 -c 1 -b 16 -e signed-integer -t raw "$work/once.raw" 2>/dev/null
for _ in $(seq 80); do cat "$work/once.raw"; done >"$work/speech.raw"
paplay --device=room --raw --rate=16000 --channels=1 --format=s16le "$work/speech.raw" 2>/dev/null &
PLAY_PID=$!

"$service" --port 0 --state "$work/service.json" --key AIzaBENCHRUN --interval-ms 200 \
  --fragment "Good morning " --fragment "everyone. " >"$work/service.port" 2>/dev/null &
SERVICE_PID=$!
for _ in $(seq 100); do [ -s "$work/service.port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/service.port")
[ -n "$port" ] || fail "the fake service did not start"
setups() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["setups"])' "$work/service.json" 2>/dev/null || echo 0; }

rss_of() { awk '/VmRSS/{print $2}' "/proc/$1/status"; }
runs=5
times=() idle=() running=() plain_times=() plain_idle=()
for i in $(seq $runs); do
  home=$work/home$i
  mkdir -p "$home"
  cp "$work/rig/asoundrc" "$home/.asoundrc"
  # The AI notice would open a second window; a settings file that has seen it keeps the runs comparable.
  write_quiet_config --file "$home/.live-translator-config.json" server_url="${UPDATE_URL:-https://127.0.0.1:$update_port/}" \
    audio_in_name=room_mic source_language=Swedish target_language=English live_api_url="ws://127.0.0.1:$port"
  write_credentials --file "$home/.live-translator-credentials.json" gemini_api_key=AIzaBENCHRUN
  t0=$(date +%s.%N)
  HOME=$home "$app" >/dev/null 2>"$work/app$i.log" &
  APP_PID=$!
  until xdotool search --onlyvisible --name '^Vannor Live$' >/dev/null 2>&1; do
    kill -0 $APP_PID 2>/dev/null || fail "the application ended: $(tail -5 "$work/app$i.log")"
    sleep 0.005
  done
  t1=$(date +%s.%N)
  times+=("$(echo "$t1 - $t0" | bc -l)")
  main=$(xdotool search --onlyvisible --name '^Vannor Live$' | head -n1)
  sleep 3 # idle: the meter worker and the queue drain are running
  idle+=("$(rss_of $APP_PID)")

  # Start the run as an operator does: F1, then Start at the settings dialog's bottom right.
  before=$(setups)
  xdotool mousemove --window "$main" 600 100 click 1
  xdotool key F1
  dialog=$(wait_for_window "Vannor Live — Settings") || fail "F1 did not open the settings dialog"
  sleep 0.5
  read -r dw dh < <(xwininfo -id "$dialog" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}')
  xdotool mousemove --window "$dialog" $((dw - 42)) $((dh - 20)) click 1
  for _ in $(seq 300); do [ "$(setups)" -gt "$before" ] && break; sleep 0.1; done
  [ "$(setups)" -gt "$before" ] || fail "run $i never reached the fake service"
  sleep 15
  running+=("$(rss_of $APP_PID)")
  kill -TERM $APP_PID; wait $APP_PID 2>/dev/null; APP_PID=

  # The floor, started the same way right after.
  t0=$(date +%s.%N)
  HOME=$home "$plain" "Plain Qt window" >/dev/null 2>"$work/plain$i.log" &
  APP_PID=$!
  until xdotool search --onlyvisible --name '^Plain Qt window$' >/dev/null 2>&1; do
    kill -0 $APP_PID 2>/dev/null || fail "the plain window ended: $(cat "$work/plain$i.log")"
    sleep 0.005
  done
  t1=$(date +%s.%N)
  plain_times+=("$(echo "$t1 - $t0" | bc -l)")
  sleep 3
  plain_idle+=("$(rss_of $APP_PID)")
  kill -TERM $APP_PID; wait $APP_PID 2>/dev/null; APP_PID=
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
t=$(median "${times[@]}")
r=$(median "${idle[@]}")
rr=$(median "${running[@]}")
printf 'window mapped after: median %.3f s (runs: %s)\n' "$t" "${times[*]}"
printf 'resident memory idle: median %.1f MB (runs: %s kB)\n' "$(echo "$r / 1024" | bc -l)" "${idle[*]}"
printf 'resident memory during a run: median %.1f MB (runs: %s kB)\n' "$(echo "$rr / 1024" | bc -l)" "${running[*]}"
pt=$(median "${plain_times[@]}")
pr=$(median "${plain_idle[@]}")
printf 'plain Qt window mapped after: median %.3f s (runs: %s)\n' "$pt" "${plain_times[*]}"
printf 'plain Qt window resident memory idle: median %.1f MB (runs: %s kB)\n' "$(echo "$pr / 1024" | bc -l)" "${plain_idle[*]}"
awk -v t="$t" -v r="$r" -v pt="$pt" -v pr="$pr" 'BEGIN {
  tr = t / pt; rr = r / pr
  printf "ratio to the plain window: start to window mapped %.2fx, idle RSS %.2fx\n", tr, rr
  ok = (tr <= 1.3 && rr <= 1.6)
  print (ok ? "targets met" : "targets missed") " (mapped <= 1.3x the plain window, idle RSS <= 1.6x)"; exit !ok }'
