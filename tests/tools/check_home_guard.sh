#!/usr/bin/env bash
# Starts every test binary and test tool directly, as a developer would from a shell, an IDE or
# a debugger (not through scripts/run-test.sh), each with a harmless argument (-functions for a
# QtTest binary, the tool's own from vannor_add_test), against a HOME that holds a user's
# settings, blocked words and credentials. Fails when anything in that HOME changed (a file's
# bytes, mode or time, a file added or removed), or when a binary did not report the fresh HOME
# its guard (tests/test_home.cpp) moved it to: a binary without the guard reports nothing.
# usage: check_home_guard.sh LIST   (LIST: one "BINARY<TAB>ARG<TAB>ARG…" line per binary)
set -uo pipefail
list=${1:?list of binaries}
[ -s "$list" ] || { echo "FAIL: no binaries listed in $list" >&2; exit 1; }
source "$(dirname "$0")/xvfb-session.sh"

home=$(mktemp -d "${TMPDIR:-/tmp}/vannor-sentinel-home.XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/vannor-home-guard.XXXXXX")
trap 'rm -rf "$home" "$work"' EXIT
write_quiet_config --file "$home/.live-translator-config.json" target_language=German source_language=Swedish obs_port:=8765
printf 'sentinel-word\nanother sentinel\n' >"$home/.live-translator-blocklist.txt"
write_credentials --file "$home/.live-translator-credentials.json" gemini_api_key=AIzaSENTINELd0n0tt0uch
mkdir -p "$home/Documents/Vannor Live" "$home/.config"
printf 'a transcript of an earlier event\n' >"$home/Documents/Vannor Live/earlier.txt"

# Everything that can change: paths, types, modes, sizes, times, bytes.
snapshot() {
  (cd "$home" && find . -printf '%p\t%y\t%m\t%s\t%T@\n' | sort &&
     find . -type f -print0 | sort -z | xargs -0 sha256sum)
}
snapshot >"$work/before"

failures=0
count=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  IFS=$'\t' read -r -a probe <<<"$line"
  binary=${probe[0]}
  name=$(basename "$binary")
  count=$((count + 1))
  if [ ! -x "$binary" ]; then
    echo "FAIL: $name: not built ($binary)"
    failures=$((failures + 1))
    continue
  fi
  report="$work/$name.home"
  # A user's shell: HOME and nothing else set for it, no test runner's variables.
  env -u VANNOR_TEST_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR \
      -u VANNOR_RIG_DIR -u PULSE_SERVER -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY \
      HOME="$home" VANNOR_HOME_GUARD_REPORT="$report" QT_QPA_PLATFORM=offscreen \
      timeout 60 "${probe[@]}" </dev/null >"$work/$name.out" 2>&1
  status=$?
  moved=$(head -n1 "$report" 2>/dev/null)
  problem=""
  if [ "$status" -eq 124 ]; then
    problem="did not end within 60 s"
  elif [ "$status" -gt 128 ]; then
    problem="ended by signal $((status - 128))"
  elif [ -z "$moved" ]; then
    problem="reported no home of its own: it lacks the home guard (build it with vannor_add_test)"
  elif [ "$moved" = "$home" ] || [[ "$moved" == "$home"/* ]]; then
    problem="kept HOME at the user's home ($moved)"
  fi
  snapshot >"$work/after"
  if ! diff -q "$work/before" "$work/after" >/dev/null; then
    problem="${problem:+$problem; }changed the user's home: $(diff "$work/before" "$work/after" | grep '^[<>]' | head -5 | tr '\n' ' ')"
    cp "$work/after" "$work/before" # report each change once
  fi
  if [ -n "$problem" ]; then
    echo "FAIL: $name ${probe[*]:1}: $problem"
    tail -3 "$work/$name.out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    printf 'ok    %-34s exit %-3s HOME moved to %s\n' "$name" "$status" "$moved"
  fi
done <"$list"

echo "$count binaries started directly; $failures failed"
[ "$failures" -eq 0 ] || exit 1
echo "home guard: the user's settings, blocked words and credentials are untouched"
