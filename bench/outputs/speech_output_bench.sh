#!/usr/bin/env bash
# The speech player's buffering, before (the device's own ~43 ms and 2,048-frame writes) against
# after (0.3 s, written 0.1 s at a time), interleaved A B A B, five of each on one audio rig:
# CPU per minute of speech (the process, PulseAudio's client thread included), context switches
# per second, the onset delay from queueing to sound, and how much of the last utterance's final
# 300 ms was heard. Medians and the after/before ratios.
# usage: bench/outputs/speech_output_bench.sh [build dir] [seconds per run]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/default}" && pwd)
seconds=${2:-20}
work=$(mktemp -d)
rig=$work/rig
cleanup() {
  "$here/scripts/audio-rig.sh" stop "$rig" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"$here/scripts/audio-rig.sh" start "$rig" >/dev/null
export PULSE_SERVER=unix:$rig/pulse.sock
export HOME=$work/home
mkdir -p "$HOME"
cp "$rig/asoundrc" "$HOME/.asoundrc"

for i in 1 2 3 4 5; do
  for mode in before after; do
    "$build/bench/outputs/bench_speech_output" "$mode" "$seconds" "$work/rec.raw" 2>/dev/null | tail -1
  done
done | tee "$work/runs.txt"

python3 - "$work/runs.txt" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
def med(mode, col):
    return statistics.median(float(r[col]) for r in rows if r[0] == mode)
names = ["CPU s per minute of speech", "context switches per s", "onset delay ms", "last 300 ms heard, ms"]
for col, name in enumerate(names, start=1):
    b, a = med("before", col), med("after", col)
    ratio = f"{a / b:.2f}x" if b else "-"
    print(f"{name:28s} before {b:9.3f}  after {a:9.3f}  after/before {ratio}")
PY
