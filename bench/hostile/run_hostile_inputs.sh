#!/usr/bin/env bash
# Hostile input against the real binary, measured: the app under Xvfb, live against the fake
# Live API with the caption server on.
#   1. odd HTTP requests at the caption server (hostile_http.py): what each gets back and how
#      fast, and the latency of normal overlay polls in between;
#   2. malformed messages from the service: after each, a marker caption is sent (again every
#      500 ms until it shows) and the time until /caption shows it is taken (the whole path:
#      session thread, UI queue, caption area, caption server; and a reconnect when the app
#      ended the session over the message).
# Before and after: the process's RSS, threads and descriptors, and whether it still lives.
# Prints a report; exits non-zero only when the app died or stopped showing captions.
#   bench/hostile/run_hostile_inputs.sh APP FAKE_LIVE_SERVICE
# The audio rig must be up (bash scripts/audio-rig.sh start; PULSE_SERVER set).
set -uo pipefail
app=${1:?app binary}
service=${2:?fake_live_service binary}
here=$(cd "$(dirname "$0")" && pwd)
tests="$here/../../tests"
export HOME=$(mktemp -d "${TMPDIR:-/tmp}/vannor-hostile.XXXXXX")
export XDG_CONFIG_HOME="$HOME/.config" XDG_RUNTIME_DIR="$HOME/.run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
if [ -n "${VANNOR_RIG_DIR:-}" ] && [ -f "$VANNOR_RIG_DIR/asoundrc" ]; then
  cp "$VANNOR_RIG_DIR/asoundrc" "$HOME/.asoundrc"
  export PULSE_SERVER="unix:$VANNOR_RIG_DIR/pulse.sock"
fi
source "$tests/tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"

start_fake_service "$service" AIzaHOSTILE
cleanup() {
  [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null
  stop_fake_service
  stop_xvfb
  rm -rf "$HOME"
}
start_xvfb
trap cleanup EXIT
obs_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("",0)); print(s.getsockname()[1])')
write_quiet_config audio_in_name=room_mic source_language=Swedish target_language=English \
  live_api_url="ws://127.0.0.1:$port" obs_enabled:=true obs_port="$obs_port"
write_api_key AIzaHOSTILE

start_app "$app"
main=$APP_WINDOW
sleep 0.5
dialog=$(open_settings "$main") || fail "F1 did not open the settings dialog"
sleep 0.5
click_dialog_start "$dialog"
wait_until 30 has_setup || fail "no session was set up: $(tail -5 "$HOME/app.log")"

proc() { # RSS in MB, threads, descriptors
  awk '/^VmRSS/ {r=$2} /^Threads/ {t=$2} END {printf "rss_mb=%.0f threads=%d", r/1024, t}' "/proc/$APP_PID/status"
  printf ' fds=%d' "$(ls "/proc/$APP_PID/fd" | wc -l)"
}
# Milliseconds until /caption shows TEXT (or "none" after 15 s). With a second argument, that
# fragment is sent now and again every 500 ms until it shows, so a session the app closed
# and opened again is measured too (a fragment sent to a closing connection is lost).
caption_ms() {
  python3 - "$obs_port" "$1" "${2:-}" "$HOME/service.fifo" <<'EOF'
import sys, time, urllib.request
port, text, fragment, fifo = sys.argv[1:5]
start = time.monotonic()
sent = -1.0
out = open(fifo, "w") if fragment else None
while time.monotonic() - start < 15:
    if out and time.monotonic() - sent >= 0.5:
        out.write("fragment " + fragment + "\n")
        out.flush()
        sent = time.monotonic()
    try:
        body = urllib.request.urlopen(f"http://127.0.0.1:{port}/caption", timeout=2).read().decode("utf-8", "replace")
        if text in body:
            print(round((time.monotonic() - start) * 1000))
            sys.exit(0)
    except OSError:
        pass
    time.sleep(0.01)
print("none")
EOF
}

say "fragment Good evening and welcome. "
[ "$(caption_ms "Good evening")" != none ] || fail "no caption before the hostile input"
echo "== before: $(proc)"

echo "== odd HTTP requests at the caption server"
python3 "$here/hostile_http.py" "$obs_port"
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended during the odd requests: $(tail -5 "$HOME/app.log")"
echo "== after the requests: $(proc)"
say "fragment After the requests marker zero. "
echo "caption after the requests: $(caption_ms "marker zero") ms"

