#!/usr/bin/env bash
# 1,000 audience pages and 20 overlay pages against one caption server, against the 20 overlay
# pages alone as the reference, interleaved A B A B, five rounds; medians of the overlay poll p99,
# the audience poll p99 and the server's CPU (share of one core).
# The server is the whole application (vannor-live under Xvfb, in a home folder of its own, the
# caption server on, a run live on the audio rig's room_mic against the fake Live API, which
# sends five numbered fragments a second, so German captions finish and the history grows as
# in a service), its CPU all of the process's; BENCH_TARGET=standalone measures the caption
# server alone (bench_audience_load serve: 300 finished captions, one more every 2 s).
# usage: run_audience_bench.sh [build-dir]   (AUDIENCE=1000 OVERLAY=20 SECONDS_EACH=10 ROUNDS=5)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build/default}" && pwd)
bin=$build/bench/outputs/bench_audience_load
audience=${AUDIENCE:-1000}
overlay=${OVERLAY:-20}
seconds=${SECONDS_EACH:-10}
rounds=${ROUNDS:-5}
target=${BENCH_TARGET:-app}
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d)
cleanup() {
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null
  [ -n "${FAKE_PID:-}" ] && kill "$FAKE_PID" 2>/dev/null
  if [ "$target" = app ]; then
    stop_xvfb
    "$here/scripts/audio-rig.sh" stop "$work/rig" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$target" = app ]; then
  for f in "$build/vannor-live" "$build/tests/tools/fake_live_service"; do
    [ -x "$f" ] || { echo "missing $f: build the default preset first" >&2; exit 1; }
  done
  source "$here/tests/tools/xvfb-session.sh"
  "$here/scripts/audio-rig.sh" start "$work/rig" >/dev/null
  export PULSE_SERVER=unix:$work/rig/pulse.sock
  export HOME=$work/home
  mkdir -p "$HOME"
  cp "$work/rig/asoundrc" "$HOME/.asoundrc"
  "$build/tests/tools/fake_live_service" --port 0 --state "$work/live.json" --key AIzaAUDIENCEBENCH \
    --sequence-hz 5 >"$work/live.port" 2>/dev/null &
  FAKE_PID=$!
  for _ in $(seq 100); do [ -s "$work/live.port" ] && break; sleep 0.1; done
  write_quiet_config audio_in_name=room_mic audio_in_device:=999 source_language=English target_language=German \
    obs_enabled:=true obs_port="$port" live_api_url="ws://127.0.0.1:$(head -n1 "$work/live.port")"
  write_api_key AIzaAUDIENCEBENCH
  start_xvfb
  trap cleanup EXIT
  start_app --log "$work/app.log" "$build/vannor-live"
  server=$APP_PID
  window=$APP_WINDOW
  sleep 0.5
  xdotool mousemove --window "$window" 600 60 click 1
  xdotool key F9
  # Warm-up: the run is live and has finished captions to serve.
  for _ in $(seq 300); do
    n=$(curl -s "http://127.0.0.1:$port/captions?lang=de&after=0" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["captions"]))' 2>/dev/null || echo 0)
    [ "$n" -ge 10 ] && break
    sleep 0.2
  done
  [ "$n" -ge 10 ] || { echo "the app served no finished captions: $(tail -5 "$work/app.log")" >&2; exit 1; }
  echo "the app is live (pid $server) with $n finished German captions; the history grows by one every ~2 s"
else
  "$bin" serve "$port" > "$work/serve.log" 2>&1 &
  server=$!
  for _ in $(seq 50); do grep -q serving "$work/serve.log" 2>/dev/null && break; sleep 0.1; done
fi
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14+$15}' /proc/$server/stat; }
run() { # audience-pages -> "overlay_p99 audience_p99 cpu_share"
  local before after out
  before=$(cpu)
  out=$("$bin" load "$port" "$1" "$overlay" "$seconds")
  after=$(cpu)
  echo "$out" >&2
  echo "$out" | awk -v cpu=$(( after - before )) -v t="$ticks" -v s=$((seconds + 2)) \
    '{printf "%s %s %.3f\n", $8, $4, cpu / t / s}'
}
declare -a a_ov b_ov b_au a_cpu b_cpu
for r in $(seq "$rounds"); do
  read -r ov _ c < <(run 0); a_ov+=("$ov"); a_cpu+=("$c")
  read -r ov au c < <(run "$audience"); b_ov+=("$ov"); b_au+=("$au"); b_cpu+=("$c")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
m_a=$(median "${a_ov[@]}"); m_b=$(median "${b_ov[@]}")
echo "overlay poll p99, ${overlay} overlay pages alone:            $m_a ms (rounds: ${a_ov[*]})"
echo "overlay poll p99, with ${audience} audience pages:            $m_b ms (rounds: ${b_ov[*]})"
echo "ratio (with / alone):                                  $(awk -v a="$m_a" -v b="$m_b" 'BEGIN{printf "%.2f", (a>0?b/a:0)}')"
echo "audience poll p99, ${audience} pages:                        $(median "${b_au[@]}") ms (rounds: ${b_au[*]})"
echo "server CPU (cores): alone $(median "${a_cpu[@]}"), with audience $(median "${b_cpu[@]}")"
