#!/usr/bin/python3
"""What the operator window shows, read from outside the process over AT-SPI.

Qt publishes its widgets on the accessibility bus when QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and an
AT-SPI bus runs (at-spi-bus-launcher inside dbus-run-session). Needs the Debian packages
python3-pyatspi and gir1.2-atspi-2.0, hence the system interpreter.

  window_watch.py button --pid PID NAME     prints the screen centre "X Y" of the push button NAME
  window_watch.py watch --pid PID --out FILE [--interval S]
      appends a JSON line {"t", "status", "dot", "text"} whenever the status line, the status
      dot's colour or the caption area's text changes; t is time.monotonic(). The dot's colour is
      read from the screen (one pixel at the centre of the dot's on-screen extents) when the
      status text changes and every few seconds.
"""
import argparse
import json
import signal
import subprocess
import sys
import time

import pyatspi


def find_app(pid, timeout=30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        time.sleep(0.2)
    sys.exit(f'window_watch: no accessible application with pid {pid}')


def descendants(acc):
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def role(acc):
    return acc.getRoleName()


def operator_parts(app):
    """The caption area (the window's only text role), the status dot and the status label: the
    status row is the window's last row (its last label is the output notice beside the status,
    often blank); the dot is its first widget, the status label its second."""
    window = None
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name == 'Vannor Live':
            window = child
    if window is None:
        sys.exit('window_watch: no operator window')
    texts, labels = [], []
    for acc in descendants(window):
        r = role(acc)
        if r == 'text':
            texts.append(acc)
        elif r == 'label':
            labels.append(acc)
    if not texts or not labels:
        sys.exit('window_watch: caption area or status line not found')
    row = labels[-1].parent.parent
    dot = row.getChildAtIndex(0)
    while dot.childCount:
        dot = dot.getChildAtIndex(0)
    status = next((acc for acc in descendants(row.getChildAtIndex(1)) if role(acc) == 'label'), None)
    if status is None:
        sys.exit('window_watch: the status row has no status label')
    return texts[0], status, dot


def centre(acc):
    ext = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return ext.x + ext.width // 2, ext.y + ext.height // 2


def pixel(x, y):
    out = subprocess.run(['import', '-window', 'root', '-crop', f'1x1+{x}+{y}', '-depth', '8', 'txt:-'],
                         capture_output=True, text=True, timeout=10).stdout
    # "0,0: (34,197,94)  #22C55E  srgb(34,197,94)"
    for word in out.split():
        if word.startswith('#') and len(word) == 7:
            return word.lower()
    return ''


def text_of(acc):
    acc.clearCache()
    t = acc.queryText()
    return t.getText(0, -1)


def cmd_button(args):
    app = find_app(args.pid)
    for acc in descendants(app):
        if role(acc) == 'push button' and acc.name == args.name:
            x, y = centre(acc)
            print(x, y)
            return
    sys.exit(f'window_watch: no button {args.name!r}')


def cmd_watch(args):
    app = find_app(args.pid)
    area, status, dot = operator_parts(app)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    last = (None, None, None)
    last_dot_read = 0.0
    colour = ''
    with open(args.out, 'a', buffering=1) as out:
        while not stop:
            try:
                status.clearCache()
                status_text = status.name
                text = text_of(area)
                now = time.monotonic()
                if status_text != last[0] or now - last_dot_read >= 3.0:
                    if status_text != last[0]:
                        time.sleep(0.05)  # the dot is repainted right after the text is set
                    colour = pixel(*centre(dot))
                    last_dot_read = now
            except Exception as e:  # the application went away, or a call timed out once
                print(f'window_watch: {e}', file=sys.stderr)
                time.sleep(args.interval)
                continue
            current = (status_text, colour, text)
            if current != last:
                out.write(json.dumps({'t': now, 'status': status_text, 'dot': colour, 'text': text},
                                     ensure_ascii=False) + '\n')
                last = current
            time.sleep(args.interval)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest='cmd', required=True)
    b = sub.add_parser('button')
    b.add_argument('--pid', type=int, required=True)
    b.add_argument('name')
    w = sub.add_parser('watch')
    w.add_argument('--pid', type=int, required=True)
    w.add_argument('--out', required=True)
    w.add_argument('--interval', type=float, default=0.25)
    args = parser.parse_args()
    {'button': cmd_button, 'watch': cmd_watch}[args.cmd](args)


if __name__ == '__main__':
    main()
