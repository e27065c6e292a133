#!/usr/bin/env python3
"""The soak's measuring side, while the application runs (standard library only).

  soak_monitor.py --pid PID --caption-port PORT --out DIR --seconds S [--pollers 20] [--hostile]

- Every second it reads the application's resident memory (/proc/PID/status VmRSS), its
  threads (/proc/PID/task) and its open descriptors (/proc/PID/fd) into DIR/proc_seconds.csv,
  with the threads of Qt's thread pool ("Thread (pooled)", which come and go with the work
  handed to it and end after 30 s idle) counted apart;
  at the start and at every whole minute the same sample also goes to DIR/proc_minutes.csv.
- `--pollers` overlay pages poll http://127.0.0.1:PORT/caption every 250 ms, as the overlay page
  does, staggered evenly. Every numbered fragment ("s000123") seen in an answer is kept with
  the time it was first seen; an answer whose numbers do not rise strictly is an order fault.
  DIR/captions.json gets the summary when the time is up.
- With `--hostile` each sample also counts the caption server's accepted connections among the
  descriptors (`caption_sockets`), for the hostile mode's crowd of connections.
Times are time.monotonic() seconds, the clock the fake service stamps its events with.
"""
import argparse
import csv
import http.client
import json
import os
import re
import threading
import time

SEQ = re.compile(r'(?<!\S)s(\d{6})(?!\S)')
POLL_PERIOD = 0.25


def proc_sample(pid):
    rss_kb = None
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                rss_kb = int(line.split()[1])
    tasks = os.listdir(f'/proc/{pid}/task')
    pooled = 0
    for task in tasks:
        try:
            with open(f'/proc/{pid}/task/{task}/comm') as f:
                pooled += f.read().strip() == 'Thread (pooled)'
        except FileNotFoundError:  # the thread ended meanwhile
            pass
    fds = len(os.listdir(f'/proc/{pid}/fd'))
    return rss_kb, len(tasks), fds, pooled


def caption_table(pid, port):
    """Inodes of the caption server's accepted connections (listening sockets left out)."""
    inodes = set()
    for table in ('tcp', 'tcp6'):
        try:
            with open(f'/proc/{pid}/net/{table}') as f:
                next(f)
                for line in f:
                    fields = line.split()
                    # state 0A is LISTEN
                    if int(fields[1].rsplit(':', 1)[1], 16) == port and fields[3] != '0A':
                        inodes.add(fields[9])
        except FileNotFoundError:
            pass
    return inodes


def caption_sockets(pid, port):
    """The application's descriptors apart from the caption server's accepted connections, and
    those connections: the hostile mode's crowd comes and goes on these by the hundred a second,
    so the checker compares the descriptors without them. Each descriptor is classified by what
    it is, against the server's connections read just before and just after the listing, so a
    connection opened or closed meanwhile is classified right (a count of the listing less a
    count of the table would not be). Returns (descriptors, caption server connections)."""
    theirs = caption_table(pid, port)
    links = []
    for fd in os.listdir(f'/proc/{pid}/fd'):
        try:
            links.append(os.readlink(f'/proc/{pid}/fd/{fd}'))
        except OSError:  # closed meanwhile
            continue
    theirs |= caption_table(pid, port)
    held = sum(1 for t in links if t.startswith('socket:[') and t[8:-1] in theirs)
    return len(links), held


CLOCK_TICK = os.sysconf('SC_CLK_TCK')


def cpu_seconds(pid):
    """User + system CPU seconds the process (all its threads) has used so far."""
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICK


class Captions:
    def __init__(self):
        self.lock = threading.Lock()
        self.first_seen = {}
        self.requests = 0
        self.errors = 0
        self.error_examples = []
        self.order_faults = 0
        self.order_examples = []

    def answer(self, now, text):
        numbers = [int(n) for n in SEQ.findall(text)]
        with self.lock:
            self.requests += 1
            if any(b <= a for a, b in zip(numbers, numbers[1:])):
                self.order_faults += 1
                if len(self.order_examples) < 10:
                    self.order_examples.append(text)
            for n in numbers:
                self.first_seen.setdefault(n, now)

    def error(self, text):
        with self.lock:
            self.errors += 1
            if len(self.error_examples) < 10:
                self.error_examples.append(text)


