#!/usr/bin/env bash
# Soak: the real application for half an hour (or --minutes N) under Xvfb, the way an event
# runs it. The fake Live API service ends every session 60 s after its setup (goAway, then a
# close, as the service does), sends a numbered transcription fragment five times a second with
# a speech part after each; the audio rig plays speech into the room without pause; 20 overlay
# pollers ask the caption server every 250 ms; ProPresenter output is on against its fake.
# The operator presses Start. Every second (and in proc_minutes.csv every minute) the
# application's resident memory, threads and descriptors are sampled; the window's caption text
# and status are read over AT-SPI. At the end soak_check.py prints PASS/FAIL per check.
# With --drop-at-s T the fake also loses the connection without a word T s after the first
# setup (a network loss) and answers nothing for --down-s D (3 unless given), again every
# --drop-every-s P when given; the checker then reports each drop's recovery and audio apart.
# With --hostile, 1,000 connections come and go on the caption server all run long (idle ones,
# ones that dribble a request, ones that send half of one; each closed after 1-15 s and opened
# again), and the fake service sends one message over 1 MiB every --oversize-every-s P (300
# unless given), which the application refuses by closing that connection and resuming on a new
# one; the checker reports the crowd and each oversized message's recovery.
# usage: bench/soak/run_soak.sh [--minutes N] [--out DIR] [--build DIR]
#                               [--drop-at-s T [--drop-every-s P] [--down-s D]]
#                               [--hostile [--oversize-every-s P]]
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
soak=$here/bench/soak
minutes=30
build=$here/build/default
out=
drop_at=0
drop_every=0
down=3
hostile=0
oversize_every=300
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --drop-at-s) drop_at=$2; shift 2 ;;
    --drop-every-s) drop_every=$2; shift 2 ;;
    --down-s) down=$2; shift 2 ;;
    --hostile) hostile=1; shift ;;
    --oversize-every-s) oversize_every=$2; shift 2 ;;
    *) echo "usage: $0 [--minutes N] [--out DIR] [--build DIR] [--drop-at-s T [--drop-every-s P] [--down-s D]] [--hostile [--oversize-every-s P]]" >&2
       exit 2 ;;
  esac
done
[[ "$minutes" =~ ^[0-9]+$ ]] && [ "$minutes" -ge 2 ] || { echo "--minutes must be a whole number, 2 or more" >&2; exit 2; }
for v in "$drop_at" "$drop_every" "$down" "$oversize_every"; do
  [[ "$v" =~ ^[0-9]+$ ]] || { echo "--drop-at-s, --drop-every-s, --down-s and --oversize-every-s take whole seconds" >&2; exit 2; }
done
[ "$hostile" = 1 ] && [ "$oversize_every" -lt 1 ] && { echo "--oversize-every-s must be 1 or more" >&2; exit 2; }

# The window is read over AT-SPI, which needs a session bus of its own. Nothing is started on
# demand on it (the accessibility bus is started below): a keychain daemon it would start has no
# display to ask its questions on, answers the first read and then hangs the next, which is a
# test of that daemon, not of the run. The key is in the owner-only file.
if [ -z "${VANNOR_SOAK_BUS:-}" ]; then
  bus_conf=$(mktemp)
  cat >"$bus_conf" <<'XML'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
  VANNOR_SOAK_BUS=1 dbus-run-session --config-file="$bus_conf" -- "$0" --minutes "$minutes" ${out:+--out "$out"} --build "$build" \
    --drop-at-s "$drop_at" --drop-every-s "$drop_every" --down-s "$down" \
    $([ "$hostile" = 1 ] && echo --hostile --oversize-every-s "$oversize_every") \
    2> >(grep --line-buffered -v -e 'dbus-daemon\[[0-9]*\]' -e '^SpiRegistry daemon' >&2)
  status=$?
  rm -f "$bus_conf"
  exit "$status"
fi

source "$here/tests/tools/xvfb-session.sh"
build=$(cd "$build" && pwd) || fail "no build folder $build"
app=$build/vannor-live
for f in "$app" "$build/tests/tools/fake_live_service" "$build/tests/tools/fake_propresenter_service" \
         "$build/tests/tools/list_audio_devices"; do
  [ -x "$f" ] || fail "$f is not built (cmake --build --preset default)"
done
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || fail "at-spi2-core is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is not installed"

