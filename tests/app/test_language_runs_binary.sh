#!/usr/bin/env bash
# The real binary under Xvfb with the audio rig against the fake Live API service, translating
# the one microphone into English (the primary) and, at once, German and French: each language
# has its own session, set up for its language; /caption?lang=CODE answers each language's own
# fragments in the order they came; a network cut of the German connection leaves English and
# French on their connections, still captioning, and German reconnects by itself. The overlay
# page for German (/?lang=de) in Chromium shows the German caption.
set -uo pipefail
app=${1:?app binary}
service=${2:?fake_live_service binary}
shots=${3:-.}
source "$(dirname "$0")/../tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"
command -v chromium >/dev/null || fail "chromium is missing"
mkdir -p "$shots"

start_fake_service "$service" AIzaLANGUAGES
cleanup() {
  stop_fake_service
  stop_xvfb
}
start_xvfb
trap cleanup EXIT
obs_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("",0)); print(s.getsockname()[1])')
write_quiet_config audio_in_name=room_mic source_language=Auto-detect target_language=English \
  extra_target_languages:='["German", "French"]' live_api_url="ws://127.0.0.1:$port" obs_enabled:=true obs_port="$obs_port"
write_api_key AIzaLANGUAGES

lang_field() { # CODE NAME: a field of that target language in the fake's state
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["languages"][sys.argv[2]][sys.argv[3]])' \
    "$state" "$1" "$2" 2>/dev/null
}
wait_lang() { # CODE NAME PYTHON-CONDITION-ON-v TIMEOUT_S
  local v
  for _ in $(seq $(($4 * 10))); do
    v=$(lang_field "$1" "$2")
    [ -n "$v" ] && python3 -c "v=$v; import sys; sys.exit(0 if ($3) else 1)" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
caption() { # [CODE]: the caption server's answer, as it is
  curl -fsS --max-time 2 "http://127.0.0.1:$obs_port/caption${1:+?lang=$1}"
}
caption_text() { caption "$@" | python3 -c 'import json,sys; print(json.load(sys.stdin)["text"])'; }
wait_caption() { # CODE TEXT: waits until that language's caption is exactly TEXT
  local got
  for _ in $(seq 100); do
    got=$(caption_text "$1" 2>/dev/null)
    [ "$got" = "$2" ] && return 0
    sleep 0.1
  done
  fail "/caption?lang=$1 is '$got', not '$2'"
}
wait_caption_has() { # CODE TEXT: waits until that language's caption holds TEXT (an idle caption
  local got           # has cleared meanwhile, so what came before may be gone)
  for _ in $(seq 100); do
    got=$(caption_text "$1" 2>/dev/null)
    grep -qF "$2" <<<"$got" && return 0
    sleep 0.1
  done
  fail "/caption?lang=$1 is '$got', without '$2'"
}

start_app "$app"
main=$APP_WINDOW
sleep 0.5

# F1, then Start at the dialog's bottom right: the dialog keeps the extra languages as written.
dialog=$(open_settings "$main") || fail "F1 did not open the settings dialog"
sleep 0.5
click_dialog_start "$dialog"

# One session per language, each set up for its own target, each taking the microphone's audio.
for code in en de fr; do
  wait_lang "$code" setups 'v == 1' 30 || fail "no $code session: $(cat "$state"; tail -5 "$HOME/app.log")"
done
for code in en de fr; do
  wait_lang "$code" audio_chunks 'v >= 10' 20 || fail "no audio reached the $code session: $(cat "$state")"
done
[ "$(field connections)" = 3 ] || fail "the app made $(field connections) connections for three languages"
[ "$(field faults)" = "[]" ] || fail "the fake found faults: $(field faults)"

# Each language's fragments, interleaved, reach only that language's caption, in order.
say "fragment-for en Good "
say "fragment-for de Guten "
say "fragment-for fr Bonjour "
say "fragment-for en morning "
say "fragment-for de Morgen "
say "fragment-for fr à "
say "fragment-for fr tous "
wait_caption en "Good morning"
wait_caption de "Guten Morgen"
wait_caption fr "Bonjour à tous"
# Without a language: the primary, byte for byte; a language that is not running: empty.
[ "$(caption)" = "$(caption en)" ] || fail "/caption is not the primary's caption: $(caption) vs $(caption en)"
[ "$(caption es)" = '{"text": ""}' ] || fail "/caption?lang=es answered $(caption es)"
[ "$(caption DE)" = "$(caption de)" ] || fail "language codes are not caseless"

# The overlay page for German, as a browser source loads it, shows the German caption.
chrome_args=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-sync
             --user-data-dir="$HOME/chromium" --hide-scrollbars --window-size=1280,300 --virtual-time-budget=5000)
