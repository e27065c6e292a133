#!/usr/bin/python3
# A remote for the binary tests, speaking the control API as a show-control tool does:
#   remote_client.py PORT post PATH [BODY] [--token T]    prints "STATUS<TAB>BODY"
#   remote_client.py PORT get PATH [--token T]            prints "STATUS<TAB>BODY"
#   remote_client.py PORT events OUT SECONDS [--token T] [--send JSON]...
#                     logs every WebSocket message as "MONOTONIC<TAB>TEXT" to OUT; the --send
#                     messages go out one a second after the first state has come
#   remote_client.py PORT flood SECONDS RATE              bad requests (no token) at RATE a second
#                     on kept connections; prints "sent N answered N statuses {…}"
# Debian's python3 on purpose: websocket-client lives in its dist-packages.
import argparse
import http.client
import json
import socket
import sys
import time

import websocket


def request(port, method, path, body=None, token=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    conn.request(method, path, body=body, headers=headers)
    answer = conn.getresponse()
    text = answer.read().decode("utf-8", "replace")
    conn.close()
    return answer.status, text


def events(port, out, seconds, token, sends):
    url = "ws://127.0.0.1:%d/api/events" % port
    if token:
        url += "?token=" + token
    ws = websocket.create_connection(url, timeout=1)
    end = time.monotonic() + seconds
    next_send = None
    with open(out, "a", encoding="utf-8") as log:
        while time.monotonic() < end:
            try:
                text = ws.recv()
            except websocket.WebSocketTimeoutException:
                text = None
            now = time.monotonic()
            if text:
                log.write("%.3f\t%s\n" % (now, text))
                log.flush()
                if next_send is None:
                    next_send = now + 1
            if sends and next_send is not None and now >= next_send:
                ws.send(sends.pop(0))
                next_send = now + 1
    ws.close()


def flood(port, seconds, rate):
    # Keep-alive connections, as a misconfigured panel would hammer; a refused or closed one is
    # opened again.
    statuses = {}
    sent = answered = 0
    start = time.monotonic()
    conn = None
    while time.monotonic() - start < seconds:
        due = start + sent / rate
        pause = due - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            conn.request("POST", "/api/stop", body=b"", headers={"Authorization": "Bearer wrong"})
            sent += 1
            answer = conn.getresponse()
            answer.read()
            answered += 1
            statuses[answer.status] = statuses.get(answer.status, 0) + 1
            if answer.getheader("Connection", "").lower() == "close":
                conn.close()
                conn = None
        except (OSError, http.client.HTTPException):
            sent += 1
            if conn is not None:
                conn.close()
            conn = None
    print("sent %d answered %d statuses %s" % (sent, answered, json.dumps(statuses, sort_keys=True)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("what")
    parser.add_argument("args", nargs="*")
    parser.add_argument("--token")
    parser.add_argument("--send", action="append", default=[])
    a = parser.parse_args()
    if a.what in ("post", "get"):
        status, body = request(a.port, a.what.upper(), a.args[0], a.args[1] if len(a.args) > 1 else None, a.token)
        print("%d\t%s" % (status, body))
    elif a.what == "events":
        events(a.port, a.args[0], float(a.args[1]), a.token, a.send)
    elif a.what == "flood":
        flood(a.port, float(a.args[0]), float(a.args[1]))
    else:
        sys.exit("unknown: " + a.what)


if __name__ == "__main__":
    main()
