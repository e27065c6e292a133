#!/usr/bin/env python3
"""CPU per minute of the whole application against its engine alone and the SDK references.

Run by run_engine_bench.sh, which sets up the audio rig, Xvfb, speech into the room and the two
fake services, and passes their ports. Each round runs every candidate once, in the same order
(interleaved A B A B ...); the verdict is the median of the rounds. Every live figure counts
from the moment the fake service receives the candidate's first audio chunk to SECONDS later,
read from /proc, so that no side is charged for its start-up and none is spared it.

  app idle     the binary under Xvfb, window mapped, no run: the idle meter and the timers
  app live     the same process after Start, streaming room_mic to the fake, which answers as a
               live minute at an event has it: five fragments and a second of speech each second
  app live with servers
               the same, with what the X server and the sound server spent meanwhile (the
               wake-ups the app causes there are part of its cost)
  engine       engine_cpu_bench: the session supervisor alone on the same device and fake
  SDK 64 ms    the official JavaScript SDK fed by parec with 64 ms fragments (parec counted),
               against the same answering fake
  SDK 64 ms with server
               the same, with what the sound server spent meanwhile
  SDK parec    the same with parec's own ~2 s reads
  speech off / on
               the binary live against a fake that answers with five fragments and one second
               of speech each second, spoken output off and on; on - off is speech's cost
  app live with cuts
               the binary live against a fake that ends every session 20 s after its setup
               (goAway 3 s before): the handover to the next connection is what it adds
               (with --cut-port; --rows picks the rows to run, e.g. only the handover's)
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

TCK = os.sysconf('SC_CLK_TCK')
CUTS = 'app live with cuts'


def cpu(pid):
    """User + system seconds of a process (all its threads)."""
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TCK


class Events:
    """The fake service's event file, read as it grows."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def skip_to_end(self):
        self.offset = os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def wait_for(self, name, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.path):
                with open(self.path) as f:
                    f.seek(self.offset)
                    for line in f:
                        if not line.endswith('\n'):
                            break
                        self.offset += len(line.encode())
                        if json.loads(line).get('event') == name:
                            return True
            time.sleep(0.02)
        return False


def xdotool(*args):
    return subprocess.run(['xdotool', *args], capture_output=True, text=True).stdout.split()


def wait_window(name, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ids = xdotool('search', '--onlyvisible', '--name', f'^{name}$')
        if ids:
            return ids[0]
        time.sleep(0.01)
    return None


def app_home(root, tag, port, extra):
    home = os.path.join(root, tag)
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(args.rig, 'asoundrc')) as src, open(os.path.join(home, '.asoundrc'), 'w') as dst:
        dst.write(src.read())
    config = {'ai_notice_shown': True, 'server_url': 'http://127.0.0.1:9/', 'audio_in_name': 'room_mic',
              'source_language': 'Swedish', 'target_language': 'English',
              'live_api_url': f'ws://127.0.0.1:{port}', **extra}
    with open(os.path.join(home, '.live-translator-config.json'), 'w') as f:
        json.dump(config, f)
    cred = os.path.join(home, '.live-translator-credentials.json')
    with open(cred, 'w') as f:
        json.dump({'gemini_api_key': args.key}, f)
    os.chmod(cred, 0o600)
    return home


def press_start(window):
    """As an operator starts a run: F1, then Start at the settings dialog's bottom right."""
    xdotool('mousemove', '--window', window, '600', '100', 'click', '1')
    xdotool('key', '--window', window, 'F1')
    dialog = wait_window('Vannor Live — Settings', 10)
    if not dialog:
        raise RuntimeError('F1 did not open the settings dialog')
    time.sleep(0.5)
    geometry = subprocess.run(['xwininfo', '-id', dialog], capture_output=True, text=True).stdout
    width = int(next(l.split()[-1] for l in geometry.splitlines() if 'Width:' in l))
    height = int(next(l.split()[-1] for l in geometry.splitlines() if 'Height:' in l))
    xdotool('mousemove', '--window', dialog, str(width - 42), str(height - 20), 'click', '1')


def end_gently(proc):
    """SIGTERM, as a log-out ends it; SIGKILL only if it has not gone in 10 s. Killed inside a
    device probe it would leave the machine's JACK lock store locked for every later run."""
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def rig_pulse_pid():
    with open(os.path.join(args.rig, 'pulse.pid')) as f:
        return int(f.read().strip())


