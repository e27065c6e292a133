#!/usr/bin/env python3
"""The soak's hostile crowd on the caption server (standard library only).

  hostile_clients.py --port PORT --count 1000 --seconds S --out FILE

Keeps COUNT connections open to 127.0.0.1:PORT for S seconds, as a careless or hostile venue
network would: a third send nothing, a third dribble a request a byte every half second, a third
send half a request at once and then nothing. Each lives 1 to 15 s (chosen at random) and is then
closed by this side; one the server closes first is counted as shed. Every closed connection is
opened again 0.1 to 0.5 s later, so the crowd stays about COUNT strong and churns the whole run.
FILE gets a JSON summary: connections opened, closed here, shed by the server, connect failures,
bytes sent, and the smallest and largest crowd sampled each second.
"""
import argparse
import heapq
import json
import random
import resource
import selectors
import socket
import time

REQUEST = b'GET /caption?_=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ' + b'a' * 4000 + b'\r\n\r\n'
KINDS = ('idle', 'dribble', 'partial')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--port', type=int, required=True)
    parser.add_argument('--count', type=int, default=1000)
    parser.add_argument('--seconds', type=float, required=True)
    parser.add_argument('--out', required=True)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < args.count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, args.count + 256), hard))

    rnd = random.Random(19)
    sel = selectors.DefaultSelector()
    stats = {'opened': 0, 'closed_here': 0, 'shed_by_server': 0, 'connect_failures': 0, 'bytes_sent': 0,
             'answered': 0, 'by_kind': {k: 0 for k in KINDS}}
    crowd = []  # (size, time) once a second
    reopen = []  # heap of (when, kind)
    expiry = []  # heap of (when, fileno, serial)
    serial = 0

    def open_one(kind):
        nonlocal serial
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(('127.0.0.1', args.port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            stats['connect_failures'] += 1
            heapq.heappush(reopen, (time.monotonic() + 0.5, kind))
            return
        serial += 1
        stats['opened'] += 1
        stats['by_kind'][kind] += 1
        sel.register(s, selectors.EVENT_READ, {'kind': kind, 'sent': 0, 'serial': serial, 'sock': s})
        heapq.heappush(expiry, (time.monotonic() + rnd.uniform(1.0, 15.0), s.fileno(), serial))

    def close(key_data, by_server):
        s = key_data['sock']
        sel.unregister(s)
        s.close()
        stats['shed_by_server' if by_server else 'closed_here'] += 1
        heapq.heappush(reopen, (time.monotonic() + rnd.uniform(0.1, 0.5), key_data['kind']))

    def send(data, key_data, n):
        try:
            sent = key_data['sock'].send(REQUEST[key_data['sent']:key_data['sent'] + n])
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            return  # the read side sees the close
        key_data['sent'] += sent
        stats['bytes_sent'] += sent

    for i in range(args.count):
        open_one(KINDS[i % 3])
    start = time.monotonic()
    end = start + args.seconds
    next_drip = start + 0.5
    next_sample = start
    while True:
        now = time.monotonic()
        if now >= end:
            break
        while reopen and reopen[0][0] <= now:
            open_one(heapq.heappop(reopen)[1])
        while expiry and expiry[0][0] <= now:
            _, fileno, ser = heapq.heappop(expiry)
            try:
                key = sel.get_key(fileno)
            except (KeyError, ValueError):
                continue
            if key.data['serial'] == ser:
                close(key.data, False)
        for key, _ in sel.select(0.05):
            try:
                data = key.fileobj.recv(65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                data = b''
            if data:
                stats['answered'] += 1  # a request that got through after all: read and keep on
                continue
            close(key.data, True)
        now = time.monotonic()
        if now >= next_drip:
            next_drip += 0.5
            for key in list(sel.get_map().values()):
                d = key.data
                if d['kind'] == 'dribble' and d['sent'] < len(REQUEST) - 4:
                    send(REQUEST, d, 1)
                elif d['kind'] == 'partial' and d['sent'] == 0:
                    send(REQUEST, d, len(REQUEST) // 2)
        if now >= next_sample:
            next_sample += 1.0
            crowd.append(len(sel.get_map()))
    for key in list(sel.get_map().values()):
        key.data['sock'].close()
    stats['crowd_min'] = min(crowd[5:] or crowd or [0])
    stats['crowd_max'] = max(crowd or [0])
    stats['count'] = args.count
    stats['seconds'] = round(time.monotonic() - start, 1)
    with open(args.out, 'w') as f:
        json.dump(stats, f, indent=2)
    print(json.dumps(stats))


if __name__ == '__main__':
    main()