echo "== malformed service messages (marker caption after each: ms until /caption shows it)"
deep=$(python3 -c 'print("[" * 100000 + "]" * 100000)')
marks=$(python3 -c 'print("e" + "\u0301" * 50000)')
big=$(python3 -c 'import json; print(json.dumps({"serverContent": {"outputTranscription": {"text": ("word " * 100000)}}}))')
huge=$(python3 -c 'import json; print(json.dumps({"serverContent": {"outputTranscription": {"text": ("x" * 2000000)}}}))')
n=0
send_case() { # NAME COMMAND-LINE
  n=$((n + 1))
  say "$2"
  local ms
  ms=$(caption_ms "m${n}x" "Marker m${n}x now. ")
  alive=yes
  kill -0 "$APP_PID" 2>/dev/null || alive=no
  printf '%-44s caption %6s ms  alive %s  connections %s\n' "$1" "$ms" "$alive" "$(field connections)"
  [ "$alive" = yes ] || fail "the application died on: $1"
}
send_case "not JSON" 'raw {"serverContent": {'
send_case "JSON array" 'raw [1, 2, 3]'
send_case "JSON null" 'raw null'
send_case "a bare string" 'raw "serverContent"'
send_case "serverContent a number" 'raw {"serverContent": 5}'
send_case "transcription text a number" 'raw {"serverContent": {"outputTranscription": {"text": 12345}}}'
send_case "transcription text null" 'raw {"serverContent": {"outputTranscription": {"text": null}}}'
send_case "parts not a list" 'raw {"serverContent": {"modelTurn": {"parts": "x"}}}'
send_case "audio data not base64" 'raw {"serverContent": {"modelTurn": {"parts": [{"inlineData": {"mimeType": "audio/pcm;rate=24000", "data": "!!!not base64!!!"}}]}}}'
send_case "audio rate 0" 'raw {"serverContent": {"modelTurn": {"parts": [{"inlineData": {"mimeType": "audio/pcm;rate=0", "data": "AAAA"}}]}}}'
send_case "audio rate 4 billion" 'raw {"serverContent": {"modelTurn": {"parts": [{"inlineData": {"mimeType": "audio/pcm;rate=4000000000", "data": "AAAA"}}]}}}'
send_case "odd-length audio" 'raw {"serverContent": {"modelTurn": {"parts": [{"inlineData": {"mimeType": "audio/pcm;rate=24000", "data": "AAA="}}]}}}'
send_case "goAway timeLeft negative" 'raw {"goAway": {"timeLeft": "-99999999999s"}}'
send_case "goAway timeLeft text" 'raw {"goAway": {"timeLeft": "soon"}}'
send_case "resumption handle a number" 'raw {"sessionResumptionUpdate": {"newHandle": 5, "resumable": "yes"}}'
send_case "numbers 1e400 and NaN" 'raw {"serverContent": {"outputTranscription": {"text": "n"}}, "x": 1e400, "y": NaN}'
send_case "setupComplete again" 'raw {"setupComplete": {}}'
send_case "unknown top-level member" 'raw {"toolCall": {"functionCalls": [{"name": "rm", "args": {}}]}}'
send_case "terminal escapes and bidi override" 'raw {"serverContent": {"outputTranscription": {"text": "\u001b[2J\u0007\u202eevil\u202c\u200b "}}}'
send_case "NUL in text" 'raw {"serverContent": {"outputTranscription": {"text": "a\u0000b "}}}'
send_case "lone surrogate in text" 'raw {"serverContent": {"outputTranscription": {"text": "\ud800 "}}}'
send_case "nesting 100,000 deep (200 KB)" "raw $deep"
send_case "50,000 combining marks" "raw {\"serverContent\": {\"outputTranscription\": {\"text\": \"$marks \"}}}"
send_case "500 KB fragment" "raw $big"
send_case "random binary frame" "rawhex $(head -c 4096 /dev/urandom | od -An -tx1 | tr -d ' \n')"
send_case "2 MB fragment (over 1 MiB)" "raw $huge"

echo "== after the messages: $(proc)"
say "fragment And now the reading. "
ms=$(caption_ms "the reading")
echo "caption at the end: $ms ms; connections $(field connections); faults $(field faults)"
[ "$ms" != none ] || fail "captions stopped after the hostile input"
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended"
echo "hostile inputs: the application lived and kept showing captions"