def poller(port, offset, end, captions):
    next_at = time.monotonic() + offset
    while next_at < end:
        delay = next_at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        next_at += POLL_PERIOD
        try:
            conn = http.client.HTTPConnection('127.0.0.1', port, timeout=5)
            conn.request('GET', f'/caption?_={int(time.time() * 1000)}')
            res = conn.getresponse()
            body = res.read()
            conn.close()
            if res.status != 200:
                captions.error(f'HTTP {res.status}')
                continue
            captions.answer(time.monotonic(), json.loads(body)['text'])
        except Exception as e:  # a refused or broken request is counted, never fatal
            captions.error(f'{type(e).__name__}: {e}')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--pid', type=int, required=True)
    parser.add_argument('--caption-port', type=int, required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--seconds', type=float, required=True)
    parser.add_argument('--pollers', type=int, default=20)
    parser.add_argument('--hostile', action='store_true',
                        help='also count the caption server\'s connections (column caption_sockets)')
    args = parser.parse_args()

    start = time.monotonic()
    end = start + args.seconds
    captions = Captions()
    threads = [threading.Thread(target=poller, daemon=True,
                                args=(args.caption_port, i * POLL_PERIOD / args.pollers, end, captions))
               for i in range(args.pollers)]
    for t in threads:
        t.start()

    with open(os.path.join(args.out, 'proc_seconds.csv'), 'w', newline='') as sec_f, \
         open(os.path.join(args.out, 'proc_minutes.csv'), 'w', newline='') as min_f:
        sec_w, min_w = csv.writer(sec_f), csv.writer(min_f)
        extra = ['caption_sockets'] if args.hostile else []
        sec_w.writerow(['t', 'elapsed_s', 'rss_kb', 'threads', 'fds', 'pooled_threads', 'cpu_s'] + extra)
        min_w.writerow(['minute', 'elapsed_s', 'rss_kb', 'threads', 'fds', 'pooled_threads', 'cpu_s'] + extra)
        tick = 0
        while True:
            at = start + tick
            if at > end:
                break
            delay = at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            now = time.monotonic()
            try:
                rss_kb, n_threads, fds, pooled = proc_sample(args.pid)
                cpu = f'{cpu_seconds(args.pid):.2f}'
                held = []
                if args.hostile:
                    fds, connections = caption_sockets(args.pid, args.caption_port)
                    held = [connections]
            except (FileNotFoundError, ProcessLookupError):
                print('soak_monitor: the application ended', flush=True)
                break
            row = [f'{now:.3f}', f'{now - start:.1f}', rss_kb, n_threads, fds]
            sec_w.writerow(row + [pooled, cpu] + held)
            sec_f.flush()
            if tick % 60 == 0:
                min_w.writerow([tick // 60] + row[1:] + [pooled, cpu] + held)
                min_f.flush()
                print(f'minute {tick // 60}: rss {rss_kb} kB, threads {n_threads}, fds {fds}, cpu {cpu} s, '
                      f'caption answers {captions.requests}'
                      + (f', caption server connections {held[0]}' if held else ''), flush=True)
            tick += 1
    for t in threads:
        t.join(timeout=10)
    with captions.lock:
        summary = {'start': start, 'end': end, 'pollers': args.pollers, 'requests': captions.requests,
                   'errors': captions.errors, 'error_examples': captions.error_examples,
                   'order_faults': captions.order_faults, 'order_examples': captions.order_examples,
                   'first_seen': {str(k): v for k, v in sorted(captions.first_seen.items())}}
    with open(os.path.join(args.out, 'captions.json'), 'w') as f:
        json.dump(summary, f)


if __name__ == '__main__':
    main()
