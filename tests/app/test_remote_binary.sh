#!/usr/bin/env bash
# The real binary under Xvfb with the audio rig and the fake Live API service, driven only by a
# remote: Start, the language, hide and show, mute and unmute, Stop, over HTTP, the WebSocket and
# OSC, each seen in the window over the accessibility bus (the dot, and the window's note
# "… from the remote"); the WebSocket's pushes follow. Then the network mode: no token, no
# entry; the token made on first use lets a remote in; OSC from an address not listed is dropped;
# and 1,000 refused requests a second for 10 s leave the run and the caption server as they were.
set -uo pipefail
app=${1:?app binary}
service=${2:?fake_live_service binary}
here=$(dirname "$0")
source "$here/../tools/xvfb-session.sh"
client="$here/../tools/remote_client.py"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"

start_fake_service "$service" AIzaREMOTE
cleanup() {
  stop_fake_service
  stop_xvfb
}
trap cleanup EXIT
start_xvfb
trap cleanup EXIT
start_a11y_bus

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
cport=$(free_port)
oport=$(free_port)
remote() { "$client" "$cport" "$@"; }
# answer STATUS-LINE -> its HTTP status; json_of STATUS-LINE EXPR -> EXPR of its body as `j`
answer_code() { printf '%s' "$1" | cut -f1; }
json_of() { printf '%s' "$1" | cut -f2- | /usr/bin/python3 -c "import json,sys; j=json.load(sys.stdin); print($2)"; }
note_reads() { # TEXT [TIMEOUT]: the status message shows TEXT (the window's note for a remote's command)
  local line
  for _ in $(seq $((${2:-10} * 5))); do
    line=$(status_now)
    case "$line" in *"$1"*) return 0 ;; esac
    sleep 0.2
  done
  echo "status reads: $line" >&2
  return 1
}
config() { # LAN
  write_quiet_config audio_in_name=room_mic audio_in_device:=999 source_language=Swedish target_language=English \
    live_api_url="ws://127.0.0.1:$port" control_enabled:=true control_port:="$cport" control_lan:="$1" \
    obs_enabled:=true obs_port:="$oport"
}
quit_app() {
  kill -TERM "$APP_PID"
  wait_for_exit "$APP_PID" 10 >/dev/null || fail "the app did not quit on SIGTERM"
  APP_PID=
}

# --- loopback mode: no token ---
config false
write_api_key AIzaREMOTE
start_app --append "$app"
wait_until 15 remote get /api/state >/dev/null || fail "the control server did not answer"
status_reads grey >/dev/null || fail "not idle at start: $(status_now)"
r=$(remote get /api/state)
[ "$(json_of "$r" 'j["running"]')" = False ] || fail "running before Start: $r"

remote events "$HOME/events.log" 30 &
events_pid=$!
wait_until 10 test -s "$HOME/events.log" || fail "the WebSocket pushed no state"

r=$(remote post /api/start)
[ "$(answer_code "$r")" = 200 ] || fail "Start: $r"
[ "$(json_of "$r" 'j["state"]["running"]')" = True ] || fail "Start's answer is not running: $r"
status_reads green 30 >/dev/null || fail "the run did not go green: $(status_now)"
[ "$(field setups)" -ge 1 ] || fail "no session reached the fake"
# Asking again changes nothing.
r=$(remote post /api/start)
[ "$(answer_code "$r")" = 200 ] || fail "a second Start: $r"
[ "$(field setups)" = 1 ] || fail "a second Start started another run"

r=$(remote post /api/language '{"target": "German"}')
[ "$(answer_code "$r")" = 200 ] || fail "language: $r"
note_reads "Language changed from the remote" || fail "the window did not show the language change"
wait_until 20 test "$(field setups)" -ge 2 || fail "the language change made no new session"
r=$(remote get /api/state)
[ "$(json_of "$r" 'j["primary"]["language"]')" = German ] || fail "the primary is not German: $r"
status_reads green 30 >/dev/null || fail "not green after the language change: $(status_now)"
r=$(remote post /api/language '{"target": "Klingon"}')
[ "$(answer_code "$r")" = 400 ] || fail "an unknown language was not refused: $r"

r=$(remote post /api/clear)
[ "$(answer_code "$r")" = 200 ] || fail "clear: $r"
note_reads "Captions hidden from the remote" || fail "the window did not show the hide"
say "fragment-for de Streng vertraulich. "
sleep 1
r=$(remote get "/api/caption?lang=de")
[ "$(json_of "$r" 'j["text"]')" = "" ] || fail "a hidden caption was served: $r"
r=$(remote post /api/show)
note_reads "Captions shown from the remote" || fail "the window did not show the show"

oscsend 127.0.0.1 "$cport" /vannor/mute || fail "oscsend"
note_reads "Muted from the remote" || fail "OSC mute did not reach the window"
[ "$(json_of "$(remote get /api/state)" 'j["muted"]')" = True ] || fail "not muted after OSC"

# The WebSocket takes an action and answers it.
"$client" "$cport" events "$HOME/ws-action.log" 3 --send '{"action": "unmute"}'
grep -q '"ok":true,"action":"unmute"' "$HOME/ws-action.log" || fail "no answer to the WebSocket's unmute: $(cat "$HOME/ws-action.log")"
note_reads "Unmuted from the remote" || fail "the WebSocket's unmute did not reach the window"

