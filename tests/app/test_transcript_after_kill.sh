#!/usr/bin/env bash
# The real binary under Xvfb recording its captions during a run against the fake Live API
# service, killed with SIGKILL in the middle of the run (as a crash or a pulled plug ends it).
# The next start makes the killed run's files from its record: the .srt, .vtt and .txt of the
# translation and of the original words hold every caption finished before the kill, in order,
# once each, in files a strict reader, Python's srt package and the subtitle rules checker all
# take; the caption being built when it died is the most that is missing. The profanity filter
# masks the original words with the source language's words as it masks the translation with
# the target's. The app starts (no stale lock), and its next run writes files of its own: the
# killed run's files are left byte for byte as they were, nothing of them is written again.
# Quitting during a run, each way it can be asked for, records the caption on show as Stop does.
set -uo pipefail
app=${1:?app binary}
service=${2:?fake_live_service binary}
closer=${3:?x11_close_window binary}
source "$(dirname "$0")/../tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"

start_fake_service "$service" AIzaTRANSCRIPTKILL
cleanup() {
  stop_fake_service
  stop_xvfb
}
start_xvfb
trap cleanup EXIT
start_a11y_bus
# The caption server is on so the test can see when a caption is on show.
obs_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
write_quiet_config audio_in_name=room_mic audio_in_device:=999 source_language=Swedish target_language=English \
  profanity_filter:=true live_api_url="ws://127.0.0.1:$port" obs_enabled:=true obs_port="$obs_port"
write_api_key AIzaTRANSCRIPTKILL
folder="$HOME/Documents/Vannor Live"

