#!/usr/bin/env bash
# Speech to caption on the whole binary (bench/engine/caption_latency.py has the details): the
# rig's room, Xvfb, the fake service answering each word DELAY ms after its audio arrived, the
# app started and Start pressed as an operator does. Prints p50/p99 of what the app adds, to
# /caption and to the operator window.
# usage: bench/engine/caption_latency_bench.sh [build dir] [words] [delay ms]
# APP=path runs another build of the binary (an older one, for a before/after) with this fake.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/default}" && pwd)
words=${2:-100}
delay=${3:-200}
for f in "$build/vannor-live" "$build/tests/tools/fake_live_service"; do
  [ -x "$f" ] || { echo "missing $f: build the default preset first" >&2; exit 1; }
done
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || { echo "python3-xlib is not installed" >&2; exit 1; }

work=$(mktemp -d)
rig=$work/rig
cleanup() {
  [ -n "${FAKE_PID:-}" ] && kill "$FAKE_PID" 2>/dev/null
  stop_xvfb
  "$here/scripts/audio-rig.sh" stop "$rig" >/dev/null 2>&1 || true
  rm -rf "$work"
}
source "$here/tests/tools/xvfb-session.sh"
start_xvfb
trap cleanup EXIT
"$here/scripts/audio-rig.sh" start "$rig" >/dev/null
export PULSE_SERVER=unix:$rig/pulse.sock
export HOME=$work/home
mkdir -p "$HOME"
cp "$rig/asoundrc" "$HOME/.asoundrc"

key=AIzaLATENCY
"$build/tests/tools/fake_live_service" --port 0 --state "$work/fake.json" --key "$key" \
  --answer-words-ms "$delay" --events "$work/events.jsonl" >"$work/fake.port" 2>/dev/null &
FAKE_PID=$!
for _ in $(seq 100); do [ -s "$work/fake.port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/fake.port")
caption_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
write_quiet_config live_api_url="ws://127.0.0.1:$port" audio_in_name=room_mic audio_in_device:=999 \
  source_language=Swedish target_language=English obs_enabled:=true obs_port:="$caption_port"
write_api_key "$key"

echo "== speech to caption: $words words, the fake answering ${delay} ms after each word's audio"
/usr/bin/python3 "$here/bench/engine/caption_latency.py" --app "${APP:-$build/vannor-live}" --home "$HOME" \
  --events "$work/events.jsonl" --caption-port "$caption_port" --delay-ms "$delay" --words "$words"
