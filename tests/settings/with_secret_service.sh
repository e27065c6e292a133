#!/usr/bin/env bash
# Runs a command against a real Secret Service of its own: a private session bus with
# gnome-keyring-daemon, its login keyring created and unlocked with an empty password in the
# test's fresh HOME. Nothing reaches the tester's own keychain.
set -euo pipefail
exec dbus-run-session -- bash -c '
  echo "" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  exec "$@"' bash "$@"
