#!/usr/bin/env bash
# CPU per live minute and memory of the whole binary with 1, 2 and 4 target languages (the
# primary and 0, 1 or 3 extra languages), under Xvfb with the rig's room_mic and speech played
# into the room, against the fake service answering each language's session with its own
# fragments. Interleaved rounds, median of five (bench/engine/languages_bench.py).
# usage: bench/engine/run_languages_bench.sh [build dir] [seconds per measurement] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/default}" && pwd)
seconds=${2:-60}
rounds=${3:-5}
for f in "$build/vannor-live" "$build/tests/tools/fake_live_service"; do
  [ -x "$f" ] || { echo "missing $f: build the default preset first" >&2; exit 1; }
done

work=$(mktemp -d)
rig=$work/rig
cleanup() {
  [ -n "${PLAY_PID:-}" ] && kill -- -"$PLAY_PID" 2>/dev/null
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

espeak-ng -v sv -s 150 -w "$work/s.wav" "God morgon allihopa. Välkomna till årsmötet. Tack för att ni kom hit i dag."
sox "$work/s.wav" -r 16000 -c 1 -b 16 -e signed-integer -t raw "$work/speech.raw" pad 0 0.5
setsid bash -c 'while :; do cat "$1"; done | paplay --device=room --raw --rate=16000 --channels=1 --format=s16le' \
  _ "$work/speech.raw" &
PLAY_PID=$!

# Five fragments a second to every language's session, a turn after each sentence.
key=AIzaBENCH
"$build/tests/tools/fake_live_service" --port 0 --state "$work/live.json" --key "$key" --interval-ms 200 \
  --fragment "Good morning " --fragment "everyone, " --fragment "and welcome " --fragment "to the meeting. " \
  --fragment-for "de=Guten Morgen " --fragment-for "de=allerseits, " --fragment-for "de=willkommen " \
  --fragment-for "de=zur Versammlung. " --fragment-for "fr=Bonjour " --fragment-for "fr=à tous, " \
  --fragment-for "fr=bienvenue " --fragment-for "fr=à la réunion. " --fragment-for "es=Buenos días " \
  --fragment-for "es=a todos, " --fragment-for "es=bienvenidos " --fragment-for "es=a la reunión. " \
  --turn-complete --events "$work/live.jsonl" >"$work/live.port" 2>/dev/null &
FAKE_PID=$!
for _ in $(seq 100); do [ -s "$work/live.port" ] && break; sleep 0.1; done

echo "== CPU per live minute with 1, 2 and 4 languages (${seconds} s per measurement, ${rounds} rounds)"
PYTHONPATH="$here/bench/engine" python3 "$here/bench/engine/languages_bench.py" --app "$build/vannor-live" \
  --work "$work" --rig "$rig" --key "$key" --events "$work/live.jsonl" --port "$(head -n1 "$work/live.port")" \
  --seconds "$seconds" --runs "$rounds"
