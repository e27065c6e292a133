#!/usr/bin/env bash
# The real binary under Xvfb with the audio rig against the fake Live API service that cuts
# its connections the way the service does: every connection ends 20 s after its setup with a
# goAway 3 s before, and once, 30 s in, the service's connection dies without a word and the
# service takes no connection for 3 s. Over 60 s of continuous sound played into the room:
#   - the audio the fake received (a chunk sent again counted once) falls short of real time
#     by at most 0.3 s in total;
#   - every reconnect resumed the session with the newest handle it had been given;
#   - the numbered fragments the fake sent reach /caption in order, none missing or doubled,
#     also those still in flight on the old connection at a seam;
#   - the status dot (read over the accessibility bus) stays green through every planned
#     handover, reads amber while the connection is lost and green again once it is back.
# Prints the shortfall, the goAway → setupComplete times and the outage.
set -uo pipefail
app=${1:?app binary}
lister=${2:?list_audio_devices binary}
service=${3:?fake_live_service binary}
seconds=${CUTS_SECONDS:-60}
source "$(dirname "$0")/../tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"
devices=$("$lister") || fail "could not list the audio devices"
printf '%s\n' "$devices" | grep -qP '^in\t[0-9]+: room_mic$' || fail "room_mic is not among the inputs: $devices"

state="$HOME/service.json"
events="$HOME/events.jsonl"
"$service" --port 0 --state "$state" --key AIzaCUTSRUN --sequence-hz 2 --cut-after-s 20 --go-away-lead-s 3 \
  --drop-at-s 30 --down-s 3 --events "$events" >"$HOME/service.port" 2>"$HOME/service.log" &