[ "$(id -u)" = 0 ] && chrome_args+=(--no-sandbox)
dom=$(timeout 60 chromium "${chrome_args[@]}" --dump-dom "http://127.0.0.1:$obs_port/?lang=de" 2>/dev/null)
grep -q "Guten Morgen" <<<"$dom" || fail "the overlay page for German does not show the German caption: $dom"
grep -q "Good morning" <<<"$dom" && fail "the overlay page for German shows the English caption"
timeout 60 chromium "${chrome_args[@]}" --screenshot="$shots/overlay-german.png" \
  "http://127.0.0.1:$obs_port/?lang=de" >/dev/null 2>&1 || true

# The audience page on a phone offers every language of the run and follows German's captions.
dom=$(timeout 60 chromium "${chrome_args[@]/--window-size=1280,300/--window-size=390,844}" --dump-dom \
  "http://127.0.0.1:$obs_port/live?lang=de" 2>/dev/null)
for name in English German French; do
  grep -q "<option[^>]*>$name</option>" <<<"$dom" || fail "the audience page does not offer $name: $dom"
done
grep -q "Guten Morgen" <<<"$dom" || fail "the audience page for German does not show the German caption"
timeout 60 chromium "${chrome_args[@]/--window-size=1280,300/--window-size=390,844}" \
  --screenshot="$shots/audience-german-phone.png" "http://127.0.0.1:$obs_port/live?lang=de" >/dev/null 2>&1 || true

# The German connection is cut (no close frame). English and French keep their connections
# and keep captioning meanwhile; German reconnects by itself and captions again.
english_audio=$(lang_field en audio_chunks)
say "drop de"
wait_lang de open 'v == False' 5 || fail "the German connection was not cut"
say "fragment-for en Welcome "
say "fragment-for fr Bienvenue "
wait_caption_has en "Welcome"
wait_caption_has fr "Bienvenue"
wait_lang de setups 'v == 2' 30 || fail "German did not reconnect: $(cat "$state"; tail -5 "$HOME/app.log")"
wait_lang de open 'v == True' 10 || fail "the German reconnection is not open"
for code in en fr; do
  [ "$(lang_field $code setups)" = 1 ] || fail "the $code session was set up again"
  [ "$(lang_field $code open)" = True ] || fail "the $code connection closed"
done
wait_lang en audio_chunks "v > $english_audio + 20" 10 || fail "English stopped getting audio during the German cut"
resumed=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["resumes"]; print(r[-1]["handle"] != "")' "$state")
[ "$resumed" = True ] || fail "German did not resume its session: $(cat "$state")"
say "fragment-for de Willkommen "
wait_caption_has de "Willkommen"
for code in en fr; do
  caption_text $code | grep -q "Willkommen" && fail "the German fragment reached $code"
done
wait_lang de audio_chunks 'v >= 10' 20 || fail "no audio reached the German reconnection"

# The quick switch to one of the extra languages: the primary now translates into German, so
# the extra German session ends (no second paid session for the same captions) and French runs
# on; switching back to English brings the extra German session back.
wait_open() { # N: waits until the fake has N open connections
  local v
  for _ in $(seq 200); do
    v=$(field open_connections)
    [ "$v" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
quick_switch() { # NAME Y: picks NAME in the window's "Translate to" list, which sits at Y
  # (higher the more language rows there are under it)
  xdotool mousemove --window "$main" 170 "$2" click 1
  sleep 0.5
  xdotool type "$1"
  xdotool key Return
  sleep 0.3
  xdotool mousemove --window "$main" 600 100
}
de_setups=$(lang_field de setups)
quick_switch German 274   # rows: German, French
wait_lang de setups "v == $de_setups + 1" 30 || fail "the switch to German started no German session: $(cat "$state")"
wait_lang en open 'v == False' 10 || fail "the English session stayed open after the switch to German"
wait_open 2 || fail "$(field open_connections) connections open with German primary and French extra: $(cat "$state")"
[ "$(lang_field fr setups)" = 1 ] || fail "the French session was set up again by the switch"
say "fragment-for de Noch einmal "
wait_caption_has de "Noch einmal"
quick_switch English 295  # row: French
wait_lang en setups 'v == 2' 30 || fail "the switch back started no English session: $(cat "$state")"
wait_lang de setups "v == $de_setups + 2" 30 || fail "the extra German session did not come back: $(cat "$state")"
wait_open 3 || fail "$(field open_connections) connections open after switching back: $(cat "$state")"
[ "$(lang_field fr setups)" = 1 ] || fail "the French session was set up again by the switch back"

shot "$main" languages >/dev/null
cp "$HOME/languages.png" "$shots/operator-languages.png"
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended"
[ "$(field faults)" = "[]" ] || fail "the fake found faults: $(field faults)"
say quit
echo "language runs: passed"
