#!/usr/bin/env bash
# Engine benchmarks:
#  (a) fake sends a transcription fragment -> text in current_segment, p50/p99 over 1,000;
#  (b) CPU per minute: the whole binary as the soak starts it (under Xvfb, the rig's room_mic,
#      the fake service answering, Start pressed by the operator) idle and live, beside its engine alone
#      and the official JavaScript SDK streaming the same audio (64 ms reads and parec's own),
#      and the binary live with spoken output off and on. Interleaved rounds, median of five,
#      every live figure counted from the fake's receipt of the first audio chunk
#      (bench/engine/whole_app_bench.py has the details); and the binary live against a fake
#      that ends every session after 20 s (goAway 3 s before), which is what the handovers cost.
#      BENCH_ROWS="app live,app live with cuts,SDK 64 ms" runs only those rows; BENCH_LATENCY=0
#      leaves out (a).
# usage: bench/engine/run_engine_bench.sh [build dir] [seconds per measurement] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/default}" && pwd)
seconds=${2:-60}
rounds=${3:-5}
sdk=$build/tests/engine/sdk
[ -d "$sdk/node_modules/@google/genai" ] || (cd "$sdk" && npm ci --no-audit --no-fund >/dev/null)
for f in "$build/vannor-live" "$build/tests/tools/fake_live_service" "$build/tests/tools/list_audio_devices" \
         "$build/bench/engine/engine_cpu_bench" "$build/bench/engine/engine_latency_bench"; do
  [ -x "$f" ] || { echo "missing $f: build the default preset first" >&2; exit 1; }
done

if [ "${BENCH_LATENCY:-1}" != 0 ]; then
  echo "== (a) fragment latency"
  "$build/bench/engine/engine_latency_bench" 1000
fi

work=$(mktemp -d)
rig=$work/rig
cleanup() {
  [ -n "${PLAY_PID:-}" ] && kill -- -"$PLAY_PID" 2>/dev/null
  for p in ${FAKE_PIDS:-}; do kill "$p" 2>/dev/null; done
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

# Speech into the room without pause for the whole bench: espeak-ng, made 16 kHz s16le mono.
espeak-ng -v sv -s 150 -w "$work/s.wav" "God morgon allihopa. Välkomna till årsmötet. Tack för att ni kom hit i dag."
sox "$work/s.wav" -r 16000 -c 1 -b 16 -e signed-integer -t raw "$work/speech.raw" pad 0 0.5
setsid bash -c 'while :; do cat "$1"; done | paplay --device=room --raw --rate=16000 --channels=1 --format=s16le' \
  _ "$work/speech.raw" &
PLAY_PID=$!

voice_out=$("$build/tests/tools/list_audio_devices" 2>/dev/null | sed -n 's/^out\t\([0-9]*\): voice_out$/\1/p' | head -n1)
[ -n "$voice_out" ] || { echo "voice_out is not among the outputs" >&2; exit 1; }

# Two fakes answering every second with five fragments and a second of speech, as a live minute
# at an event has it: one for the live figures (the app, its engine, the SDK), one for spoken
# output off against on.
key=AIzaBENCH
"$build/tests/tools/fake_live_service" --port 0 --state "$work/live.json" --key "$key" \
  --sequence-hz 5 --speech-ms 200 --events "$work/live.jsonl" >"$work/live.port" 2>/dev/null &
FAKE_PIDS=$!
"$build/tests/tools/fake_live_service" --port 0 --state "$work/speech.json" --key "$key" \
  --sequence-hz 5 --speech-ms 200 --events "$work/speech.jsonl" >"$work/speech.port" 2>/dev/null &
FAKE_PIDS="$FAKE_PIDS $!"
# A third that only listens and ends every session 20 s after its setup, as the service does.
"$build/tests/tools/fake_live_service" --port 0 --state "$work/cuts.json" --key "$key" \
  --cut-after-s 20 --go-away-lead-s 3 --events "$work/cuts.jsonl" >"$work/cuts.port" 2>/dev/null &
FAKE_PIDS="$FAKE_PIDS $!"
for _ in $(seq 100); do
  [ -s "$work/live.port" ] && [ -s "$work/speech.port" ] && [ -s "$work/cuts.port" ] && break
  sleep 0.1
done

echo "== (b) CPU per minute (${seconds} s per measurement, ${rounds} rounds)"
python3 "$here/bench/engine/whole_app_bench.py" --app "$build/vannor-live" \
  --engine "$build/bench/engine/engine_cpu_bench" --sdk "$sdk" --work "$work" --rig "$rig" --key "$key" \
  --events "$work/live.jsonl" --speech-events "$work/speech.jsonl" \
  --port "$(head -n1 "$work/live.port")" --speech-port "$(head -n1 "$work/speech.port")" \
  --cut-port "$(head -n1 "$work/cuts.port")" --cut-events "$work/cuts.jsonl" --rows "${BENCH_ROWS:-}" \
  --xvfb-pid "$XVFB_PID" --voice-out "$voice_out" --seconds "$seconds" --runs "$rounds"
