#!/usr/bin/python3
"""Speech to caption on the whole binary: what the app adds between a word and its text.

Run by caption_latency_bench.sh, which sets up the rig, Xvfb, the fake service (answering each
word it hears DELAY ms after the word's audio arrived) and the app's home, and passes them here.

  player   writes the room's sound in real time: quiet, and every PERIOD a WORD_MS burst of noise
  ear      records room.monitor in 5 ms reads: a burst's first loud read is when the word's
           audio entered the rig (t_in), as any recorder on the machine could first have it
  caption  polls the app's /caption every 5 ms: when "wNNNN" first shows
  window   reads the operator window's caption area from the X server every 5 ms: the first
           change after the fake sent word N is when the operator saw it
Per word, the app adds (t_caption - t_in) - DELAY, and likewise for the window: the capture's
chunking, the upload, reading the answer, the caption pump, and for the window the drawing.
The fake's own work (it answers on a timer set when the audio arrived) is counted to the app;
it is well under a millisecond. Needs /usr/bin/python3 with python3-xlib.
"""
import argparse
import http.client
import json
import os
import random
import re
import struct
import subprocess
import sys
import threading
import time

from Xlib import X, display as xdisplay

p = argparse.ArgumentParser()
p.add_argument('--app', required=True)
p.add_argument('--home', required=True)
p.add_argument('--events', required=True)
p.add_argument('--caption-port', type=int, required=True)
p.add_argument('--delay-ms', type=float, required=True)
p.add_argument('--words', type=int, default=60)
p.add_argument('--period', type=float, default=0.8)
p.add_argument('--word-ms', type=int, default=250)
args = p.parse_args()

RATE = 16000
stop = threading.Event()
played = threading.Event()  # the player has written its last word


def xdotool(*a):
    return subprocess.run(['xdotool', *a], capture_output=True, text=True).stdout.split()


def wait_window(name, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ids = xdotool('search', '--onlyvisible', '--name', f'^{name}$')
        if ids:
            return ids[0]
        time.sleep(0.05)
    return None


def events():
    out = []
    if os.path.exists(args.events):
        with open(args.events) as f:
            for line in f:
                if line.endswith('\n'):
                    out.append(json.loads(line))
    return out


def wait_event(name, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if any(e['event'] == name for e in events()):
            return True
        time.sleep(0.05)
    return False


def player(pacat, bursts):
    """10 ms blocks on a steady clock: quiet, a burst every PERIOD once told to speak."""
    block = RATE // 100
    quiet = b'\0' * (block * 2)
    rng = random.Random(7)
    seed = 12345
    t0 = time.monotonic()
    n = 0
    word = 0
    next_word = None
    in_word = 0
    while not stop.is_set():
        now = time.monotonic()
        if bursts.is_set() and next_word is None:
            next_word = now + 0.5
        if next_word is not None and now >= next_word and in_word == 0 and word < args.words:
            word += 1
            in_word = args.word_ms // 10
            # Off any beat of the app's 64 ms chunks: a word starts anywhere in one.
            next_word += args.period + rng.uniform(0, 0.064)
        if word == args.words and in_word == 0:
            played.set()
        if in_word > 0:
            samples = []
            for _ in range(block):
                seed = (seed * 1103515245 + 12345) & 0x7fffffff
                samples.append(((seed >> 8) % 32000) - 16000)
            pacat.stdin.write(struct.pack(f'<{block}h', *samples))
            in_word -= 1
        else:
            pacat.stdin.write(quiet)
        pacat.stdin.flush()
        n += 1
        delay = t0 + n * 0.01 - time.monotonic()
        if delay > 0:
            time.sleep(delay)


def ear(parec, onsets):
    """The first loud 5 ms read after 200 ms of quiet is a word's start."""
    block = RATE // 200
    quiet_reads = 0
    while not stop.is_set():
        data = parec.stdout.read(block * 2)
        if len(data) < block * 2:
            return
        t = time.monotonic()
        peak = max(abs(v) for v in struct.unpack(f'<{block}h', data))
        if peak >= 3000:
            if quiet_reads >= 40:
                onsets.append(t)
            quiet_reads = 0
        else:
            quiet_reads += 1


def caption_poller(seen):
    conn = http.client.HTTPConnection('127.0.0.1', args.caption_port, timeout=2)
    while not stop.is_set():
        try:
            conn.request('GET', '/caption')
            text = json.loads(conn.getresponse().read().decode()).get('text', '')
        except Exception:
            conn.close()
            conn = http.client.HTTPConnection('127.0.0.1', args.caption_port, timeout=2)
            time.sleep(0.005)
            continue
        t = time.monotonic()
        for n in re.findall(r'w(\d{4})', text):
            seen.setdefault(int(n), t)
        time.sleep(0.005)


def window_watcher(window_id, changes):
    d = xdisplay.Display()
    w = d.create_resource_object('window', int(window_id))
    last = None
    while not stop.is_set():
        # The caption area, above the control bar.
        image = w.get_image(0, 0, 1200, 270, X.ZPixmap, 0xffffffff).data
        t = time.monotonic()
        if last is not None and image != last:
            changes.append(t)
        last = image
        time.sleep(0.005)


def pct(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(q / 100 * (len(s) - 1))))]


