#!/usr/bin/env python3
"""Idle sockets against a caption server while a normal poll is timed.

usage: idle_sockets.py PORT COUNT POLLS [--pid PID]
Opens COUNT connections that send nothing (reopening any the server closes, as a crowd of
phones or an attacker would), then makes POLLS overlay polls one after another, each on a
connection of its own, and prints one JSON line: the polls' p50/p99/max in ms, the server's
thread count (when --pid is given) and how many idle sockets were open at the end.
"""
import json
import resource
import selectors
import socket
import sys
import time


def main():
    port, count, polls = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    pid = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[4] == "--pid" else None
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sel = selectors.DefaultSelector()

    def open_one():
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        sel.register(s, selectors.EVENT_READ)

    for _ in range(count):
        open_one()

    def service(timeout):
        # Closed by the server: reopen, so the crowd stays the same size.
        for key, _ in sel.select(timeout):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                sel.unregister(s)
                s.close()
                open_one()

    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        service(0.05)

    request = b"GET /caption?_=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
    times = []
    for i in range(polls):
        started = time.perf_counter()
        c = socket.create_connection(("127.0.0.1", port), timeout=10)
        c.sendall(request)
        got = b""
        while True:
            chunk = c.recv(4096)
            if not chunk:
                break
            got += chunk
        c.close()
        times.append((time.perf_counter() - started) * 1000)
        if got.split(b" ", 2)[1:2] != [b"200"]:
            print(json.dumps({"error": "poll %d answered %r" % (i, got[:40])}))
            sys.exit(1)
        if i % 20 == 0:
            service(0)
    threads = None
    if pid:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("Threads:"):
                    threads = int(line.split()[1])
    times.sort()
    print(json.dumps({
        "p50_ms": round(times[len(times) // 2], 3),
        "p99_ms": round(times[min(len(times) - 1, int(len(times) * 0.99))], 3),
        "max_ms": round(times[-1], 3),
        "threads": threads,
        "idle_open": len(sel.get_map()),
    }))


if __name__ == "__main__":
    main()
