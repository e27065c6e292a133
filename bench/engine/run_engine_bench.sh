#!/usr/bin/env bash
# Engine benchmarks, one run, side by side:
#  (a) fake sends a transcription fragment -> text in current_segment, p50/p99 over 1,000;
#  (b) CPU time per minute of streamed rig audio: the application's engine (quick_start on
#      room_mic) against the official JavaScript SDK (parec as its microphone; parec's CPU counts
#      with the script's), all streaming to the same fake server process. The SDK runs twice:
#      with parec as it comes (about 2 s of audio per read) and with 64 ms fragments, the
#      application's own chunk time.
# usage: bench/engine/run_engine_bench.sh [build dir] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/default}" && pwd)
seconds=${2:-60}
sdk=$build/tests/engine/sdk
[ -d "$sdk/node_modules/@google/genai" ] || (cd "$sdk" && npm ci --no-audit --no-fund >/dev/null)

echo "== (a) fragment latency"
"$build/bench/engine/engine_latency_bench" 1000

work=$(mktemp -d)
rig=$work/rig
cleanup() {
  kill "${PLAY_PID:-}" "${FAKE_PID:-}" 2>/dev/null || true
  "$here/scripts/audio-rig.sh" stop "$rig" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"$here/scripts/audio-rig.sh" start "$rig" >/dev/null
export PULSE_SERVER=unix:$rig/pulse.sock
export HOME=$work/home
mkdir -p "$HOME"
cp "$rig/asoundrc" "$HOME/.asoundrc"

# Speech for the whole measurement: espeak-ng, made 16 kHz s16le mono, repeated.
espeak-ng -v sv -s 150 -w "$work/s.wav" "God morgon allihopa. Välkomna till årsmötet. Tack för att ni kom hit i dag." 
sox "$work/s.wav" -r 16000 -c 1 -b 16 -e signed-integer -t raw "$work/once.raw" pad 0 0.5
reps=$(( (seconds * 3 + 45) / 5 + 1 ))
for _ in $(seq $reps); do cat "$work/once.raw"; done > "$work/speech.raw"
paplay --device=room --raw --rate=16000 --channels=1 --format=s16le "$work/speech.raw" &
PLAY_PID=$!

coproc FAKE { exec "$build/bench/engine/fake_live_server_main"; }
FAKE_PID=$FAKE_PID
read -r port <&"${FAKE[0]}"

echo "== (b) CPU per minute of streamed audio (${seconds} s each)"
app_line=$("$build/bench/engine/engine_cpu_bench" "ws://127.0.0.1:$port" "$seconds" 2>/dev/null | tail -1)
app_cpu=$(echo "$app_line" | awk '{print $2}')

# The SDK script with parec as its microphone. parec on its own terms hands over about two
# seconds of audio per read; the second run asks it for 64 ms fragments, the app's chunk time,
# which is what a live caption needs.
sdk_run() { # FRAGMENT-MS (empty: parec's default)
  python3 - "$sdk" "$port" "$seconds" "$1" <<'PY'
import os, subprocess, sys, time
sdk, port, seconds, frag = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
tck = os.sysconf('SC_CLK_TCK')
def cpu(pid):
    f = open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()
    return (int(f[11]) + int(f[12])) / tck
cmd = ['parec', '--device=room.monitor', '--rate=16000', '--channels=1', '--format=s16le', '--raw']
if frag:
    cmd.append(f'--latency-msec={frag}')
parec = subprocess.Popen(cmd, stdout=subprocess.PIPE)
node = subprocess.Popen(['node', f'{sdk}/live_check.mjs', f'http://127.0.0.1:{port}', 'AIzaBENCH', 'stdin'],
                        stdin=parec.stdout, stdout=subprocess.PIPE, cwd=sdk, text=True)
parec.stdout.close()
for line in node.stdout:
    if '"connected"' in line:
        break
t0 = cpu(node.pid) + cpu(parec.pid)
time.sleep(seconds)
t1 = cpu(node.pid) + cpu(parec.pid)
node.kill(); parec.kill(); node.wait(); parec.wait()
print(f'{t1 - t0:.3f}')
PY
}
sdk_cpu=$(sdk_run "")
sdk64_cpu=$(sdk_run 64)
kill -TERM "$FAKE_PID"
read -r fake_report <&"${FAKE[0]}" || fake_report="(no report)"
wait "$FAKE_PID" 2>/dev/null || true

per_min() { python3 -c "print(f'{float($1) * 60 / float($2):.3f}')"; }
echo "application engine: $(per_min "$app_cpu" "$seconds") s CPU per minute"
echo "SDK script + parec (its default ~2 s reads): $(per_min "$sdk_cpu" "$seconds") s CPU per minute"
echo "SDK script + parec (64 ms fragments):       $(per_min "$sdk64_cpu" "$seconds") s CPU per minute"
python3 -c "print(f'ratio application / SDK (2 s reads): {float($app_cpu) / float($sdk_cpu):.2f}')"
python3 -c "print(f'ratio application / SDK (64 ms):     {float($app_cpu) / float($sdk64_cpu):.2f}')"
echo "fake server: $fake_report"