def main():
    env = dict(os.environ, HOME=args.home)
    pacat = subprocess.Popen(['pacat', '--playback', '--device=room', '--raw', '--format=s16le', f'--rate={RATE}',
                              '--channels=1', '--latency-msec=20'], stdin=subprocess.PIPE)
    parec = subprocess.Popen(['parec', '--device=room.monitor', '--raw', '--format=s16le', f'--rate={RATE}',
                              '--channels=1', '--latency-msec=5'], stdout=subprocess.PIPE)
    bursts = threading.Event()
    onsets, seen, changes = [], {}, []
    threads = [threading.Thread(target=player, args=(pacat, bursts), daemon=True),
               threading.Thread(target=ear, args=(parec, onsets), daemon=True)]
    for th in threads:
        th.start()
    app = subprocess.Popen([args.app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = wait_window('Vannor Live')
        if not window:
            sys.exit('no operator window')
        time.sleep(1)
        # Start: the first light push button of the control bar (as the tests find it).
        out = subprocess.run(['bash', '-c', f'source "{os.path.dirname(__file__)}/../../tests/tools/xvfb-session.sh"; '
                              f'import -window {window} "$HOME/idle.png" && find_buttons "$HOME/idle.png" 3'],
                             capture_output=True, text=True, env=env).stdout.split()
        if len(out) < 2:
            sys.exit('could not find the Start button')
        xdotool('mousemove', '--window', window, out[1], str(int(out[0]) + 8), 'click', '1')
        if not wait_event('first_audio', 30):
            sys.exit('no audio reached the fake')
        time.sleep(1.5)
        watchers = [threading.Thread(target=caption_poller, args=(seen,), daemon=True),
                    threading.Thread(target=window_watcher, args=(window, changes), daemon=True)]
        for th in watchers:
            th.start()
        bursts.set()
        # Until every word is written and the fake has heard none for 3 s (the rig's playback
        # buffer plays the last ones after they were written).
        played.wait(timeout=30 + args.words * (args.period + 0.064))
        last, quiet_since = -1, time.monotonic()
        while time.monotonic() - quiet_since < 3:
            count = sum(1 for e in events() if e['event'] == 'word_sent')
            if count != last:
                last, quiet_since = count, time.monotonic()
            time.sleep(0.2)
    finally:
        stop.set()
        app.terminate()
        try:
            app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            app.kill()
        pacat.kill()
        parec.kill()

    heard = {e['word']: e['t'] for e in events() if e['event'] == 'word_heard'}
    sent = {e['word']: e['t'] for e in events() if e['event'] == 'word_sent'}
    # Each word the fake heard belongs to the last onset before it (a word is well under a
    # period long); a word the fake did not hear as one is left out.
    words = sorted(heard)
    if len(words) < args.words * 0.9:
        print(f'warning: {len(onsets)} words played, {len(words)} heard by the fake', file=sys.stderr)
    up, cap, win = [], [], []
    for word in words:
        before = [o for o in onsets if o <= heard[word] and heard[word] - o < args.period / 2]
        if not before or word not in sent or word not in seen:
            continue
        t_in = before[-1]
        following = [t for t in changes if t >= sent[word]]
        up.append((heard[word] - t_in) * 1000)
        cap.append((seen[word] - t_in) * 1000 - args.delay_ms)
        if following and (word + 1 not in sent or following[0] < sent[word + 1]):
            win.append((following[0] - t_in) * 1000 - args.delay_ms)
    if not cap:
        sys.exit('no word reached /caption')
    for name, values in (('audio in -> fake has the word', up), ('app adds, to /caption', cap),
                         ('app adds, to the operator window', win)):
        if values:
            print(f'{name:36s} n={len(values):3d}  p50 {pct(values, 50):6.1f} ms  p99 {pct(values, 99):6.1f} ms  '
                  f'max {max(values):6.1f} ms')


main()