oscsend 127.0.0.1 "$cport" /vannor/stop || fail "oscsend"
status_reads grey 20 >/dev/null || fail "OSC stop did not stop the run: $(status_now)"
note_reads "Stopped from the remote" || fail "the window did not show the stop"
wait "$events_pid" 2>/dev/null
# The pushes: the run's whole course, never more than ten a second.
/usr/bin/python3 - "$HOME/events.log" <<'PY' || fail "the WebSocket's pushes were wrong"
import json, sys
rows = [line.rstrip("\n").split("\t", 1) for line in open(sys.argv[1], encoding="utf-8")]
states = [(float(t), json.loads(text)) for t, text in rows]
assert states, "nothing pushed"
running = [s["running"] for _, s in states]
assert running[0] is False and True in running and running[-1] is False, running
assert any(s["primary"]["language"] == "German" for _, s in states)
assert any(s["muted"] for _, s in states) and any(s["hidden"] for _, s in states)
colours = {s["status"]["colour"] for _, s in states}
assert {"green", "grey"} <= colours, colours
times = [t for t, _ in states]
for i in range(len(times) - 10):
    assert times[i + 10] - times[i] >= 0.9, "more than ten pushes within a second at %d" % i
print("pushes: %d, colours %s" % (len(states), sorted(colours)))
PY
quit_app

# --- network mode: the token ---
config true
start_app --append "$app"
wait_until 15 remote get /api/state >/dev/null || fail "the control server did not answer in network mode"
r=$(remote get /api/state)
[ "$(answer_code "$r")" = 401 ] || fail "no token, yet: $r"
r=$(remote post /api/start --token wrong)
[ "$(answer_code "$r")" = 401 ] || fail "a wrong token, yet: $r"
token=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["control_token"])' \
  "$HOME/.live-translator-credentials.json") || fail "no control token was stored"
[ "${#token}" -ge 40 ] || fail "a short token: ${#token}"
grep -q "$token" "$HOME/.live-translator-config.json" "$HOME/app.log" && fail "the token is in the settings or the log"
# Two refusals so far: under the five that hold an address back.
r=$(remote get /api/state --token "$token")
[ "$(answer_code "$r")" = 200 ] || fail "the token was refused: $r"
oscsend 127.0.0.1 "$cport" /vannor/mute
r=$(remote get /api/state --token "$token")
[ "$(json_of "$r" 'j["muted"]')" = False ] || fail "OSC from an address not listed was taken"

r=$(remote post /api/start --token "$token")
[ "$(json_of "$r" 'j["state"]["running"]')" = True ] || fail "Start with the token: $r"
status_reads green 30 >/dev/null || fail "not green: $(status_now)"
# The audio's pace before the flood, to hold the flood's 10 s against.
calm_before=$(field audio_chunks)
sleep 3
calm=$(( $(field audio_chunks) - calm_before ))
# A flood of refused requests while the run goes on and phones poll the caption server.
"$READ_STATUS" --watch "$HOME/status.log" --seconds 12 --interval 0.3 &
watch_pid=$!
chunks_before=$(field audio_chunks)
( for i in $(seq 12); do say "fragment-for de Satz $i. "; sleep 1; done ) &
/usr/bin/python3 - "$oport" >"$HOME/polls.txt" <<'PY' &
import http.client, sys, time
port = int(sys.argv[1]); worst = []; end = time.monotonic() + 11
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
while time.monotonic() < end:
    t = time.monotonic(); conn.request("GET", "/caption?lang=de"); conn.getresponse().read()
    worst.append(time.monotonic() - t); time.sleep(0.1)
worst.sort(); print("%d %.1f" % (len(worst), 1000 * worst[int(len(worst) * 0.99) - 1]))
PY
polls_pid=$!
flood=$(remote flood 10 1000)
echo "flood: $flood"
wait "$polls_pid"
wait "$watch_pid"
read -r polls p99 <"$HOME/polls.txt"
echo "caption polls during the flood: $polls, p99 $p99 ms"
/usr/bin/python3 - "$flood" "$p99" "${VANNOR_POLL_P99_LIMIT_MS:-250}" <<'PY' || fail "the flood got through or held the caption server"
import json, sys
words = sys.argv[1].split()
sent, answered, statuses = int(words[1]), int(words[3]), json.loads(" ".join(words[5:]))
assert sent >= 9000, sent
assert set(statuses) <= {"401", "429"}, statuses
assert statuses.get("429", 0) > 0.9 * answered, statuses
assert float(sys.argv[2]) <= float(sys.argv[3]), sys.argv[2]
PY
cut -f2 "$HOME/status.log" | sort -u | grep -qvx green && fail "the dot left green during the flood: $(cut -f2 "$HOME/status.log" | sort | uniq -c)"
chunks_after=$(field audio_chunks)
# 10 s of flood against 3 s of calm: the pace holds (a chunk or two of the sound server's jitter).
[ $(( (chunks_after - chunks_before) * 3 )) -ge $(( calm * 10 * 8 / 10 )) ] ||
  fail "the audio slowed during the flood: $((chunks_after - chunks_before)) chunks against $calm in 3 s before"
r=$(remote get /api/state --token "$token")
[ "$(answer_code "$r")" = 429 ] || [ "$(answer_code "$r")" = 200 ] || fail "after the flood: $r"
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended"
say quit
echo "remote control run: passed"
