#!/usr/bin/env bash
# The real binary under Xvfb with the audio rig against the fake Live API service and the vMix
# stand-in: during a Swedish → English run the operator picks German on the settings dialog and
# presses Save. As with the quick switch, the primary restarts into German (a German session,
# the English one closed); /caption?lang=de then carries the German text and never the English
# one, /caption?lang=en and the audience feed never carry one language's text under the other's
# code while it happens (polled throughout), vMix's title follows into German, and the window's
# picker and its status both say German.
set -uo pipefail
app=${1:?app binary}
service=${2:?fake_live_service binary}
peers_bin=${3:?fake_caption_peers binary}
source "$(dirname "$0")/../tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"
widget="$(dirname "$0")/../tools/widget_by_label.py"

start_fake_service "$service" AIzaSAVETARGET
peers="$HOME/peers.json"
"$peers_bin" --state "$peers" >"$HOME/peers.out" 2>"$HOME/peers.log" &
PEERS_PID=$!
cleanup() {
  [ -n "${POLL_PID:-}" ] && kill "$POLL_PID" 2>/dev/null
  kill "$PEERS_PID" 2>/dev/null
  stop_fake_service
  stop_xvfb
}
start_xvfb
trap cleanup EXIT
start_a11y_bus
wait_until 10 test -s "$HOME/peers.out" || fail "the peers did not start: $(cat "$HOME/peers.log")"
vmix_url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["vmix_url"])' "$peers")
obs_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("",0)); print(s.getsockname()[1])')
write_quiet_config audio_in_name=room_mic source_language=Swedish target_language=English \
  live_api_url="ws://127.0.0.1:$port" obs_enabled:=true obs_port="$obs_port" vmix_enabled:=true vmix_url="$vmix_url"
write_api_key AIzaSAVETARGET

lang_field() { # CODE NAME: a field of that target language in the fake's state
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["languages"][sys.argv[2]][sys.argv[3]])' \
    "$state" "$1" "$2" 2>/dev/null
}
lang_is() { [ "$(lang_field "$1" "$2")" = "$3" ]; } # CODE NAME VALUE
caption_text() { # CODE: the caption server's text for that language
  curl -fsS --max-time 2 "http://127.0.0.1:$obs_port/caption?lang=$1" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["text"])'
}
caption_is() { [ "$(caption_text "$1" 2>/dev/null)" = "$2" ]; }
vmix_shows() { # TEXT: the last title vMix was given
  python3 -c 'import json,sys; v=json.load(open(sys.argv[1]))["vmix"]; sys.exit(0 if v and v[-1]["value"] == sys.argv[2] else 1)' \
    "$peers" "$1" 2>/dev/null
}

start_app "$app"
main=$APP_WINDOW
sleep 0.5

# F9 presses Start: an English run.
xdotool mousemove --window "$main" 600 100 click 1
xdotool key F9
wait_until 30 lang_is en setups 1 || fail "no English session: $(cat "$state"; tail -5 "$HOME/app.log")"
status_reads green 30 >/dev/null || fail "the English run did not go live: $(status_now)"
say "fragment-for en Good morning "
wait_until 10 caption_is en "Good morning" || fail "/caption?lang=en is '$(caption_text en)'"
wait_until 10 vmix_shows "Good morning" || fail "vMix never showed the English caption: $(cat "$peers")"
[ "$("$widget" combo "Vannor Live" "Translate to:")" = English ] || fail "the picker does not say English"

# From here until German has captioned, every answer is logged: each language's caption and the
# audience feed, with and without a language.
poll_log="$HOME/poll.log"
(
  while :; do
    for code in en de; do
      printf 'caption\t%s\t%s\n' "$code" "$(curl -fsS --max-time 2 "http://127.0.0.1:$obs_port/caption?lang=$code")"
      printf 'feed\t%s\t%s\n' "$code" "$(curl -fsS --max-time 2 "http://127.0.0.1:$obs_port/captions?lang=$code")"
    done
    printf 'feed\t-\t%s\n' "$(curl -fsS --max-time 2 "http://127.0.0.1:$obs_port/captions")"
  done >>"$poll_log" 2>/dev/null
) &
POLL_PID=$!
wait_until 10 grep -qs '^feed' "$poll_log" || fail "the poll did not start"

# The dialog: German as the target, then Save (the dialog stays open).
open_settings "$main" >/dev/null || fail "F1 did not open the settings dialog"
read -r x y < <("$widget" where "Vannor Live — Settings" "Translate to:") || fail "no target picker on the dialog"
xdotool mousemove "$x" "$y" click 1
sleep 0.5
xdotool type German
xdotool key Return
wait_until 5 sh -c "[ \"\$('$widget' combo 'Vannor Live — Settings' 'Translate to:')\" = German ]" ||
  fail "the dialog's target picker says $("$widget" combo "Vannor Live — Settings" "Translate to:")"
"$widget" press "Vannor Live — Settings" Save || fail "could not press Save"

# The primary restarts into German, as the quick switch does.
wait_until 30 lang_is de setups 1 || fail "Save started no German session: $(cat "$state"; tail -5 "$HOME/app.log")"
wait_until 10 lang_is en open False || fail "the English session stayed open after Save: $(cat "$state")"
status_reads green 30 >/dev/null || fail "the German run did not go live: $(status_now)"
say "fragment-for de Guten Tag "
wait_until 10 caption_is de "Guten Tag" || fail "/caption?lang=de is '$(caption_text de)', not the German text"
wait_until 10 vmix_shows "Guten Tag" || fail "vMix never showed the German caption: $(cat "$peers")"
sleep 0.5 # a few more polls of the German run
kill "$POLL_PID" 2>/dev/null
wait "$POLL_PID" 2>/dev/null
POLL_PID=

# The picker and the status agree on German.
[ "$("$widget" combo "Vannor Live" "Translate to:")" = German ] || fail "the picker does not say German"
status=$(status_now)
grep -qF "Swedish → German" <<<"$status" || fail "the status does not say the German run: $status"

python3 - "$poll_log" "$peers" <<'EOF' || fail "an output showed one language's text under the other's code"
import json, sys
english, german = "Good morning", "Guten Tag"
seen = {"caption de german": False, "feed de german": False}
for row in open(sys.argv[1], encoding="utf-8"):
    kind, code, body = row.rstrip("\n").split("\t", 2)
    if not body:
        continue  # a poll cut off by the time-out
    answer = json.loads(body)
    if kind == "caption":
        text = answer["text"]
        label = code
    else:
        text = answer["current"] + " ".join(c["text"] for c in answer["captions"])
        label = answer["lang"]
        # The feed answers in the language asked for, or (asked for none) the run's first.
        assert code == "-" or label == code, row
    if label == "en":
        assert german not in text, f"German under en: {row}"
    if label == "de":
        assert english not in text, f"English under de: {row}"
        if german in text:
            seen[f"{kind} de german"] = True
    if kind == "feed" and code == "-" and text:
        assert (english in text) == (label == "en") and (german in text) == (label == "de"), row
assert all(seen.values()), f"no poll saw the German caption: {seen}"
titles = [v["value"] for v in json.load(open(sys.argv[2]))["vmix"]]
first_german = titles.index(german)
assert english not in titles[first_german:], f"vMix went back to English: {titles}"
assert set(titles) <= {"", english, german}, titles
EOF
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended"
[ "$(field faults)" = "[]" ] || fail "the fake found faults: $(field faults)"
say quit
echo "save with a new target: passed"
