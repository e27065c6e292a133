#!/usr/bin/env bash
# The real binary under Xvfb with the audio rig, as an operator uses it: F1 opens the settings
# dialog over the operator window, the pickers list the rig's devices (room_mic, voice_out), and
# Start stores the chosen devices. A screenshot of every tab goes to the shots folder.
set -uo pipefail
app=${1:?app binary}
lister=${2:?list_audio_devices binary}
shots=${3:-.}
source "$(dirname "$0")/../tools/xvfb-session.sh"
[ -n "${PULSE_SERVER:-}" ] || fail "the audio rig is not set up (PULSE_SERVER unset)"

devices=$("$lister") || fail "could not list the audio devices"
room_index=$(printf '%s\n' "$devices" | awk -F'\t' '$1 == "in" && $2 ~ /^[0-9]+: room_mic$/ { split($2, p, ":"); print p[1]; exit }')
voice_index=$(printf '%s\n' "$devices" | awk -F'\t' '$1 == "out" && $2 ~ /^[0-9]+: voice_out$/ { split($2, p, ":"); print p[1]; exit }')
[ -n "$room_index" ] || fail "room_mic is not among the inputs: $devices"
[ -n "$voice_index" ] || fail "voice_out is not among the outputs: $devices"

start_xvfb
# Past the first launch (no AI notice), the update check on a closed loopback port, and the
# rig's devices as the saved choice, stored under an index that is no longer theirs.
settings="$HOME/.live-translator-config.json"
write_quiet_config --file "$settings" audio_in_name=room_mic audio_in_device:=999 audio_out_device:="$voice_index" hand_set=kept

start_app "$app"
main=$APP_WINDOW
sleep 0.3
dialog=$(open_settings "$main") || fail "F1 did not open the settings dialog"
geometry=$(xwininfo -id "$dialog" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
[ "$geometry" = "720x700" ] || fail "dialog is $geometry, not 720x700"

mkdir -p "$shots"
for tab in language audio outputs account; do
  sleep 0.4 # let the tab paint
  import -window "$dialog" "$shots/settings-$tab.png" || fail "screenshot of $tab failed"
  xdotool key ctrl+Tab
done
# Four Ctrl+Tab presses bring the first tab back.
sleep 0.2
import -window "$dialog" "$HOME/again.png"
cmp -s <(convert "$shots/settings-language.png" rgb:-) <(convert "$HOME/again.png" rgb:-) ||
  echo "note: the first tab looks different after cycling (focus ring)" >&2
cmp -s <(convert "$shots/settings-language.png" rgb:-) <(convert "$shots/settings-audio.png" rgb:-) &&
  fail "Ctrl+Tab did not change the tab"

# The Start button sits at the bottom right of the dialog: 22 px from the right edge, 12 px
# from the bottom. Click just inside it.
click_dialog_start "$dialog"
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^Vannor Live — Settings$' >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Vannor Live — Settings$' >/dev/null 2>&1 && fail "Start did not close the dialog"

python3 - "$settings" "$room_index" "$voice_index" <<'PY' || fail "the stored settings are not as chosen"
import json, os, stat, sys
path, room, voice = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = json.load(open(path))
assert data["audio_in_name"] == "room_mic", data
assert data["audio_in_device"] == room, data
assert data["audio_out_device"] == voice, data
assert "device_index" not in data, data
assert data["hand_set"] == "kept", data
assert stat.S_IMODE(os.stat(path).st_mode) == 0o600, oct(os.stat(path).st_mode)
PY
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended"
echo "dialog binary: passed"
