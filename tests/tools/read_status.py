#!/usr/bin/python3
# Reads the operator window's status over the accessibility bus (AT-SPI), as a screen reader
# would: the status dot (named "Status", its description "green: live", "amber: waiting",
# "red: trouble", "grey: idle" or "violet: notice") and the status message (the label described
# "Status message", its name the whole text). For the binary tests, which start the app with
# start_a11y_bus (tests/tools/xvfb-session.sh) so that Qt exposes its widgets.
#   read_status.py                         one line: COLOUR<TAB>STATE<TAB>TEXT
#   read_status.py [--until green] [--text TEXT | --not-text TEXT] [--timeout 20]
#                                          waits until the dot has that colour and the text is (or
#                                          is not) TEXT, prints the line; exit 1 and the last line
#                                          on time-out
#   read_status.py --watch FILE --seconds S [--interval 0.2]
#                                          appends "MONOTONIC<TAB>COLOUR<TAB>STATE<TAB>TEXT" lines
# Exit 2 when the window cannot be read at all. Debian's python3 is named on purpose: pyatspi
# and gi live in its dist-packages.
import argparse
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

APP_NAME = "Vannor Live"


class StatusReader:
    def __init__(self, app_name):
        self.app_name = app_name
        self.dot = None
        self.label = None
        self.error = None

    def _find(self):
        self.dot = self.label = None
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is None or app.get_name() != self.app_name:
                    continue
                dot, label = self._walk(app)
            except GLib.Error:
                continue  # an app that has just gone (a killed run) may still be listed
            if dot is not None and label is not None:
                self.dot, self.label = dot, label
                return True
        return False

    @staticmethod
    def _walk(app):
        dot = label = None
        stack = [app]
        while stack and (dot is None or label is None):
            node = stack.pop()
            for j in range(node.get_child_count()):
                child = node.get_child_at_index(j)
                if child is None:
                    continue
                if dot is None and child.get_name() == "Status":
                    dot = child
                elif label is None and child.get_description() == "Status message":
                    label = child
                stack.append(child)
        return dot, label

    def read(self):
        """(colour, state, text), or None while the window cannot be read."""
        for _ in range(2):
            try:
                if self.dot is None and not self._find():
                    return None
                words = self.dot.get_description()
                text = self.label.get_name()
                colour, _, state = words.partition(": ")
                return colour, state, text
            except GLib.Error as e:
                # The app went away or its widgets were rebuilt: look again once.
                self.error = e.message
                self.dot = self.label = None
        return None


def line(status):
    return "\t".join(status)


def main():
    parser = argparse.ArgumentParser(description="The operator window's status over AT-SPI.")
    parser.add_argument("--app", default=APP_NAME)
    parser.add_argument("--until", metavar="COLOUR")
    parser.add_argument("--text", metavar="TEXT")
    parser.add_argument("--not-text", metavar="TEXT")
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--watch", metavar="FILE")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--interval", type=float, default=0.2)
    args = parser.parse_args()
    # A busy app (a test loads it on purpose) may take more than libatspi's 0.8 s to answer.
    Atspi.set_timeout(5000, 15000)
    reader = StatusReader(args.app)

    if args.watch:
        end = time.monotonic() + args.seconds
        with open(args.watch, "a") as out:
            while time.monotonic() < end:
                status = reader.read()
                if status:
                    out.write(f"{time.monotonic():.3f}\t{line(status)}\n")
                    out.flush()
                time.sleep(args.interval)
        return 0

    # The bus may not list the app for a moment after its window maps: wait for it too.
    waiting = args.until is not None or args.text is not None or args.not_text is not None
    end = time.monotonic() + (args.timeout if waiting else 10)
    status = None
    while True:
        status = reader.read() or status
        if status and not waiting:
            break
        if (
            status
            and (args.until is None or status[0] == args.until)
            and (args.text is None or status[2] == args.text)
            and (args.not_text is None or status[2] != args.not_text)
        ):
            break
        if time.monotonic() >= end:
            if status is None:
                why = f" ({reader.error})" if reader.error else ""
                print(f"read_status: no status of {args.app!r} on the accessibility bus{why}", file=sys.stderr)
                return 2
            print(line(status))
            return 1
        time.sleep(0.1)
    print(line(status))
    return 0


if __name__ == "__main__":
    sys.exit(main())
