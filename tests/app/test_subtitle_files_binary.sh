#!/usr/bin/env bash
# The real binary under Xvfb against the fake Live API service: a run with two cuts (the service
# ends the connection and the app reconnects) and a Clear/Show with words in between, once with
# English and once with Chinese as the target. Every .srt and .vtt it makes at Stop keeps the
# subtitle rules (tests/tools/check_subtitles.py, Python's srt module) and each .vtt loads as a
# <track> in headless Chromium with the same cues; the words said while hidden are in the .txt
# between the markers and in nothing the audience can reach (/captions, the .srt and .vtt).
# The Chinese run's /caption shows text before each turn's end. Written to $HOME/figures.txt:
# the cues of zero length in the run's record as the old writer timed them (cue = the caption's
# arrival times) and in the files made now.
set -uo pipefail
app=${1:?app binary}
service=${2:?fake_live_service binary}
tools="$(dirname "$0")/../tools"
source "$tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"

start_fake_service "$service" AIzaSUBTITLES
cleanup() {
  stop_fake_service
  stop_xvfb
}
start_xvfb
trap cleanup EXIT
write_api_key AIzaSUBTITLES
folder="$HOME/Documents/Vannor Live"
records="$folder/.unfinished"
obs_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

caption_now() { # -> the text of /caption now
  /usr/bin/python3 - "$obs_port" <<'PY'
import json, sys, urllib.request
try:
    print(json.load(urllib.request.urlopen(f'http://127.0.0.1:{sys.argv[1]}/caption', timeout=2))['text'])
except Exception as e:
    print(f'<{e}>')
PY
}
audience_dump() { # -> the whole audience feed of the run (every caption and the current one)
  /usr/bin/python3 - "$obs_port" <<'PY'
import json, sys, urllib.request
print(urllib.request.urlopen(f'http://127.0.0.1:{sys.argv[1]}/captions?after=0', timeout=2).read().decode())
PY
}
setups_after() { # N -> waits until the fake service has seen more than N setups
  for _ in $(seq 300); do [ "$(field setups)" -gt "$1" ] 2>/dev/null && return 0; sleep 0.1; done
  fail "no new session after setup $1"
}
cut_and_wait() { # CODE: the service ends the session; the app connects again
  local before
  before=$(field setups)
  say "cut $1"
  setups_after "$before"
  sleep 0.5
}
wait_caption() { # TEXT: /caption shows it (before the turn ends)
  local shown
  for _ in $(seq 100); do
    shown=$(caption_now)
    [ "$shown" = "$1" ] && { printf '%s\n' "$shown" >>"$HOME/caption-samples-$target.txt"; return 0; }
    sleep 0.05
  done
  fail "/caption showed '$shown', not '$1', before the turn's end"
}
turn() { # HEARD SHOWN FRAGMENT...: the words heard, the fragments, then (once /caption shows SHOWN) the turn end;
         # SHOWN "!": the turn ends at once, as a caption that comes in one piece with its turn's end
  local heard=$1 shown=$2
  shift 2
  say "heard $heard"
  for f in "$@"; do say "fragment $f"; done
  if [ "$shown" != "!" ]; then
    [ -n "$shown" ] && wait_caption "$shown"
    sleep 0.3
  fi
  say turn
  sleep 0.4
}
hide_show() { # F5 as the operator presses it
  xdotool mousemove --window "$main" 600 60 click 1
  xdotool key F5
  sleep 0.3
}