start_run() { # LOG -> sets APP_PID and main; the run is set up and green
  local before
  before=$(field setups)
  start_app --log "$HOME/$1" "$app"
  main=$APP_WINDOW
  sleep 0.5
  xdotool mousemove --window "$main" 600 60 click 1
  xdotool key F9
  for _ in $(seq 300); do [ "$(field setups)" -gt "$before" ] 2>/dev/null && break; sleep 0.1; done
  [ "$(field setups)" -gt "$before" ] 2>/dev/null || fail "F9 started no run: $(tail -5 "$HOME/$1")"
  local status
  status=$(status_reads green 20) || fail "the status dot did not turn green ($1): $status"
}
records="$folder/.unfinished"
recorded() { # CODE -> the captions of that track in the run's record so far
  cat "$records"/*.jsonl 2>/dev/null | grep -c "^{\"code\":\"$1\"" || true
}
wait_recorded() { # CODE N
  for _ in $(seq 150); do [ "$(recorded "$1")" -ge "$2" ] && return 0; sleep 0.1; done
  fail "the record did not reach $2 captions of $1: $(ls -la "$records" 2>&1)"
}
# A turn as the service sends it: the words heard, the translation in fragments, the turn end.
turn() { # HEARD FRAGMENT...
  say "heard $1"
  shift
  for f in "$@"; do say "fragment $f"; done
  say turn
}

# The first run: six finished captions, then the seventh on its way when the app is killed.
start_run app1.log
heard=("God morgon allihopa." "Det är jävla kallt i dag." "Vi sjunger psalm tre." "Förra året var bra."
       "Kassan är i ordning." "Tack för att ni kom.")
said=("Good morning everyone." "It is shit cold today." "We sing hymn three." "Last year was good."
      "The accounts are in order." "Thank you for coming.")
for i in "${!said[@]}"; do
  read -r -a words <<<"${said[$i]}"
  fragments=("${words[0]}")
  for w in "${words[@]:1}"; do fragments+=(" $w"); done
  turn "${heard[$i]}" "${fragments[@]}"
  wait_recorded en $((i + 1))
  wait_recorded original $((i + 1))
done
say "heard Och nu en mening som aldrig blir"
say "fragment And now a sentence that never ends"
sleep 0.5
kill -9 "$APP_PID"
wait "$APP_PID" 2>/dev/null
APP_PID=

[ -z "$(ls "$folder")" ] || fail "files made before the run ended: $(ls "$folder")"

# The next start makes the killed run's files from its record.
start_run app2.log
for _ in $(seq 150); do [ "$(ls "$folder" | wc -l)" -ge 8 ] && break; sleep 0.1; done
[ "$(ls "$folder" | wc -l)" = 8 ] || fail "the killed run's files were not made at the next start: $(ls "$folder")"

expected_en=("Good morning everyone." "It is ✱✱✱✱ cold today." "We sing hymn three." "Last year was good."
             "The accounts are in order." "Thank you for coming.")
expected_sv=("God morgon allihopa." "Det är ✱✱✱✱✱ kallt i dag." "Vi sjunger psalm tre." "Förra året var bra."
             "Kassan är i ordning." "Tack för att ni kom.")
check_files() { # GLOB-BASE EXPECTED... : the .srt and .txt of one track hold exactly these captions
  /usr/bin/python3 - "$folder" "$@" <<'PY'
import glob, os, re, sys
import srt
folder, base, expected = sys.argv[1], sys.argv[2], sys.argv[3:]
def fail(why):
    print(f'FAIL: {base}: {why}', file=sys.stderr)
    sys.exit(1)
found = [f for f in sorted(glob.glob(os.path.join(glob.escape(folder), base + '.srt')))
         if 'Original + ' not in os.path.basename(f)]
if len(found) != 1:
    fail(f'{len(found)} .srt files: {os.listdir(folder)}')
path = found[0]
content = open(path, encoding='utf-8').read()
# Strictly: numbered from 1, a time line, one text line, a blank line after each cue, nothing else.
cue = re.compile(r'(\d+)\n(\d\d):([0-5]\d):([0-5]\d),(\d{3}) --> (\d\d):([0-5]\d):([0-5]\d),(\d{3})\n([^\n]+)\n\n')
pos, texts, starts, ends = 0, [], [], []
while pos < len(content):
    m = cue.match(content, pos)
    if not m or int(m.group(1)) != len(texts) + 1:
        fail(f'not a finished cue at byte {pos}: {content[pos:pos + 80]!r}')
    ms = lambda g: ((int(m.group(g)) * 60 + int(m.group(g + 1))) * 60 + int(m.group(g + 2))) * 1000 + int(m.group(g + 3))
    starts.append(ms(2)); ends.append(ms(6)); texts.append(m.group(10))
    pos = m.end()
if texts != expected:
    fail(f'cues {texts} instead of {expected}')
if any(e < s for s, e in zip(starts, ends)) or any(b <= a for a, b in zip(starts, starts[1:])):
    fail(f'cue times do not go forward: {list(zip(starts, ends))}')
parsed = [c.content for c in srt.parse(content)]
if parsed != expected:
    fail(f'the srt package reads {parsed}')
lines = open(path[:-4] + '.txt', encoding='utf-8').read().split('\n')
if lines[-1] != '' or [re.sub(r'^\[\d\d:\d\d:\d\d\] ', '', l) for l in lines[:-1]] != expected \
        or not all(re.match(r'^\[\d\d:\d\d:\d\d\] ', l) for l in lines[:-1]):
    fail(f'the .txt holds {lines}')
print(path)
PY
}
english=$(check_files '* English' "${expected_en[@]}") || fail "the English transcript after the kill"
original=$(check_files '* Original' "${expected_sv[@]}") || fail "the original transcript after the kill"
/usr/bin/python3 "$(dirname "$0")/../tools/check_subtitles.py" "$folder"/*.srt "$folder"/*.vtt >/dev/null \
  || fail "the killed run's subtitles break a rule"
kept=()
while IFS= read -r f; do kept+=("$f"); done < <(ls "$folder")
sums=$(cd "$folder" && sha256sum -- "${kept[@]}")

# The second run: files of its own, made at its Stop.
turn "Andra körningen." "Second" " run."
wait_recorded en 1
xdotool key F9
for _ in $(seq 150); do [ "$(ls "$folder" | wc -l)" -ge 16 ] && break; sleep 0.1; done
[ "$(ls "$folder" | wc -l)" = 16 ] || fail "the second run did not make its own files: $(ls "$folder")"
[ "$(cd "$folder" && sha256sum -- "${kept[@]}")" = "$sums" ] \
  || fail "the killed run's files changed: $(cd "$folder" && sha256sum -- *)"
for f in "$folder"/*.srt; do
  [ "$f" = "$english" ] || [ "$f" = "$original" ] || case "$f" in
    *"Original + English"*.srt) ;;
    *English*.srt) grep -q -e 'Good morning' -e 'Thank you' "$f" && fail "the second run wrote the first run's captions again: $f"
                   grep -q 'Second run.' "$f" || fail "the second run's English file lacks its caption: $(cat "$f")" ;;
    *Original*.srt) grep -q 'Andra körningen.' "$f" || fail "the second run's original file lacks its caption: $(cat "$f")" ;;
    *) fail "an unexpected file $f" ;;
  esac
done
[ -z "$(ls "$records")" ] || fail "records left after both runs ended: $(ls "$records")"

# Runs ended by quitting, each way an operator or the desktop quits: the caption still on show
# is the run's last caption, as Stop would record it, and its files are made before the app is
# gone. SIGTERM is a log-out's (and a shutdown's) request; Escape and the window's close box
# ask during a run, and Yes quits.
quit_by() { # WAY MAIN_WINDOW
  case "$1" in
    SIGTERM) kill -TERM "$APP_PID" ;;
    SIGHUP) kill -HUP "$APP_PID" ;;
    Escape|close)
      if [ "$1" = Escape ]; then
        xdotool mousemove --window "$2" 600 60 click 1
        xdotool key Escape
      else
        "$closer" "$2" || fail "could not send the close request"
      fi
      local question
      question=$(wait_for_window "Vannor Live — Quit" 5) || fail "$1 during a run did not ask"
      xdotool windowfocus --sync "$question" 2>/dev/null || true
      xdotool key alt+y ;;
  esac
}
ways=(SIGTERM Escape close SIGHUP)
last_en=("The last words " "Escape ends here " "Closed at last " "The line hung up ")
last_sv=("Sista orden." "Escape slutar här." "Stängt till sist." "Linjen lades på.")
files=16
for k in "${!ways[@]}"; do
  way=${ways[$k]}
  if [ "$k" = 0 ]; then # the app of the second run, idle
    before=$(field setups)
    xdotool key F9
    for _ in $(seq 300); do [ "$(field setups)" -gt "$before" ] 2>/dev/null && break; sleep 0.1; done
    [ "$(field setups)" -gt "$before" ] 2>/dev/null || fail "F9 started no run before $way"
    status_reads green 20 >/dev/null || fail "the run before $way did not turn green"
  else
    start_run "app_quit_$way.log"
  fi
  say "heard ${last_sv[$k]}"
  say "fragment ${last_en[$k]}"
  shown=$(echo "${last_en[$k]}" | sed 's/ *$//')
  wait_until 10 sh -c 'curl -fsS --max-time 2 "http://127.0.0.1:$1/caption" | grep -q "$2"' _ "$obs_port" "$shown" \
    || fail "the caption before $way never showed: $(curl -sS "http://127.0.0.1:$obs_port/caption")"
  quit_by "$way" "$main"
  wait_for_exit "$APP_PID" 20 >/dev/null || fail "$way did not end the app"
  APP_PID=
  files=$((files + 8))
  [ "$(ls "$folder" | wc -l)" = "$files" ] || fail "quitting by $way did not make the run's files: $(ls "$folder")"
  grep -l "$shown" "$folder"/*English*.srt >/dev/null \
    || fail "the caption on show at quitting by $way is in no .srt: $(ls "$folder"; tail -n 3 "$folder"/*English*.txt)"
  grep -l "$shown" "$folder"/*English*.vtt >/dev/null || fail "the caption on show at quitting by $way is in no .vtt"
  grep -l "$shown" "$folder"/*English*.txt >/dev/null || fail "the caption on show at quitting by $way is in no .txt"
  grep -l "${last_sv[$k]}" "$folder"/*Original*.txt >/dev/null || fail "the words heard before quitting by $way are in no .txt"
  [ -z "$(ls "$records")" ] || fail "a record left after quitting by $way: $(ls "$records")"
done
echo "PASS: six captions of each track survived SIGKILL intact, masked, once each, made into files at the next start; the next run made its own files at Stop; quitting by SIGTERM, Escape and Yes, the close box and Yes, and SIGHUP each recorded the caption on show"
