#!/usr/bin/env bash
# The real binary under Xvfb with the audio rig against the fake Live API service, which logs
# every audio message it receives (its size and when it came). While sound plays into the room,
# a run's microphone must reach the service as the service expects it, on the first connection
# and on the one that follows a lost connection:
#   - every audio message carries one chunk: 2,048 bytes (1,024 frames, 64 ms);
#   - once live (the outage's backlog sent), the messages come at the chunk rate, 15.6 a
#     second, each within its own 64 ms of the one before, give or take the sound server's
#     jitter, and never more than JITTER_MS from where a steady 64 ms beat puts it.
# Prints the sizes and the spacing per connection.
set -uo pipefail
app=${1:?app binary}
lister=${2:?list_audio_devices binary}
service=${3:?fake_live_service binary}
live_s=${STREAM_LIVE_SECONDS:-12}
source "$(dirname "$0")/../tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"
devices=$("$lister") || fail "could not list the audio devices"
printf '%s\n' "$devices" | grep -qP '^in\t[0-9]+: room_mic$' || fail "room_mic is not among the inputs: $devices"

state="$HOME/service.json"
events="$HOME/events.jsonl"
audio="$HOME/audio.jsonl"
fifo="$HOME/service.fifo"
mkfifo "$fifo"
"$service" --port 0 --state "$state" --key AIzaSTREAMRUN --commands --events "$events" --audio-log "$audio" \
  <"$fifo" >"$HOME/service.port" 2>"$HOME/service.log" &
SERVICE_PID=$!
exec 4>"$fifo"
cleanup() {
  [ -n "${PLAY_PID:-}" ] && kill "$PLAY_PID" 2>/dev/null
  exec 4>&- 2>/dev/null
  [ -n "${SERVICE_PID:-}" ] && kill "$SERVICE_PID" 2>/dev/null
  stop_xvfb
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$HOME/service.port" ] && break; sleep 0.1; done
port=$(head -n1 "$HOME/service.port")
[ -n "$port" ] || fail "the fake service did not start: $(cat "$HOME/service.log")"

start_xvfb
trap cleanup EXIT
write_quiet_config live_api_url="ws://127.0.0.1:$port" audio_in_name=room_mic audio_in_device:=999 \
  source_language=Swedish target_language=English
write_api_key AIzaSTREAMRUN
sox -n -r 16000 -c 1 -b 16 -e signed-integer -t raw "$HOME/room.raw" synth $((2 * live_s + 30)) pinknoise vol 0.3 ||
  fail "sox"

start_app "$app"
main=$APP_WINDOW
paplay --device=room --raw --rate=16000 --channels=1 --format=s16le "$HOME/room.raw" &
PLAY_PID=$!

# Start: the first light push button of the control bar.
xdotool mousemove --window "$main" 600 100 click 1
read -r row start_x _ < <(wait_until 10 find_buttons "$(shot "$main" idle)" 3) || true
[ -n "${start_x:-}" ] || fail "could not find the Start button"
xdotool mousemove --window "$main" "$start_x" $((row + 8)) click 1

first_audio() { grep -q "\"event\":\"first_audio\".*\"connection\":$1\b" "$events" 2>/dev/null; }
wait_until 30 first_audio 1 || fail "no audio on the first connection: $(tail -5 "$HOME/app.log")"
sleep "$live_s"
# A lost connection (no close frame); the run reconnects at once and sends what waited.
printf 'drop en\n' >&4
wait_until 30 first_audio 2 || fail "no audio after the reconnect: $(tail -5 "$HOME/app.log")"
sleep "$live_s"
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended"

python3 - "$audio" "$events" "${JITTER_MS:-40}" <<'PY' || fail "the audio stream is not what the service expects"
import json, sys
audio = [json.loads(l) for l in open(sys.argv[1])]
events = [json.loads(l) for l in open(sys.argv[2])]
jitter = float(sys.argv[3]) / 1000
CHUNK_BYTES, PERIOD = 2048, 1024 / 16000
ok = True
sizes = sorted({m["bytes"] for m in audio})
print(f"{len(audio)} audio messages, sizes {sizes}")
if sizes != [CHUNK_BYTES]:
    print(f"FAIL: audio messages are not all {CHUNK_BYTES} bytes")
    ok = False
drop = next(e["t"] for e in events if e["event"] == "drop")
for connection in (1, 2):
    times = [m["t"] for m in audio if m["connection"] == connection]
    if len(times) < 50:
        print(f"FAIL: connection {connection}: only {len(times)} messages")
        ok = False
        continue
    # Live: from 2 s after its first message (after a reconnect the outage's audio goes out at
    # once) to its last (before the drop for the first).
    live = [t for t in times if t >= times[0] + 2.0 and (connection == 2 or t < drop)]
    gaps = [b - a for a, b in zip(live, live[1:])]
    rate = (len(live) - 1) / (live[-1] - live[0])
    # Where a steady beat would put each message, fitted to the first: the spread around it.
    offsets = [t - live[0] - k * PERIOD for k, t in enumerate(live)]
    spread = max(offsets) - min(offsets)
    gaps_ms = sorted(g * 1000 for g in gaps)
    print(f"connection {connection}: {len(times)} messages, live {len(live)} over {live[-1] - live[0]:.1f} s: "
          f"{rate:.2f}/s, gap median {gaps_ms[len(gaps_ms) // 2]:.1f} ms, max {gaps_ms[-1]:.1f} ms, "
          f"drift from a 64 ms beat {spread * 1000:.1f} ms")
    if not 15.0 <= rate <= 16.25:
        print(f"FAIL: connection {connection}: {rate:.2f} messages a second, not the chunk rate (15.6)")
        ok = False
    if max(gaps) > PERIOD + jitter:
        print(f"FAIL: connection {connection}: a message came {max(gaps) * 1000:.1f} ms after the one before")
        ok = False
    if spread > 2 * jitter:
        print(f"FAIL: connection {connection}: the messages wander {spread * 1000:.1f} ms off a steady 64 ms beat")
        ok = False
sys.exit(0 if ok else 1)
PY
[ "$(field faults)" = "[]" ] || fail "the fake found faults: $(field faults)"
echo "audio stream: passed"