run_target() { # TARGET CODE
  target=$1
  local code=$2 before
  write_quiet_config audio_in_name=room_mic audio_in_device:=999 source_language=English target_language="$target" \
    live_api_url="ws://127.0.0.1:$port" obs_enabled:=true obs_port="$obs_port"
  start_app --log "$HOME/app-$code.log" "$app"
  main=$APP_WINDOW
  sleep 0.5
  before=$(field setups)
  xdotool mousemove --window "$main" 600 60 click 1
  xdotool key F9
  setups_after "$before"
  sleep 1
  if [ "$code" = en ]; then
    turn "Welcome everyone." "Welcome everyone." "Welcome" " everyone."
    turn "Amen." "!" "Amen."
    cut_and_wait "$code"
    hide_show
    turn "Please keep the donor list confidential." "" "Please keep the donor list confidential."
    hide_show
    turn "Thank you. Please sit down." "!" "Thank you. Please sit down."
    cut_and_wait "$code"
    turn "Our first speaker tonight is Doctor Anna Lindqvist from Uppsala." \
      "Our first speaker tonight is Doctor Anna Lindqvist from Uppsala." \
      "Our first speaker tonight is" " Doctor Anna Lindqvist" " from Uppsala."
    turn "Let us begin." "Let us begin." "Let us begin."
    turn "Amen." "Amen." "Amen."
    secret="confidential"
  else
    turn "Good morning everyone." "大家早上好。" "大家" "早上好。"
    turn "Welcome everyone." "欢迎大家。" "欢迎" "大家。"
    cut_and_wait "$code"
    hide_show
    turn "This is a secret." "" "这是秘密。"
    hide_show
    turn "Thank you." "!" "谢谢。"
    cut_and_wait "$code"
    turn "Let us begin today's meeting now." "我们现在开始今天的会议。" "我们现在" "开始今天的会议。"
    secret="秘密"
  fi
  # Nothing said while hidden is on the audience's feed.
  audience_dump | grep -q "$secret" && fail "the audience feed has the hidden words: $(audience_dump)"
  cp "$records"/*.jsonl "$HOME/record-$code.jsonl" || fail "no run record during the run"
  xdotool key F9
  for _ in $(seq 150); do [ -z "$(ls "$records" 2>/dev/null)" ] && break; sleep 0.1; done
  [ -z "$(ls "$records" 2>/dev/null)" ] || fail "the run's record was not made into files at Stop"
  kill -TERM "$APP_PID"
  wait_for_exit "$APP_PID" 20 >/dev/null
  APP_PID=
  local name
  name=$(/usr/bin/python3 -c 'import sys; print({"en": "English", "zh": "Chinese"}[sys.argv[1]])' "$code")
  for f in "$folder"/*"$name".srt "$folder"/*"$name".vtt "$folder"/*"Original + $name".srt; do
    [ -s "$f" ] || fail "no file $f: $(ls "$folder")"
    grep -q "$secret" "$f" && fail "the hidden words are in $f"
  done
  /usr/bin/python3 - "$folder"/*" $name.txt" "$secret" <<'PY' || fail "the hidden words are not between the markers in the .txt"
import sys
lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
at = [i for i, l in enumerate(lines) if sys.argv[2] in l]
off = lines.index('— captions off —')
on = lines.index('— captions on —')
sys.exit(0 if at and all(off < i < on for i in at) else 1)
PY
  # Zero-length cues: as the old writer timed them (the record's times) and in the files now.
  local srt_file
  srt_file=$(ls "$folder"/*" $name.srt" | grep -v "Original + ")
  /usr/bin/python3 - "$HOME/record-$code.jsonl" "$srt_file" "$code" >>"$HOME/figures.txt" <<'PY'
import json, sys, srt
lines = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8').read().split('\n')[1:] if l]
shown = [l for l in lines if l['code'] == sys.argv[3]]
before = sum(1 for l in shown if l['end'] <= l['start'])
cues = list(srt.parse(open(sys.argv[2], encoding='utf-8').read()))
after = sum(1 for c in cues if c.end <= c.start)
print(f"{sys.argv[3]}: zero-length cues before {before} of {len(shown)} (record times, hidden ones included), after {after} of {len(cues)}")
PY
}

run_target English en
run_target Chinese zh

/usr/bin/python3 "$tools/check_subtitles.py" "$folder"/*.srt "$folder"/*.vtt >"$HOME/checked.json" \
  || fail "a subtitle file breaks a rule"

# Each .vtt as a <track> in Chromium: the same cues as the checker read.
for vtt in "$folder"/*.vtt; do
  dir=$(mktemp -d "$HOME/track.XXXXXX")
  cp "$vtt" "$dir/captions.vtt"
  cat >"$dir/page.html" <<'HTML'
<!DOCTYPE html><html><body><video id="v" muted></video><script>
var t = document.createElement('track');
t.kind = 'captions'; t.src = 'captions.vtt'; t.default = true;
document.getElementById('v').appendChild(t);
t.track.mode = 'hidden';
t.addEventListener('load', function () {
  var out = [], c = t.track.cues;
  for (var i = 0; i < c.length; i++) { out.push(c[i].text.replace(/\n/g, ' ')); }
  var p = document.createElement('pre'); p.id = 'cues'; p.textContent = JSON.stringify(out); document.body.appendChild(p);
});
t.addEventListener('error', function () { document.body.setAttribute('data-error', 'track failed'); });
</script></body></html>
HTML
  chromium --headless --no-sandbox --disable-gpu --allow-file-access-from-files --user-data-dir="$dir/profile" \
    --virtual-time-budget=10000 --dump-dom "file://$dir/page.html" >"$dir/dom.html" 2>/dev/null
  /usr/bin/python3 - "$dir/dom.html" "$HOME/checked.json" "$vtt" <<'PY' || fail "Chromium reads other cues from $vtt: $(grep -o '<pre.*</pre>' "$dir/dom.html")"
import html, json, re, sys
dom = open(sys.argv[1], encoding='utf-8').read()
m = re.search(r'<pre id="cues">(.*?)</pre>', dom, re.S)
if not m:
    sys.exit(1)
loaded = json.loads(html.unescape(m.group(1)))
for line in open(sys.argv[2], encoding='utf-8'):
    entry = json.loads(line)
    if entry['file'] == sys.argv[3]:
        sys.exit(0 if [html.unescape(c) for c in entry['cues']] == loaded and loaded else 1)
sys.exit(1)
PY
done
cat "$HOME/figures.txt"
grep -q "after 0 of" "$HOME/figures.txt" || fail "zero-length cues in the files"
echo "PASS: English and Chinese runs with two cuts and a hidden passage made subtitle files that keep the rules, load in Chromium, and hide what was hidden"
