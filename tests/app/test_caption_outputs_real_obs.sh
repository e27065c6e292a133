#!/usr/bin/env bash
# Slow: the real OBS (obs-studio, its built-in WebSocket server) headless under Xvfb with software
# OpenGL and a prepared profile (one colour source, x264, a custom RTMP service) streams to a local
# RTMP receiver (ffmpeg -listen 1). The real binary, against the fake Live API, sends a run's
# finished lines to OBS as stream captions; the closed captions are then read back out of the
# recorded stream (its SEI messages, tests/tools/cea608_captions.py) and the run's lines must be there, in order, accents intact.
# The extracted captions beside the run's lines, with the delay from a line's end to its frame in
# the stream, go to SHOTS/caption-outputs-real-obs.txt.
set -uo pipefail
app=${1:?app binary}
service=${2:?fake_live_service binary}
shots=${3:-.}
source "$(dirname "$0")/../tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"
for tool in obs ffmpeg; do command -v "$tool" >/dev/null || fail "$tool is missing"; done
mkdir -p "$shots"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ws_port=$(free_port)
rtmp_port=$(free_port)
password="obs-real-$(date +%s)"

# OBS's own configuration under this test's home: no first-run wizard, the WebSocket server on,
# a 320×180 scene streamed with x264 to the local receiver.
conf="$HOME/.config/obs-studio"
mkdir -p "$conf/basic/profiles/Captions" "$conf/basic/scenes"
cat >"$conf/global.ini" <<EOF
[General]
FirstRun=true
EnableAutoUpdates=false
ConfirmOnExit=false
LastVersion=486539266
[Basic]
Profile=Captions
ProfileDir=Captions
SceneCollection=Captions
SceneCollectionFile=Captions
[BasicWindow]
SysTrayEnabled=false
WarnBeforeStartingStream=false
WarnBeforeStoppingStream=false
[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=$ws_port
AlertsEnabled=false
AuthRequired=true
ServerPassword=$password
EOF
cat >"$conf/basic/profiles/Captions/basic.ini" <<'EOF'
[General]
Name=Captions
[Output]
Mode=Simple
[SimpleOutput]
VBitrate=300
StreamEncoder=x264
ABitrate=64
Preset=ultrafast
[Video]
BaseCX=320
BaseCY=180
OutputCX=320
OutputCY=180
FPSType=0
FPSCommon=30
[Audio]
SampleRate=48000
ChannelSetup=Mono
EOF
printf '{"settings":{"server":"rtmp://127.0.0.1:%s/live","key":"captions","bwtest":false,"use_auth":false},"type":"rtmp_custom"}' \
  "$rtmp_port" >"$conf/basic/profiles/Captions/service.json"
cat >"$conf/basic/scenes/Captions.json" <<'EOF'
{"current_scene":"Scene","current_program_scene":"Scene","scene_order":[{"name":"Scene"}],"name":"Captions",
 "groups":[],"quick_transitions":[],"transitions":[],
 "sources":[{"id":"color_source_v3","versioned_id":"color_source_v3","name":"Colour","uuid":"6f1b1c39-2b53-4c43-9a4b-0d1c1d3e0001",
             "settings":{"color":4278190335,"width":320,"height":180},"enabled":true,"flags":0,"mixers":0,"volume":1.0,"muted":false},
            {"id":"scene","versioned_id":"scene","name":"Scene","uuid":"6f1b1c39-2b53-4c43-9a4b-0d1c1d3e0002",
             "settings":{"items":[{"name":"Colour","source_uuid":"6f1b1c39-2b53-4c43-9a4b-0d1c1d3e0001","visible":true,
                                   "locked":false,"pos":{"x":0.0,"y":0.0},"scale":{"x":1.0,"y":1.0},"rot":0.0,
                                   "align":5,"bounds_type":0,"id":1}],"id_counter":1},"enabled":true,"flags":0}]}
EOF

start_fake_service "$service" AIzaREALOBS
recorded="$HOME/stream.flv"
ffmpeg -hide_banner -loglevel error -y -listen 1 -i "rtmp://127.0.0.1:$rtmp_port/live/captions" -c copy "$recorded" \
  >"$HOME/receiver.log" 2>&1 &
RECEIVER_PID=$!
cleanup() {
  [ -n "${OBS_PID:-}" ] && kill "$OBS_PID" 2>/dev/null
  kill "$RECEIVER_PID" 2>/dev/null
  stop_fake_service
  stop_xvfb
}
start_xvfb
trap cleanup EXIT
LIBGL_ALWAYS_SOFTWARE=1 obs --startstreaming --disable-shutdown-check >"$HOME/obs.log" 2>&1 &
OBS_PID=$!
wait_until 60 grep -q "==== Streaming Start" "$HOME/obs.log" || fail "OBS did not start streaming: $(tail -20 "$HOME/obs.log")"
# The stream's clock (its first frame's time stamp is 0) starts when OBS says it streams, give or
# take the 0.1 s this looks; the receiver writes its file only after probing the stream for seconds.
stream_start=$(python3 -c 'import time; print(time.monotonic())')
wait_until 20 test -s "$recorded" || fail "nothing reached the RTMP receiver: $(cat "$HOME/receiver.log")"

write_quiet_config audio_in_name=room_mic source_language=Auto-detect target_language=French \
  live_api_url="ws://127.0.0.1:$port" obs_captions_enabled:=true obs_websocket_url="ws://127.0.0.1:$ws_port" pp_max_chars:=200
write_credentials gemini_api_key=AIzaREALOBS obs_websocket_password="$password"
start_app "$app"
main=$APP_WINDOW
sleep 0.5
dialog=$(open_settings "$main") || fail "F1 did not open the settings dialog"
sleep 0.5
click_dialog_start "$dialog"
wait_until 30 has_setup || fail "no session: $(tail -5 "$HOME/app.log")"
sleep 2 # the app's OBS connection is made at the run's start: let it be identified first

lines=("Bonjour à tous et bienvenue"
       "Le café est prêt, les élèves arrivent"
       "Voilà la troisième ligne")
: >"$HOME/turns.txt"
for line in "${lines[@]}"; do
  say "fragment $line "
  sleep 0.3
  python3 -c 'import time; print(time.monotonic())' >>"$HOME/turns.txt"
  say "turn"
  sleep 2.5
done
import -window "$main" "$shots/caption-outputs-real-obs-rows.png" 2>/dev/null || true
kill -TERM "$OBS_PID" 2>/dev/null
wait_for_exit "$OBS_PID" 20 >/dev/null
OBS_PID=
wait_for_exit "$RECEIVER_PID" 20 >/dev/null || kill "$RECEIVER_PID" 2>/dev/null

cp "$HOME/obs.log" "$shots/caption-outputs-real-obs-obs.log" 2>/dev/null
# OBS puts each caption after its frame's slice, where ffmpeg's decoder (subcc) does not look:
# the stream's video as it was sent, and the captions read out of its SEI messages.
ffmpeg -hide_banner -loglevel error -y -i "$recorded" -map 0:v -c:v copy -bsf:v h264_mp4toannexb -f h264 \
  "$HOME/stream.h264" >"$HOME/extract.log" 2>&1 || fail "the stream's video could not be read: $(cat "$HOME/extract.log")"
ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 "$recorded" >"$HOME/frames.txt" \
  || fail "the stream's frame times could not be read"
python3 "$(dirname "$0")/../tools/cea608_captions.py" "$HOME/stream.h264" "$HOME/frames.txt" >"$HOME/captions.txt" \
  || fail "no captions could be read from the stream"
python3 - "$HOME/captions.txt" "$HOME/turns.txt" "$stream_start" "$shots/caption-outputs-real-obs.txt" "${lines[@]}" <<'EOF' \
  || fail "the stream's captions do not match the run: $(cat "$HOME/captions.txt")"
import re, sys
turns = [float(x) for x in open(sys.argv[2])]
stream_start = float(sys.argv[3])
out = open(sys.argv[4], "w", encoding="utf-8")
lines = sys.argv[5:]
cues = []
for row in open(sys.argv[1], encoding="utf-8"):
    t, _, text = row.rstrip("\n").partition("\t")
    cues.append((float(t), text))
print("run's lines beside the captions read out of the stream (delay: from the turn's end to the caption's "
      "frame, on a clock anchored at OBS's \"Streaming Start\" log line, itself a few hundred ms off the first "
      "frame: the spread between lines is what this measures well):", file=out)
at, found = 0, []
for i, line in enumerate(lines):
    hit = next((k for k in range(at, len(cues)) if cues[k][1] == line), None)
    if hit is None:
        print("  MISSING %r" % line, file=out)
        continue
    delay = (stream_start + cues[hit][0] - turns[i]) * 1000
    found.append(delay)
    print("  %-45s | %-45s | line end -> frame %5.0f ms" % (line, cues[hit][1], delay), file=out)
    at = hit + 1
print("\nall cues:", file=out)
for t, text in cues:
    print("  %7.3f s  %s" % (t, text), file=out)
out.close()
print(open(sys.argv[4], encoding="utf-8").read())
sys.exit(0 if len(found) == len(lines) else 1)
EOF
exit 0
