#!/usr/bin/env bash
# A disk that is really full: a 64 KiB tmpfs, filled to the last block, in a mount namespace of
# this test's own (a full tmpfs refuses root too, so no unprivileged user is needed).
#   1. WRITER (test_full_disk_writes) runs each file writer on it: the settings file's one key
#      and the dialog's Save, the credentials file, the blocked-words file.
#   2. The real binary starts with HOME on it, runs, and quits by SIGTERM as a log-out does;
#   3. it starts again, and Save in its settings dialog says the settings were not saved.
#   Through all of it the settings, credentials and blocked-words files keep every byte (strace
#   shows each write was tried).
set -uo pipefail
app=${1:?app binary}
writer=${2:?test_full_disk_writes binary}
if [ -z "${VANNOR_FULL_DISK_NS:-}" ]; then
  export VANNOR_FULL_DISK_NS=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --mount --propagation private bash "$0" "$@"
  fi
  # A normal user is root in a user namespace of its own, which may mount a tmpfs.
  exec unshare --map-root-user --mount --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/../tools/xvfb-session.sh"

disk="$HOME/full-disk"
mkdir -p "$disk"
mount -t tmpfs -o size=64k,mode=0700 vannor-full-disk "$disk" || fail "cannot mount a tmpfs on $disk"

VANNOR_FULL_DISK="$disk" "$writer"
writer_rc=$?

# The real binary: its home folder on the full disk, the update check sent to a closed port.
find "$disk" -mindepth 1 -delete
config="$disk/.live-translator-config.json"
credentials="$disk/.live-translator-credentials.json"
blocklist="$disk/.live-translator-blocklist.txt"
write_quiet_config --file "$config" mic_gain:=1.5 target_language=German source_language=English obs_enabled:=false
write_credentials --file "$credentials" gemini_api_key=full-disk-test-key
chmod 600 "$config" "$credentials"
printf 'darn\nheck\n' >"$blocklist"
mkdir -p "$disk/.run" && chmod 700 "$disk/.run"
# Whatever else the app or the X server wants in its home goes before the disk is full.
cp "$HOME/.asoundrc" "$disk/" 2>/dev/null
dd if=/dev/zero of="$disk/filler" bs=1k 2>/dev/null
[ "$(df --output=avail -k "$disk" | tail -n1 | tr -d ' ')" = 0 ] || fail "the disk is not full: $(df -k "$disk")"
sums() { ls -A "$disk"; sha256sum "$config" "$credentials" "$blocklist"; }
sizes() { wc -c <"$config" | tr -d '\n'; printf ' '; wc -c <"$credentials" | tr -d '\n'; printf ' '; wc -c <"$blocklist"; }
before=$(sums)
sizes_before=$(sizes)
[ "$sizes_before" = "160 40 10" ] || fail "the files were not written before the disk was filled: $sizes_before"

start_xvfb
# Under strace, to see each attempt at replacing a file in the home folder.
trace="$HOME/app.trace"
start_traced() {
  rm -f "$trace"
  HOME="$disk" XDG_CONFIG_HOME="$disk/.config" XDG_RUNTIME_DIR="$disk/.run" \
    strace -f -qq -e trace=openat -e signal=none -o "$trace" "$app" >"$HOME/app.log" 2>&1 &
  STRACE_PID=$!
  wait_until 10 app_pid || fail "the app did not start under strace"
  main=$(wait_for_window "Vannor Live") || fail "no window with HOME on a full disk: $(cat "$HOME/app.log")"
}
# The signals go to the app itself, strace's child: the first process in the trace.
app_pid() { read -r APP_PID _ 2>/dev/null <"$trace" && [ -n "$APP_PID" ]; }
# A replacement's temporary file: unnamed in the folder (O_TMPFILE) where the file system can, else
# named after the file.
attempts() { grep -cE "\"$disk\", [^)]*O_TMPFILE|live-translator-config\.json\.[^\"]+\", [^)]*O_CREAT" "$trace"; }
at_least() { [ "$(attempts)" -ge "$1" ]; }
quit_traced() {
  kill -TERM "$APP_PID"
  wait_for_exit "$STRACE_PID" 10
  local rc=$?
  APP_PID=
  [ $rc = 0 ] || fail "SIGTERM did not quit the app (rc $rc): $(cat "$HOME/app.log")"
}
# click_button_from_right WINDOW N: the Nth push button from the right in the window's bottom
# row (each button is framed by #0e0e16 pixels on that row).
click_button_from_right() {
  local w h edges
  read -r w h < <(xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}')
  edges=($(convert "$(shot "$1" row)" -crop "${w}x1+0+$((h - 23))" -depth 8 txt:- |
    awk 'NR > 1 && $2 == "(14,14,22)" { split($1, p, /[,:]/); print p[1] }' | sort -rn))
  [ ${#edges[@]} -ge $((2 * $2)) ] || fail "no button $2 from the right in the bottom row"
  xdotool mousemove --window "$1" $(((edges[2 * $2 - 2] + edges[2 * $2 - 1]) / 2)) $((h - 23)) click 1
}

# 2. The start and the quit.
start_traced
# The start writes the gain soon after the window shows; the quit the window's place.
wait_until 10 at_least 1 || fail "the start never tried to write the settings file"
quit_traced
after=$(sums)
echo "settings, credentials, blocked words: bytes $sizes_before before the start, $(sizes) after the quit"
[ "$before" = "$after" ] || fail "a file changed, came or went on the full disk at the start or the quit:
before: $before
after:  $after"
at_least 2 || fail "the quit never tried to write the settings file"

# 3. Save in the settings dialog: the files as they were, and the operator told so.
start_traced
wait_until 10 at_least 1 || fail "the start never tried to write the settings file"
dialog=$(open_settings "$main") || fail "F1 did not open the settings dialog: $(cat "$HOME/app.log")"
sleep 0.5 # its first frame, for the button row
saves=$(attempts)
click_button_from_right "$dialog" 2
wait_for_window "Settings not saved" 10 >/dev/null || fail "Save on a full disk did not say the settings were not saved"
at_least $((saves + 1)) || fail "Save never tried to write the settings file"
after=$(sums)
echo "settings, credentials, blocked words: bytes $(sizes) after Save"
[ "$before" = "$after" ] || fail "a file changed, came or went on the full disk at Save:
before: $before
after:  $after"
quit_traced
[ "$before" = "$(sums)" ] || fail "a file changed, came or went on the full disk at the quit after Save"
[ $writer_rc = 0 ] || fail "the writers on a full disk"
echo "full disk writes: passed"
