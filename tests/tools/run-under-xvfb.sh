#!/usr/bin/env bash
# Runs a test binary on a display of its own: Xvfb, Qt on X11.
# usage: run-under-xvfb.sh BINARY [ARGS...]
set -uo pipefail
source "$(dirname "$0")/xvfb-session.sh"
start_xvfb
"$@"