def run_app(tag, events, port, extra, idle):
    """Starts the binary; returns {'idle': s, 'live': s, 'xvfb_idle': s} CPU over SECONDS."""
    home = app_home(args.work, tag, port, extra)
    env = dict(os.environ, HOME=home)
    proc = subprocess.Popen([args.app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    result = {}
    try:
        window = wait_window('Vannor Live')
        if not window:
            raise RuntimeError('no operator window')
        if idle:
            time.sleep(args.settle)  # the idle meter has opened room_mic and the timers run
            x0, a0 = cpu(args.xvfb_pid), cpu(proc.pid)
            time.sleep(args.seconds)
            result['idle'] = cpu(proc.pid) - a0
            result['xvfb_idle'] = cpu(args.xvfb_pid) - x0
        events.skip_to_end()
        press_start(window)
        if not events.wait_for('first_audio', 30):
            raise RuntimeError(f'{tag}: no audio reached the fake')
        a0, x0, s0 = cpu(proc.pid), cpu(args.xvfb_pid), cpu(rig_pulse_pid())
        time.sleep(args.seconds)
        result['live'] = cpu(proc.pid) - a0
        result['servers'] = cpu(args.xvfb_pid) - x0 + cpu(rig_pulse_pid()) - s0
    finally:
        end_gently(proc)
    return result


def run_engine(events):
    home = os.path.join(args.work, 'engine-home')
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(args.rig, 'asoundrc')) as src, open(os.path.join(home, '.asoundrc'), 'w') as dst:
        dst.write(src.read())
    events.skip_to_end()
    proc = subprocess.Popen([args.engine, f'ws://127.0.0.1:{args.port}', str(args.seconds + 60)],
                            env=dict(os.environ, HOME=home),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not events.wait_for('first_audio', 30):
            raise RuntimeError('engine: no audio reached the fake')
        a0 = cpu(proc.pid)
        time.sleep(args.seconds)
        return cpu(proc.pid) - a0
    finally:
        end_gently(proc)


def run_sdk(events, fragment_ms):
    events.skip_to_end()
    cmd = ['parec', '--device=room.monitor', '--rate=16000', '--channels=1', '--format=s16le', '--raw']
    if fragment_ms:
        cmd.append(f'--latency-msec={fragment_ms}')
    parec = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    node = subprocess.Popen(['node', os.path.join(args.sdk, 'live_check.mjs'), f'http://127.0.0.1:{args.port}',
                             args.key, 'stdin'], stdin=parec.stdout, stdout=subprocess.DEVNULL, cwd=args.sdk)
    parec.stdout.close()
    try:
        if not events.wait_for('first_audio', 60):
            raise RuntimeError('SDK: no audio reached the fake')
        t0, s0 = cpu(node.pid) + cpu(parec.pid), cpu(rig_pulse_pid())
        time.sleep(args.seconds)
        return cpu(node.pid) + cpu(parec.pid) - t0, cpu(rig_pulse_pid()) - s0
    finally:
        node.kill()
        parec.kill()
        node.wait()
        parec.wait()


def main():
    events = Events(args.events)
    speech_events = Events(args.speech_events)
    names = ['app idle', 'Xvfb while app idle', 'app live', 'app live with servers', 'engine', 'SDK 64 ms',
             'SDK 64 ms with server', 'SDK parec', 'speech off', 'speech on']
    if args.cut_port:
        names.append(CUTS)
    wanted = set(args.rows.split(',')) if args.rows else set(names)
    unknown = wanted - set(names)
    if unknown:
        print(f'unknown rows: {sorted(unknown)} (rows: {names})', file=sys.stderr)
        return 2
    if 'app idle' in wanted or 'Xvfb while app idle' in wanted:
        wanted |= {'app idle', 'Xvfb while app idle', 'app live'}
    if 'app live' in wanted:
        wanted.add('app live with servers')
    if 'SDK 64 ms' in wanted:
        wanted.add('SDK 64 ms with server')
    rows = {k: [] for k in names if k in wanted}
    cut_events = Events(args.cut_events) if args.cut_port else None
    for r in range(args.runs):
        if 'app idle' in rows or 'app live' in rows:
            app = run_app(f'app{r}', events, args.port, {}, idle='app idle' in rows)
            if 'app idle' in rows:
                rows['app idle'].append(app['idle'])
                rows['Xvfb while app idle'].append(app['xvfb_idle'])
            rows['app live'].append(app['live'])
            rows['app live with servers'].append(app['live'] + app['servers'])
        if CUTS in rows:
            rows[CUTS].append(run_app(f'cuts{r}', cut_events, args.cut_port, {}, idle=False)['live'])
        if 'SDK 64 ms' in rows:
            sdk, server = run_sdk(events, 64)
            rows['SDK 64 ms'].append(sdk)
            rows['SDK 64 ms with server'].append(sdk + server)
        if 'engine' in rows:
            rows['engine'].append(run_engine(events))
        if 'SDK parec' in rows:
            rows['SDK parec'].append(run_sdk(events, None)[0])
        speech = {'audio_out_enabled': True, 'audio_out_device': args.voice_out}
        if 'speech off' in rows:
            rows['speech off'].append(run_app(f'off{r}', speech_events, args.speech_port,
                                              {**speech, 'audio_out_enabled': False}, idle=False)['live'])
        if 'speech on' in rows:
            rows['speech on'].append(run_app(f'on{r}', speech_events, args.speech_port, speech, idle=False)['live'])
        print(f'round {r + 1}: ' + ', '.join(f'{k} {v[-1]:.3f}' for k, v in rows.items()), file=sys.stderr, flush=True)

    per_min = 60.0 / args.seconds
    med = {k: statistics.median(v) * per_min for k, v in rows.items()}
    print(f'CPU seconds per minute, median of {args.runs} interleaved rounds of {args.seconds:g} s each '
          f'(runs in s per minute):')
    for k, v in rows.items():
        print(f'  {k:<20} {med[k]:7.3f}   ({" ".join(f"{x * per_min:.3f}" for x in v)})')
    speech_cost = None
    if 'speech on' in rows and 'speech off' in rows:
        cost = [(on - off) * per_min for on, off in zip(rows['speech on'], rows['speech off'])]
        speech_cost = statistics.median(cost)
        print(f'  speech output on top of live: {speech_cost:.3f} s per minute of speech '
              f'(per round: {" ".join(f"{x:.3f}" for x in cost)})')
    ratios = {}
    for a, b in (('app live', 'SDK 64 ms'), ('app live with servers', 'SDK 64 ms with server'), ('app live', 'SDK parec'), ('engine', 'SDK 64 ms'), ('app live', 'engine'),
                 (CUTS, 'SDK 64 ms'), (CUTS, 'app live')):
        if a in rows and b in rows:
            ratios[f'{a} / {b}'] = [x / y for x, y in zip(rows[a], rows[b])]
    for k, v in ratios.items():
        print(f'  ratio {k:<22} {statistics.median(v):.2f}   (per round: {" ".join(f"{x:.2f}" for x in v)})')
    targets = []
    if 'app live with servers / SDK 64 ms with server' in ratios:
        targets.append(('app live <= 0.5x SDK 64 ms, servers counted on both sides',
                        statistics.median(ratios['app live with servers / SDK 64 ms with server']) <= 0.5))
    if 'app idle' in med:
        targets.append(('idle <= 0.2 s per minute', med['app idle'] <= 0.2))
    if speech_cost is not None:
        targets.append(('speech <= 0.3 s per minute on top', speech_cost <= 0.3))
    if f'{CUTS} / app live' in ratios:
        # The extra connection of a handover must not show: within the rounds' own spread.
        targets.append((f'{CUTS} <= 1.1x app live', statistics.median(ratios[f'{CUTS} / app live']) <= 1.1))
    ok = all(met for _, met in targets)
    print('targets ' + ('met' if ok else 'missed') + ' (' + ', '.join(name for name, _ in targets) + ')')
    return 0 if ok else 1


if __name__ == '__main__':
    p = argparse.ArgumentParser()
    for name in ('app', 'engine', 'sdk', 'work', 'rig', 'events', 'speech-events', 'key'):
        p.add_argument(f'--{name}', required=True)
    for name in ('port', 'speech-port', 'xvfb-pid', 'voice-out'):
        p.add_argument(f'--{name}', type=int, required=True)
    p.add_argument('--seconds', type=float, default=60)
    p.add_argument('--runs', type=int, default=5)
    p.add_argument('--settle', type=float, default=5)
    p.add_argument('--cut-port', type=int, default=0)
    p.add_argument('--cut-events', default='')
    p.add_argument('--rows', default='', help='comma-separated rows to run (default: all)')
    args = p.parse_args()
    sys.exit(main())