SERVICE_PID=$!
cleanup() {
  [ -n "${PLAY_PID:-}" ] && kill "$PLAY_PID" 2>/dev/null
  [ -n "${POLL_PID:-}" ] && kill "$POLL_PID" 2>/dev/null
  [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null
  [ -n "${SERVICE_PID:-}" ] && kill "$SERVICE_PID" 2>/dev/null
  stop_xvfb
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$HOME/service.port" ] && break; sleep 0.1; done
port=$(head -n1 "$HOME/service.port")
[ -n "$port" ] || fail "the fake service did not start: $(cat "$HOME/service.log")"
caption_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

start_xvfb
trap cleanup EXIT
start_a11y_bus
write_quiet_config live_api_url="ws://127.0.0.1:$port" audio_in_name=room_mic audio_in_device:=999 \
  source_language=Swedish target_language=English profanity_filter:=false obs_enabled:=true obs_port:="$caption_port"
write_api_key AIzaCUTSRUN
# Continuous sound, different in every chunk (the fake tells a chunk sent again by its bytes).
sox -n -r 16000 -c 1 -b 16 -e signed-integer -t raw "$HOME/room.raw" synth $((seconds + 15)) pinknoise vol 0.3 || fail "sox"

start_app "$app"
main=$APP_WINDOW
sleep 0.5
paplay --device=room --raw --rate=16000 --channels=1 --format=s16le "$HOME/room.raw" &
PLAY_PID=$!

shot() { import -window "$main" "$HOME/dot.png" 2>/dev/null; }
# Start: the first of the window's light push buttons (as the operator-run test finds them).
xdotool mousemove --window "$main" 600 100 click 1
shot
start_xy=$(convert "$HOME/dot.png" -crop 1200x120+0+280 -depth 8 txt:- | awk '
  NR > 1 { split($1, p, /[,:]/); x = p[1] + 0; y = p[2] + 280; rgb = $2; gsub(/[()]/, "", rgb); split(rgb, v, ",")
    light = (v[1] + 0 >= 224 && v[2] + 0 >= 224 && v[3] + 0 >= 224)
    if (y != cur) { if (inrun && x0 > 0) {} ; cur = y; inrun = 0; n = 0 }
    if (light && !inrun) { start = x; inrun = 1 }
    if (!light && inrun) { if (x - start >= 40 && !found) { print int((start + x) / 2), y; found = 1 } inrun = 0 } }')
[ -n "$start_xy" ] || fail "could not find the Start button"
read -r sx sy <<<"$start_xy"
xdotool mousemove --window "$main" "$sx" "$sy" click 1
for _ in $(seq 200); do grep -q '"event":"setup"' "$events" 2>/dev/null && break; sleep 0.1; done
grep -q '"event":"setup"' "$events" || fail "Start did not reach the fake: $(tail -5 "$HOME/app.log")"

# /caption every 100 ms, each answer's numbers kept.
python3 - "$caption_port" "$HOME/captions.jsonl" $((seconds + 2)) <<'PY' &
import json, re, sys, time, urllib.request
port, out, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
end = time.monotonic() + seconds
with open(out, "w") as f:
    while time.monotonic() < end:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/caption", timeout=2) as r:
                text = json.loads(r.read().decode()).get("text", "")
            f.write(json.dumps({"t": time.monotonic(), "seq": [int(n) for n in re.findall(r"s(\d{6})", text)]}) + "\n")
        except Exception as e:
            f.write(json.dumps({"t": time.monotonic(), "error": str(e)}) + "\n")
        time.sleep(0.1)
PY
POLL_PID=$!

# The dot five times a second, over the accessibility bus.
dots="$HOME/dots.txt"
: >"$dots"
"$READ_STATUS" --watch "$dots" --seconds "$seconds" --interval 0.2
wait "$POLL_PID"
POLL_PID=
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended: $(tail -5 "$HOME/app.log")"
cp "$state" "$HOME/state-end.json"

python3 - "$HOME/state-end.json" "$events" "$HOME/captions.jsonl" "$dots" <<'PY'
import json, sys
state = json.load(open(sys.argv[1]))
events = [json.loads(l) for l in open(sys.argv[2]) if l.strip()]
answers = [json.loads(l) for l in open(sys.argv[3]) if l.strip()]
# monotonic time, colour, state, status text
dots = [(float(f[0]), f[1], f[3] if len(f) > 3 else "") for f in (l.rstrip("\n").split("\t") for l in open(sys.argv[4])) if len(f) >= 3]
problems = []
first_audio = min(e["t"] for e in events if e["event"] == "first_audio")
end = max(a["t"] for a in answers)
# The fake's count of audio (a chunk sent again counted once), four times a second. The input
# stream hands over its first buffer at once, so the count starts 4 s into the audio.
samples = [(e["t"], e["unique_ms"] / 1000.0) for e in events if e["event"] == "audio" and e["t"] <= end]
base = next(s for s in samples if s[0] >= first_audio + 4)
last = samples[-1]
received_s = last[1] - base[1]
expected_s = last[0] - base[0]
shortfall = expected_s - received_s
cuts = [e for e in events if e["event"] == "cut"]
drops = [e for e in events if e["event"] == "drop"]
print(f"audio: {received_s:.2f} s received over {expected_s:.2f} s, shortfall {shortfall:.3f} s "
      f"({len(cuts)} planned cuts, {len(drops)} drop)")
if shortfall > 0.3:
    problems.append(f"shortfall {shortfall:.3f} s")
in_flight = 0
for g in [e for e in events if e["event"] == "go_away"]:
    done = [e for e in events if e["event"] == "setup_complete" and e["t"] > g["t"]]
    if done:
        print(f"goAway on {g['connection']} -> setupComplete of {done[0]['connection']}: {done[0]['t'] - g['t']:.3f} s")
        # Like the service, the fake still sends on the old connection after the new one is set up.
        in_flight += any(e["event"] == "fragment" and e["connection"] == g["connection"] and e["t"] > done[0]["t"]
                         for e in events)
print(f"seams with text in flight on the old connection: {in_flight}")
if in_flight == 0:
    problems.append("no seam had text in flight on the old connection")
for d in drops:
    done = [e for e in events if e["event"] == "setup_complete" and e["t"] > d["t"]]
    if done:
        print(f"drop of {d['connection']} -> setupComplete of {done[0]['connection']}: {done[0]['t'] - d['t']:.3f} s")
resumes = state["resumes"]
if len(resumes) < 4:
    problems.append(f"only {len(resumes)} setups")
for r in resumes[1:]:
    if not r["handle"] or not r.get("latest"):
        problems.append(f"connection {r['connection']} did not resume with the newest handle: {r}")
if state["faults"]:
    problems.append(f"faults: {state['faults']}")
# Fragments at /caption: each answer rising and without doubles; every fragment sent (but
# the last 3 s) seen; first sightings in order.
sent = [e for e in events if e["event"] == "fragment"]
seen, order = set(), []
for a in answers:
    s = a.get("seq", [])
    if s != sorted(set(s)):
        problems.append(f"an answer out of order or doubled: {s}")
        break
    for n in s:
        if n not in seen:
            seen.add(n)
            order.append(n)
missing = [e["seq"] for e in sent if e["t"] < end - 3 and e["seq"] not in seen]
if missing:
    problems.append(f"{len(missing)} fragments never at /caption: {missing[:10]}")
if order != sorted(order):
    problems.append("fragments first seen out of order")
print(f"captions: {len(sent)} fragments sent, {len(seen)} seen at /caption in {len(answers)} answers")
# The dot: green from the first green on, except while no connection was open after the drop;
# amber through that outage (from 1 s after the drop, time for the app to notice, until the next
# setupComplete); green again within 2.5 s of it.
if not dots:
    problems.append("the status could not be read over the accessibility bus")
green_from = next((t for t, colour, _ in dots if colour == "green"), None)
if green_from is None:
    problems.append("the dot never turned green")
else:
    outage = [(d["t"], min([e["t"] for e in events if e["event"] == "setup_complete" and e["t"] > d["t"]] + [1e18])) for d in drops]
    for t, colour, text in dots:
        if t > green_from and colour != "green" and not any(a <= t <= b + 2.5 for a, b in outage):
            problems.append(f"the dot was {colour} ({text!r}) at {t - green_from:.1f} s after the first green")
            break
    for a, b in outage:
        during = [(t, colour, text) for t, colour, text in dots if a + 1.0 <= t < b]
        after = [(t, colour, text) for t, colour, text in dots if b + 2.5 <= t]
        print(f"outage of {b - a:.1f} s: the dot read {sorted(set(c for _, c, _ in during))} during it, "
              f"{after[0][1] if after else 'nothing'} {after[0][0] - b:.1f} s after the reconnect" if after else
              f"outage of {b - a:.1f} s: the dot read {sorted(set(c for _, c, _ in during))} during it")
        if len(during) < 3:
            problems.append(f"only {len(during)} readings of the dot during the outage")
        for t, colour, text in during:
            if colour != "amber":
                problems.append(f"the dot was {colour} ({text!r}) {t - a:.1f} s into the outage, not amber")
                break
        if not after or after[0][1] != "green":
            problems.append(f"the dot was not green again 2.5 s after the reconnect: {after[:1]}")
for p in problems:
    print("FAIL:", p)
sys.exit(1 if problems else 0)
PY
status=$?
[ "$status" -eq 0 ] || { tail -20 "$HOME/app.log"; fail "the run through cuts failed"; }
echo "binary through cuts: passed"
