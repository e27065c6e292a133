#!/usr/bin/env python3
"""Odd HTTP requests at the caption server, for run_hostile_inputs.sh.

  hostile_http.py PORT
      sends each odd request below on a connection of its own and prints one JSON line per
      case: what came back (the status line, "closed" or "no answer"), after how many ms the
      first byte came, whether the server then closed or kept the connection, how many bytes
      and responses; between cases three normal overlay polls, whose latencies go into a last
      line with p50, p99 and max and the failed polls.
"""
import json
import socket
import statistics
import sys
import time

WAIT_S = 5.0

GET = b"GET /caption HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"

CASES = [
    ("garbage bytes", bytes(range(256)) * 4),
    ("only CRLFs", b"\r\n" * 10000),
    ("NUL in request line", b"GET /cap\x00tion HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("unknown method", b"BREW /caption HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("TRACE", b"TRACE / HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("CONNECT", b"CONNECT 127.0.0.1:22 HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("HTTP/0.9", b"GET /caption\r\n"),
    ("HTTP/9.9", b"GET /caption HTTP/9.9\r\nHost: x\r\n\r\n"),
    ("no Host", b"GET /caption HTTP/1.1\r\n\r\n"),
    ("absolute URI", b"GET http://evil.example/caption HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("path traversal", b"GET /../../../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("encoded traversal", b"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("invalid UTF-8 path", b"GET /caption\xff\xfe?x=\xc3 HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("bad percent escape", b"GET /caption?_=%zz%%%0 HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("1 MB request line", b"GET /" + b"a" * (1 << 20) + b" HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("1 MB header", b"GET /caption HTTP/1.1\r\nHost: x\r\nX-Big: " + b"b" * (1 << 20) + b"\r\n\r\n"),
    ("20,000 headers", b"GET /caption HTTP/1.1\r\nHost: x\r\n" + b"X-H: 1\r\n" * 20000 + b"\r\n"),
    ("header without colon", b"GET /caption HTTP/1.1\r\nHost x\r\nnonsense\r\n\r\n"),
    ("LF only line ends", b"GET /caption HTTP/1.1\nHost: x\n\n"),
    ("negative Content-Length", b"POST /caption HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n"),
    ("huge Content-Length", b"POST /caption HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\nabc"),
    ("two Content-Lengths", b"POST /caption HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 50\r\n\r\nabc"),
    ("chunked with bad size", b"POST /caption HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffff\r\nab"),
    ("8 MB POST body", b"POST /caption HTTP/1.1\r\nHost: x\r\nContent-Length: 8388608\r\n\r\n" + b"c" * (8 << 20)),
    ("1,000 pipelined GETs", GET * 1000),
    ("Range and odd Accept", b"GET /caption HTTP/1.1\r\nHost: x\r\nRange: bytes=-1-99999999999\r\nAccept: */*;q=NaN\r\n\r\n"),
    ("request then half-close", GET),
    ("upgrade to WebSocket", b"GET /caption HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             b"Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\nSec-WebSocket-Version: 13\r\n\r\n"),
]


def exchange(port, payload, half_close):
    """(first line or "closed"/"no answer", ms to the first byte, what then, bytes)"""
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT_S)
    got = b""
    first_ms = None
    then = "closed"
    try:
        try:
            s.sendall(payload)
        except OSError:
            pass  # the server may close before it has read everything
        if half_close:
            s.shutdown(socket.SHUT_WR)
        # After the first byte, a connection kept open is kept alive: waited on briefly.
        s.settimeout(WAIT_S)
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                then = "kept open"
                break
            except OSError:
                then = "reset"
                break
            if not chunk:
                break
            if first_ms is None:
                first_ms = (time.monotonic() - start) * 1000
                s.settimeout(1.0)
            got += chunk
            if len(got) > (64 << 20):
                break
    finally:
        s.close()
    line = got.split(b"\r\n", 1)[0].decode("latin-1") if got else ("no answer" if then == "kept open" else "closed")
    return line, first_ms if first_ms is not None else (time.monotonic() - start) * 1000, then, got


def poll(port):
    start = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=2)
        s.sendall(GET.replace(b"HTTP/1.1\r\n", b"HTTP/1.1\r\nConnection: close\r\n", 1))
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
        ok = data.startswith(b"HTTP/1.1 200")
    except OSError:
        ok = False
    return ok, (time.monotonic() - start) * 1000


def main():
    port = int(sys.argv[1])
    latencies = []
    failed = 0
    for name, payload in CASES:
        line, ms, then, got = exchange(port, payload, name == "request then half-close")
        answers = got.count(b"HTTP/1.")
        print(json.dumps({"case": name, "answer": line[:60], "first_byte_ms": round(ms, 1), "then": then,
                          "bytes": len(got), "responses": answers}))
        for _ in range(3):
            ok, ms = poll(port)
            failed += 0 if ok else 1
            latencies.append(ms)
    latencies.sort()
    print(json.dumps({"polls": len(latencies), "failed": failed,
                      "p50_ms": round(statistics.median(latencies), 1),
                      "p99_ms": round(latencies[int(len(latencies) * 0.99) - 1], 1),
                      "max_ms": round(latencies[-1], 1)}))


if __name__ == "__main__":
    main()
