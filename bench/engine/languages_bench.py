#!/usr/bin/env python3
"""CPU per live minute and memory of the whole binary translating into 1, 2 and 4 languages.

Run by run_languages_bench.sh, which sets up the audio rig, Xvfb, speech into the room and the
fake service (answering every session with fragments in its own language), and passes its port.
Each round starts the binary once per language count, in the same order (interleaved 1 2 4 1 2
4 ...), presses Start as an operator does, and counts CPU from the moment the fake has received
audio on every language's connection to SECONDS later; memory is the resident set at that
moment and its peak. The verdict is the median of the rounds, with each extra language's cost
against the first language's (the run of one language less the binary idle beside it).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

import whole_app_bench as app

LANGUAGES = {1: [], 2: ['German'], 4: ['German', 'French', 'Spanish']}


def memory_kb(pid):
    values = {}
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            key, _, rest = line.partition(':')
            if key in ('VmRSS', 'VmHWM'):
                values[key] = int(rest.split()[0])
    return values


def run(tag, count, events):
    home = app.app_home(args.work, tag, args.port, {'extra_target_languages': LANGUAGES[count]})
    env = dict(os.environ, HOME=home)
    proc = subprocess.Popen([args.app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = app.wait_window('Vannor Live')
        if not window:
            raise RuntimeError('no operator window')
        time.sleep(args.settle)
        i0 = app.cpu(proc.pid)
        time.sleep(args.seconds)
        idle = app.cpu(proc.pid) - i0
        events.skip_to_end()
        app.press_start(window)
        for _ in range(count):
            if not events.wait_for('first_audio', 30):
                raise RuntimeError(f'{tag}: not every language reached the fake')
        a0 = app.cpu(proc.pid)
        time.sleep(args.seconds)
        live = app.cpu(proc.pid) - a0
        memory = memory_kb(proc.pid)
    finally:
        proc.kill()
        proc.wait()
    return idle, live, memory


def main():
    events = app.Events(args.events)
    rows = {n: {'idle': [], 'live': [], 'rss': [], 'hwm': []} for n in LANGUAGES}
    for r in range(args.runs):
        for n in LANGUAGES:
            idle, live, memory = run(f'lang{n}-{r}', n, events)
            rows[n]['idle'].append(idle)
            rows[n]['live'].append(live)
            rows[n]['rss'].append(memory.get('VmRSS', 0) / 1024)
            rows[n]['hwm'].append(memory.get('VmHWM', 0) / 1024)
            print(f'round {r + 1}, {n} language(s): idle {idle:.3f} s, live {live:.3f} s, '
                  f'RSS {rows[n]["rss"][-1]:.1f} MiB', file=sys.stderr, flush=True)
    per_min = 60.0 / args.seconds
    print(f'CPU seconds per live minute, median of {args.runs} interleaved rounds of {args.seconds:g} s:')
    med = {}
    for n, v in rows.items():
        med[n] = statistics.median(v['live']) * per_min
        print(f'  {n} language(s): live {med[n]:.3f}  idle {statistics.median(v["idle"]) * per_min:.3f}  '
              f'RSS {statistics.median(v["rss"]):.1f} MiB (peak {statistics.median(v["hwm"]):.1f})  '
              f'(live per round: {" ".join(f"{x * per_min:.3f}" for x in v["live"])})')
    # The first language's cost: its live run less the same binary idle (window, timers, meter).
    first = [(live - idle) * per_min for live, idle in zip(rows[1]['live'], rows[1]['idle'])]
    second = [(b - a) * per_min for a, b in zip(rows[1]['live'], rows[2]['live'])]
    per_extra_of_three = [(c - a) * per_min / 3 for a, c in zip(rows[1]['live'], rows[4]['live'])]
    print(f'  first language (live - idle): {statistics.median(first):.3f} s per minute')
    print(f'  second language (2 - 1):      {statistics.median(second):.3f} s per minute')
    print(f'  each of three extras ((4-1)/3): {statistics.median(per_extra_of_three):.3f} s per minute')
    ok = statistics.median(second) < statistics.median(first)
    print('target ' + ('met' if ok else 'missed') + ' (an extra language costs less than the first)')
    return 0 if ok else 1


if __name__ == '__main__':
    p = argparse.ArgumentParser()
    for name in ('app', 'work', 'rig', 'events', 'key'):
        p.add_argument(f'--{name}', required=True)
    p.add_argument('--port', type=int, required=True)
    p.add_argument('--seconds', type=float, default=60)
    p.add_argument('--runs', type=int, default=5)
    p.add_argument('--settle', type=float, default=5)
    args = p.parse_args()
    app.args = args
    sys.exit(main())
