#!/usr/bin/env bash
# The real binary under Xvfb with the audio rig against the fake Live API service and the
# stand-ins of OBS, vMix, a stream's caption ingestion and a meeting (fake_caption_peers), all
# four outputs on: every finished line reaches OBS (in order, at most 128 bytes a request, never
# the growing text), the stream (seq 1, 2, 3 … in order, time stamps within the run) and the
# meeting (seq going on after its read-back, lang en-US); vMix's title follows the caption.
# Each line is spoken: the rig plays a word into the room and the fake answers a second after it
# hears it; the service cuts the connection twice (the second time while the word is played, so
# it is sent after the reconnect). Every stream post's time stamp is when its word was played,
# not when its text came: within the word's playing, a second or more before the post, never
# going back. OBS stopping streaming mid-run makes its row wait; the run goes on. The log of what
# each peer received, with the delay from the turn's end to its arrival (p50/p99), and the posts
# beside when their words were played, go to SHOTS.
set -uo pipefail
app=${1:?app binary}
service=${2:?fake_live_service binary}
peers_bin=${3:?fake_caption_peers binary}
shots=${4:-.}
source "$(dirname "$0")/../tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"
mkdir -p "$shots"

start_fake_service "$service" AIzaOUTPUTS
peers="$HOME/peers.json"
mkfifo "$HOME/peers.fifo"
"$peers_bin" --state "$peers" --obs-password "obs-secret" --meeting-last-seq 41 --commands \
  <"$HOME/peers.fifo" >"$HOME/peers.out" 2>"$HOME/peers.log" &
PEERS_PID=$!
exec 5>"$HOME/peers.fifo"
cleanup() {
  exec 5>&- 2>/dev/null
  kill "$PEERS_PID" 2>/dev/null
  stop_fake_service
  stop_xvfb
}
start_xvfb
trap cleanup EXIT
wait_until 10 test -s "$HOME/peers.out" || fail "the peers did not start: $(cat "$HOME/peers.log")"
peer() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$peers" "$1"; }
peer_count() { python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))[sys.argv[2]]))' "$peers" "$1" 2>/dev/null; }
at_least() { [ "$(peer_count "$1")" -ge "$2" ] 2>/dev/null; } # PEER N: it has logged N items

write_quiet_config audio_in_name=room_mic source_language=Auto-detect target_language=English \
  live_api_url="ws://127.0.0.1:$port" obs_captions_enabled:=true obs_websocket_url="$(peer obs_url)" \
  vmix_enabled:=true vmix_url="$(peer vmix_url)" stream_captions_enabled:=true meeting_captions_enabled:=true pp_max_chars:=200
write_credentials gemini_api_key=AIzaOUTPUTS obs_websocket_password=obs-secret \
  stream_captions_url="$(peer stream_url)" meeting_captions_url="$(peer meeting_url)"

start_app "$app"
main=$APP_WINDOW
sleep 0.5
dialog=$(open_settings "$main") || fail "F1 did not open the settings dialog"
sleep 0.5
click_dialog_start "$dialog"
wait_until 30 has_setup || fail "no session: $(tail -5 "$HOME/app.log")"
run_start=$(python3 -c 'import time; print(time.time())')
# The service tells speech from the quiet before it: the first word comes after a second of quiet.
has_audio() { [ "$(field audio_chunks)" -ge 16 ] 2>/dev/null; }
wait_until 15 has_audio || fail "no audio reached the service: $(tail -5 "$HOME/app.log")"

# A word of speech: half a second of a tone, played into the room by the rig. Its start and end
# on the wall clock go to played.txt.
sox -n -r 16000 -c 1 -b 16 -e signed-integer -t raw "$HOME/word.raw" synth 0.5 sine 440 vol 0.5 || fail "sox"
: >"$HOME/played.txt"
speak() {
  local start
  start=$(date +%s.%N)
  paplay --device=room --raw --rate=16000 --channels=1 --format=s16le "$HOME/word.raw" || fail "paplay"
  echo "$start $(date +%s.%N)" >>"$HOME/played.txt"
}
more_setups_than() { [ "$(field setups)" -gt "$1" ] 2>/dev/null; }
# The service ends the session (close 1011); WAIT: until the app has set up the next one.
cut_session() {
  local setups
  setups=$(field setups)
  say "cut en"
  [ "${1:-}" = wait ] || return 0
  wait_until 20 more_setups_than "$setups" || fail "no new session after the cut: $(tail -5 "$HOME/app.log")"
}

