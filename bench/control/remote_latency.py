#!/usr/bin/python3
# Times an action from its request to the operator window's state, read over the accessibility
# bus as a screen reader would (the status message's text, polled every 2 ms): the remote's
# HTTP POST /api/mute and /api/unmute, and beside it, as the reference, the operator's own key
# (F6, pressed with xdotool) for the same change. Rounds alternate remote, key, remote, key, …
#   remote_latency.py CONTROL_PORT WINDOW_ID ROUNDS
# prints one line per kind: "KIND p50_ms p99_ms n", then "ratio p50 p99" (remote / key).
import http.client
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tests/tools"))
from read_status import StatusReader  # noqa: E402

port, window, rounds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
reader = StatusReader("Vannor Live")


def text_now():
    status = reader.read()
    return status[2] if status else ""


def wait_for(test, timeout=5.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if test(text_now()):
            return time.monotonic()
        time.sleep(0.002)
    raise SystemExit("the window did not change (last: %r)" % text_now())


def post(path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    conn.request("POST", path, body=b"")
    conn.getresponse().read()
    conn.close()


def by_remote(muting):
    note = "Muted from the remote" if muting else "Unmuted from the remote"
    start = time.monotonic()
    threading.Thread(target=post, args=("/api/mute" if muting else "/api/unmute",)).start()
    return wait_for(lambda text: note in text) - start


def by_key(muting):
    start = time.monotonic()
    subprocess.Popen(["xdotool", "key", "F6"])
    if muting:
        return wait_for(lambda text: "Muted —" in text) - start
    return wait_for(lambda text: "Muted" not in text and "from the remote" not in text) - start


wait_for(lambda text: bool(text), 10)
times = {"remote": [], "key": []}
subprocess.run(["xdotool", "mousemove", "--window", window, "600", "100", "click", "1"], check=True)
time.sleep(0.3)
for i in range(rounds):
    for kind in ("remote", "key"):
        for muting in (True, False):
            took = by_remote(muting) if kind == "remote" else by_key(muting)
            times[kind].append(took * 1000)
            time.sleep(0.1)


def pct(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(q * (len(v) - 1))))]


for kind in ("remote", "key"):
    print("%s %.1f %.1f %d" % (kind, pct(times[kind], 0.5), pct(times[kind], 0.99), len(times[kind])))
print("ratio %.2f %.2f" % (pct(times["remote"], 0.5) / pct(times["key"], 0.5),
                           pct(times["remote"], 0.99) / pct(times["key"], 0.99)))
