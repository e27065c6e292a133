#!/usr/bin/env bash
# Runs one test binary with a fresh HOME so the tester's own settings, blocked words and
# credentials are never touched. With VANNOR_RIG_DIR set, the audio rig's devices are visible.
set -uo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/vannor-test-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home"
# Tells the binary's own guard (tests/test_home.cpp) that this HOME is already a fresh one.
export VANNOR_TEST_HOME="$home"
export XDG_CONFIG_HOME="$home/.config"
export XDG_RUNTIME_DIR="$home/.run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Nor the tester's keychain: no session bus unless a test starts one of its own.
unset DBUS_SESSION_BUS_ADDRESS
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
if [ -n "${VANNOR_RIG_DIR:-}" ] && [ -f "$VANNOR_RIG_DIR/asoundrc" ]; then
  cp "$VANNOR_RIG_DIR/asoundrc" "$home/.asoundrc"
  export PULSE_SERVER="unix:$VANNOR_RIG_DIR/pulse.sock"
fi
# A lock store left locked by a process that a test before this one ended mid-probe would make
# this test's device listings wait for ever.
"$(dirname "$0")/audio-rig.sh" tidy
"$@"