# Paging at 200 characters: the long line stays one line however the ticks fall.
lines=("Good morning and welcome to the meeting"
       "Café au lait, naïve façade, jalapeño"
       "The third line of the run is a little longer than the others and goes on past one hundred and twenty-eight bytes of text so that it needs two requests"
       "Fourth line"
       "Fifth and last line of the first part")
: >"$HOME/turns.txt"
n=0
for line in "${lines[@]}"; do
  n=$((n + 1))
  # The service answers the word a second after it hears it.
  say "answer 1000 $line "
  # Two cuts: before the third word (it waits for the next session), and right before the fifth,
  # which is played while the app reconnects and sent once the next session is up.
  case $n in 3) cut_session wait ;; 5) cut_session ;; esac
  speak
  # The growing text first: it must not reach OBS, the stream or the meeting.
  wait_until 15 python3 -c 'import json,sys; v=json.load(open(sys.argv[1]))["vmix"]; sys.exit(0 if v and v[-1]["value"] == sys.argv[2] else 1)' \
    "$peers" "$line" || fail "vMix's title never showed '$line': $(peer vmix); the service answered $(field answered), audio peak $(field audio_peak)"
  [ "$(peer_count stream)" = $((n - 1)) ] || fail "the stream got a post before the line ended: $(peer stream)"
  python3 -c 'import time; print(time.monotonic())' >>"$HOME/turns.txt"
  say "turn"
  wait_until 15 at_least stream "$n" || fail "line $n was not posted to the stream: $(peer stream)"
  wait_until 15 at_least meeting "$n" || fail "line $n was not posted to the meeting: $(peer meeting)"
done
wait_until 15 at_least obs 6 || fail "OBS did not get every line: $(peer obs)"

python3 - "$peers" "$HOME/turns.txt" "$run_start" "$shots/caption-outputs-run.txt" "$state" "$HOME/played.txt" "${lines[@]}" <<'EOF' || fail "the peers' logs do not match the run"
import json, sys, datetime, time
state = json.load(open(sys.argv[1]))
turns = [float(x) for x in open(sys.argv[2])]
run_start = float(sys.argv[3])
out = open(sys.argv[4], "w")
service = json.load(open(sys.argv[5]))
played = [[float(x) for x in l.split()] for l in open(sys.argv[6])]
lines = sys.argv[7:]
# The peers' and the service's times are the monotonic clock's; the stamps and played.txt the wall's.
wall_offset = time.time() - time.monotonic()
answered = service["answered"]
fragments = [a["sent"] for a in answered]
def check(ok, what):
    if not ok:
        print("FAIL:", what, file=sys.stderr)
        sys.exit(1)
check(state["faults"] == [], "faults: %s" % state["faults"])
obs = state["obs"]
check(all(c["bytes"] <= 128 for c in obs), "an OBS request over 128 bytes")
check(" ".join(c["text"] for c in obs) == " ".join(lines), "OBS got %s" % [c["text"] for c in obs])
stream = state["stream"]
check([p["seq"] for p in stream] == list(range(1, len(lines) + 1)), "stream seqs %s" % [p["seq"] for p in stream])
check([p["text"] for p in stream] == lines, "stream texts %s" % [p["text"] for p in stream])
check([a["text"].strip() for a in answered] == lines and len(played) == len(lines),
      "the service answered %s to %d words" % ([a["text"] for a in answered], len(played)))
stamps = []
for i, p in enumerate(stream):
    stamp = datetime.datetime.fromisoformat(p["stamp"].replace("Z", "+00:00")).timestamp()
    stamps.append(stamp)
    check(run_start - 1 <= stamp <= run_start + 120, "stream stamp %s outside the run" % p["stamp"])
    # When the word was spoken: while the rig played it (the chunk holding its start begins up to
    # 64 ms before it), and well before the post, which came a second after the service heard it.
    start, end = played[i]
    check(start - 0.2 <= stamp <= end, "post %d stamped %s, its word played %.3f..%.3f s later"
          % (p["seq"], p["stamp"], start - stamp, end - stamp))
    check(stamp <= p["t"] + wall_offset - 0.9, "post %d stamped %s only %.3f s before it arrived"
          % (p["seq"], p["stamp"], p["t"] + wall_offset - stamp))
check(all(a <= b for a, b in zip(stamps, stamps[1:])), "stream stamps go back: %s" % [p["stamp"] for p in stream])
meeting = state["meeting"]
check([p["seq"] for p in meeting] == list(range(42, 42 + len(lines))), "meeting seqs %s" % [p["seq"] for p in meeting])
check(all(p["lang"] == "en-US" for p in meeting), "meeting langs %s" % [p["lang"] for p in meeting])
check([p["text"] for p in meeting] == lines, "meeting texts")
def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]
def delays(times):
    return [(t - turns[i]) * 1000 for i, t in enumerate(times[:len(turns)])]