out=${out:-$build/soak-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
# A folder used before: the event and watcher files are appended to, so start them afresh.
rm -f "$out"/{events,window}.jsonl "$out"/proc_{seconds,minutes}.csv "$out"/{captions,summary,service,propresenter}.json \
  "$out"/voice.raw "$out"/verdict.txt "$out"/hostile.json
work=$(mktemp -d)
export HOME=$work/home
mkdir -p "$HOME"
pids=()
cleanup() {
  [ -n "${WATCH_PID:-}" ] && kill "$WATCH_PID" 2>/dev/null
  [ -n "${MONITOR_PID:-}" ] && kill "$MONITOR_PID" 2>/dev/null
  if [ -n "${APP_PID:-}" ] && kill -0 "$APP_PID" 2>/dev/null; then
    kill "$APP_PID" 2>/dev/null
    wait_for_exit "$APP_PID" 10 >/dev/null
  fi
  [ -n "${PLAY_PID:-}" ] && kill -- -"$PLAY_PID" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  stop_xvfb
  "$here/scripts/audio-rig.sh" stop "$work/rig" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
echo "soak: $minutes minutes$([ "$hostile" = 1 ] && echo ", hostile (1000 connections churning, a message over 1 MiB every $oversize_every s)"), results in $out"

# The audio rig, and speech into the room for the whole run.
"$here/scripts/audio-rig.sh" start "$work/rig" >/dev/null || fail "the audio rig did not start"
export PULSE_SERVER=unix:$work/rig/pulse.sock
cp "$work/rig/asoundrc" "$HOME/.asoundrc"
espeak-ng -v sv -s 150 -w "$work/s.wav" \
  "God morgon allihopa och välkomna till årsmötet. Vi börjar med att sjunga tillsammans, och sedan går vi igenom förra årets verksamhet." \
  || fail "espeak-ng"
sox "$work/s.wav" -r 16000 -c 1 -b 16 -e signed-integer -t raw "$work/speech.raw" || fail "sox"
setsid bash -c 'while :; do cat "$1"; done | paplay --device=room --raw --rate=16000 --channels=1 --format=s16le' \
  _ "$work/speech.raw" &
PLAY_PID=$!

devices=$("$build/tests/tools/list_audio_devices" 2>/dev/null) || fail "could not list the audio devices"
voice_out=$(printf '%s\n' "$devices" | sed -n 's/^out\t\([0-9]*\): voice_out$/\1/p' | head -n1)
[ -n "$voice_out" ] || fail "voice_out is not among the outputs: $devices"
printf '%s\n' "$devices" | grep -qP '^in\t[0-9]+: room_mic$' || fail "room_mic is not among the inputs: $devices"

# The fakes: the Live API service and ProPresenter.
"$build/tests/tools/fake_live_service" --port 0 --state "$out/service.json" --key AIzaSOAKRUN \
  --sequence-hz 5 --speech-ms 200 --cut-after-s 60 --go-away-lead-s 3 --events "$out/events.jsonl" \
  --drop-at-s "$drop_at" --drop-every-s "$drop_every" --down-s "$down" \
  $([ "$hostile" = 1 ] && echo --oversize-every-s "$oversize_every") \
  >"$work/service.port" 2>"$out/service.log" &
pids+=($!)
"$build/tests/tools/fake_propresenter_service" --port 0 --state "$out/propresenter.json" \
  >"$work/pp.port" 2>"$out/propresenter.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/service.port" ] && [ -s "$work/pp.port" ] && break; sleep 0.1; done
live_port=$(head -n1 "$work/service.port")
pp_port=$(head -n1 "$work/pp.port")
[ -n "$live_port" ] && [ -n "$pp_port" ] || fail "the fakes did not start"
caption_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

write_quiet_config live_api_url="ws://127.0.0.1:$live_port" audio_in_name=room_mic audio_in_device:=999 \
  source_language=Swedish target_language=English audio_out_enabled:=true audio_out_device:="$voice_out" \
  profanity_filter:=false obs_enabled:=true obs_port:="$caption_port" \
  pp_enabled:=true pp_host=127.0.0.1 pp_port="$pp_port" pp_target="Audience + Stage"
write_api_key AIzaSOAKRUN

start_xvfb
trap cleanup EXIT
"$launcher" --launch-immediately >/dev/null 2>&1 &
pids+=($!)
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
start_app --log "$out/app.log" "$app"
sleep 1

# The operator presses Start.
read -r sx sy < <(/usr/bin/python3 "$soak/window_watch.py" button --pid "$APP_PID" '▶ Start') \
  || fail "the Start button was not found over AT-SPI"
/usr/bin/python3 "$soak/window_watch.py" watch --pid "$APP_PID" --out "$out/window.jsonl" 2>"$out/window_watch.log" &
WATCH_PID=$!
xdotool mousemove "$sx" "$sy" click 1
for _ in $(seq 300); do grep -q '"event":"setup"' "$out/events.jsonl" 2>/dev/null && break; sleep 0.1; done
grep -q '"event":"setup"' "$out/events.jsonl" 2>/dev/null || fail "Start did not reach the fake service: $(tail -5 "$out/app.log")"
# Half a minute in, three seconds of what the speech player plays into the voice sink.
(sleep 30; timeout 3 parec --device=voice.monitor --raw --rate=24000 --channels=1 --format=s16le >"$out/voice.raw") &
pids+=($!)
echo "soak: running (app pid $APP_PID, caption server :$caption_port, ProPresenter :$pp_port)"

if [ "$hostile" = 1 ]; then
  python3 "$soak/hostile_clients.py" --port "$caption_port" --count 1000 --seconds $((minutes * 60)) \
    --out "$out/hostile.json" >"$out/hostile.log" 2>&1 &
  HOSTILE_PID=$!
  pids+=($HOSTILE_PID)
fi
python3 "$soak/soak_monitor.py" --pid "$APP_PID" --caption-port "$caption_port" --out "$out" \
  --seconds $((minutes * 60)) --pollers 20 $([ "$hostile" = 1 ] && echo --hostile) > >(tee "$out/monitor.log") &
MONITOR_PID=$!
wait "$MONITOR_PID"
MONITOR_PID=
[ -n "${HOSTILE_PID:-}" ] && wait "$HOSTILE_PID"
kill -0 "$APP_PID" 2>/dev/null || echo "FAIL: the application ended during the run: $(tail -5 "$out/app.log")"
kill "$WATCH_PID" 2>/dev/null
wait "$WATCH_PID" 2>/dev/null
echo "ProPresenter requests: $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["requests"])' "$out/propresenter.json" 2>/dev/null)"
python3 "$soak/soak_check.py" "$out" | tee "$out/verdict.txt"
status=${PIPESTATUS[0]}
kill -0 "$APP_PID" 2>/dev/null || status=1
exit "$status"
