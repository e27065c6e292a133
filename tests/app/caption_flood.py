#!/usr/bin/env python3
"""Hostile and normal clients of the caption server, for test_caption_server_flood.sh.

  caption_flood.py flood PORT COUNT SECONDS
      holds COUNT connections for SECONDS: half send nothing, half dribble a request a byte
      every half second; any the server closes is opened again half a second later, so the
      crowd stays the same size. Prints how many connections it opened in all.
  caption_flood.py polls PORT COUNT INTERVAL_MS
      COUNT overlay polls, each on a connection of its own, INTERVAL_MS apart; prints one JSON
      line with p50, p99 and max in ms, the failures, and the last caption text.
"""
import json
import selectors
import socket
import sys
import time


def flood(port, count, seconds):
    sel = selectors.DefaultSelector()
    opened = 0
    dribble = b"GET /caption?_=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 4000

    def open_one(slow):
        nonlocal opened
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        opened += 1
        sel.register(s, selectors.EVENT_READ, {"slow": slow, "sent": 0})

    for i in range(count):
        open_one(i % 2 == 1)
    end = time.monotonic() + seconds
    next_drip = time.monotonic()
    reopen = []  # (when, slow)
    while time.monotonic() < end:
        now = time.monotonic()
        while reopen and reopen[0][0] <= now:
            open_one(reopen.pop(0)[1])
        for key, _ in sel.select(0.05):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                sel.unregister(s)
                s.close()
                reopen.append((time.monotonic() + 0.5, key.data["slow"]))
        if time.monotonic() >= next_drip:
            next_drip += 0.5
            for key in list(sel.get_map().values()):
                if key.data["slow"] and key.data["sent"] < len(dribble):
                    try:
                        key.fileobj.send(dribble[key.data["sent"]:key.data["sent"] + 1])
                        key.data["sent"] += 1
                    except OSError:
                        pass
    print(opened)


def polls(port, count, interval_ms):
    times, failures, text = [], 0, None
    for _ in range(count):
        started = time.perf_counter()
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=5)
            c.sendall(b"GET /caption?_=%d HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % int(time.time() * 1000))
            got = b""
            while True:
                chunk = c.recv(4096)
                if not chunk:
                    break
                got += chunk
            c.close()
            head, _, body = got.partition(b"\r\n\r\n")
            if not head.startswith(b"HTTP/1.1 200 "):
                raise ValueError(head[:40])
            text = json.loads(body)["text"]
            times.append((time.perf_counter() - started) * 1000)
        except (OSError, ValueError):
            failures += 1
        time.sleep(interval_ms / 1000)
    times.sort()
    if not times:
        times.append(float("inf"))
    print(json.dumps({
        "p50_ms": round(times[len(times) // 2], 2),
        "p99_ms": round(times[min(len(times) - 1, int(len(times) * 0.99))], 2),
        "max_ms": round(times[-1], 2),
        "failures": failures,
        "text": text,
    }))


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "flood":
        flood(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
    else:
        polls(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