# OBS: the first piece of each line.
obs_first, i = [], 0
for line in lines:
    obs_first.append(obs[i]["t"])
    taken = obs[i]["text"]
    i += 1
    while taken != line and i < len(obs):
        taken += " " + obs[i]["text"]
        i += 1
# vMix: the SetText carrying each caption, from the fragment that made it.
vmix_at = []
for i, line in enumerate(lines):
    hits = [v["t"] for v in state["vmix"] if v["value"] == line and v["t"] >= fragments[i]]
    check(hits, "vMix never showed %r" % line)
    vmix_at.append((hits[0] - fragments[i]) * 1000)
print("fragment -> vMix SetText, ms: p50 %.0f  p99 %.0f  (%s)" % (pct(vmix_at, 0.5), pct(vmix_at, 0.99),
      ", ".join("%.0f" % x for x in vmix_at)), file=out)
rows = [("OBS", delays(obs_first)), ("stream", delays([p["t"] for p in stream])), ("meeting", delays([p["t"] for p in meeting]))]
print("line end -> arrival at the peer, ms", file=out)
for name, d in rows:
    print("%-8s p50 %6.0f  p99 %6.0f  (%s)" % (name, pct(d, 0.5), pct(d, 0.99), ", ".join("%.0f" % x for x in d)), file=out)
print("\nstream posts (seq, stamp, text) beside the word's playing, the service hearing it and the post's arrival,"
      " in s after the stamp:", file=out)
for i, p in enumerate(stream):
    print("  %d %s %-40.40s played %+.3f..%+.3f  heard %+.3f  posted %+.3f" % (
        p["seq"], p["stamp"], p["text"], played[i][0] - stamps[i], played[i][1] - stamps[i],
        answered[i]["heard"] + wall_offset - stamps[i], p["t"] + wall_offset - stamps[i]), file=out)
print("\nmeeting posts (seq, lang, text):", file=out)
for p in meeting:
    print(" ", p["seq"], p["lang"], p["text"], file=out)
print("\nOBS captions (bytes, text):", file=out)
for c in obs:
    print(" ", c["bytes"], c["text"], file=out)
print("\nvMix SetText values:", file=out)
for v in state["vmix"]:
    print("  %r" % v["value"], file=out)
EOF
cat "$shots/caption-outputs-run.txt"

# OBS stops streaming: its row waits, nothing is kept, the other outputs go on.
printf 'streaming off\n' >&5
say "fragment While OBS is not streaming "
say "turn"
wait_until 15 at_least stream 6 || fail "the stream stopped with OBS: $(peer stream)"
sleep 1.5
import -window "$main" "$shots/caption-outputs-rows.png" 2>/dev/null || true
obs_count=$(peer_count obs)
printf 'streaming on\n' >&5
say "fragment Streaming again "
say "turn"
wait_until 15 python3 -c 'import json,sys; o=json.load(open(sys.argv[1]))["obs"]; sys.exit(0 if o and o[-1]["text"] == "Streaming again" else 1)' "$peers" \
  || fail "OBS did not take captions again: $(peer obs)"
[ "$(peer_count obs)" = $((obs_count + 1)) ] \
  || fail "a line of the time OBS was not streaming was kept: $(peer obs)"
# OBS comes back with another password: red, and one attempt, not a retry storm.
printf 'password changed-in-obs\nobs-stop\nobs-start\n' >&5
wait_until 20 python3 -c 'import json,sys; sys.exit(0 if 4009 in json.load(open(sys.argv[1]))["obs_close_codes"] else 1)' "$peers" \
  || fail "OBS never refused the old password: $(cat "$peers")"
connections=$(peer obs_connections)
sleep 3 # longer than the first back-off (1 s) and the second (2 s): a retry would show
[ "$(peer obs_connections)" = "$connections" ] || fail "the app retried a refused password: $(peer obs_connections) connections"
import -window "$main" "$shots/caption-outputs-wrong-password.png" 2>/dev/null || true
say "fragment The stream goes on "
say "turn"
wait_until 15 at_least stream 8 || fail "the stream stopped with OBS's refusal: $(peer stream)"
grep -q "obs-secret" "$HOME/app.log" && fail "the OBS password is in the log"
grep -q "stream-key-1\|signature=" "$HOME/app.log" && fail "a caption URL is in the log"
exit 0
