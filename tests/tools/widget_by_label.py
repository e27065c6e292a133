#!/usr/bin/python3
# Reaches a widget of the running app over the accessibility bus (AT-SPI), as a screen reader
# would, for the binary tests that start the app with start_a11y_bus (tests/tools/xvfb-session.sh):
#   widget_by_label.py combo WINDOW LABEL        prints the current choice of the picker that
#                                                follows the label LABEL in the window WINDOW
#   widget_by_label.py where WINDOW LABEL        prints the middle of that picker on the screen,
#                                                "X Y", for xdotool to click
#   widget_by_label.py press WINDOW BUTTON       presses the push button named BUTTON
# WINDOW is a window's exact title ("Vannor Live — Settings"). Exit 1 when the widget is not
# found within --timeout seconds, 2 when the app cannot be read at all. Debian's python3 is
# named on purpose: pyatspi and gi live in its dist-packages.
import argparse
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

APP_NAME = "Vannor Live"


def find_window(title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_name() != APP_NAME:
                continue
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                if window is not None and window.get_name() == title:
                    return window
        except GLib.Error:
            continue  # an app that has just gone may still be listed
    return None


def preorder(node):
    """Every node under `node`, in reading order (depth first, children in order)."""
    stack = [node]
    while stack:
        current = stack.pop()
        yield current
        children = [current.get_child_at_index(k) for k in range(current.get_child_count())]
        stack.extend(child for child in reversed(children) if child is not None)


def combo_after_label(window, label):
    seen_label = False
    for node in preorder(window):
        role = node.get_role()
        if not seen_label:
            seen_label = role == Atspi.Role.LABEL and node.get_name() == label
        elif role == Atspi.Role.COMBO_BOX:
            return node
    return None


def button(window, name):
    for node in preorder(window):
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
            return node
    return None


def press(node):
    for k in range(node.get_n_actions()):
        if node.get_action_name(k).lower() in ("press", "click"):
            return node.do_action(k)
    return False


def main():
    parser = argparse.ArgumentParser(description="A widget of the app over AT-SPI.")
    parser.add_argument("command", choices=["combo", "where", "press"])
    parser.add_argument("window")
    parser.add_argument("name", help="the label before the picker, or the button's name")
    parser.add_argument("--timeout", type=float, default=10)
    args = parser.parse_args()
    Atspi.set_timeout(5000, 15000)
    end = time.monotonic() + args.timeout
    while True:
        try:
            window = find_window(args.window)
            node = None
            if window is not None:
                node = button(window, args.name) if args.command == "press" else combo_after_label(window, args.name)
            if node is not None:
                if args.command == "combo":
                    print(node.get_name())
                elif args.command == "where":
                    box = node.get_extents(Atspi.CoordType.SCREEN)
                    print(box.x + box.width // 2, box.y + box.height // 2)
                elif not press(node):
                    print(f"widget_by_label: {args.name!r} could not be pressed", file=sys.stderr)
                    return 1
                return 0
        except GLib.Error as e:
            if time.monotonic() >= end:
                print(f"widget_by_label: {e.message}", file=sys.stderr)
                return 2
        if time.monotonic() >= end:
            print(f"widget_by_label: no {args.name!r} in {args.window!r}", file=sys.stderr)
            return 1
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main())
