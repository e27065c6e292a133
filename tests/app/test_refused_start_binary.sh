#!/usr/bin/env bash
# The real binary under Xvfb on a computer with speakers but no microphone (ALSA knows one
# playback-only device): an API key typed on the Account tab survives the Start that is refused
# for lack of an input device. It is in the credentials file (owner-only) before the refusal
# is answered, the dialog stays open with the key in its box, and the next start of the
# dialog has it.
set -uo pipefail
app=${1:?app binary}
shots=${2:-.}
source "$(dirname "$0")/../tools/xvfb-session.sh"
mkdir -p "$shots"

# No sound server and one playback-only device: no input at all.
unset PULSE_SERVER
cat >"$HOME/alsa.conf" <<'ALSA'
pcm.!default {
  type asym
  playback.pcm { type null }
}
ALSA
export ALSA_CONFIG_PATH="$HOME/alsa.conf"
# Nor a keychain: the keys go to the owner-only credentials file.
unset DBUS_SESSION_BUS_ADDRESS
settings="$HOME/.live-translator-config.json"
credentials="$HOME/.live-translator-credentials.json"
write_quiet_config --file "$settings"
rm -f "$credentials"
key="AIzaTYPED-$RANDOM-KEY"

start_xvfb
start_app "$app"
main=$APP_WINDOW
sleep 0.3
dialog=$(open_settings "$main") || fail "F1 did not open the settings dialog"
read -r dw _ < <(xwininfo -id "$dialog" | awk '/Width:/{print $2}')
sleep 0.4
# Four Ctrl+Tab presses: Language & AI → Audio → ProPresenter / OBS → Stream & meeting → Account.
xdotool key ctrl+Tab ctrl+Tab ctrl+Tab ctrl+Tab
sleep 0.4
empty_shot=$(shot "$dialog" account-empty)
# The API key box: the first entry of the tab, right of its label, 57 px from the dialog's top.
xdotool mousemove --window "$dialog" $((dw / 2 + 70)) 57 click 1
sleep 0.2
xdotool type --delay 20 "$key"
sleep 0.3
# Start, at the bottom right (as in test_dialog_binary), without leaving the box first.
click_dialog_start "$dialog"
refusal=$(wait_for_window "Error" 10) || fail "Start was not refused"
sleep 0.3
cp "$(shot "$refusal" refusal)" "$shots/refused-start.png"

python3 - "$credentials" "$key" <<'PY' || fail "the typed key was not stored before the refusal"
import json, os, stat, sys
path, key = sys.argv[1], sys.argv[2]
data = json.load(open(path))
assert data.get("gemini_api_key") == key, data
assert stat.S_IMODE(os.stat(path).st_mode) == 0o600, oct(os.stat(path).st_mode)
PY
grep -q "$key" "$HOME/.live-translator-config.json" && fail "the key went into the settings file"

# The refusal answered, the dialog is still there, its box still holding the key.
xdotool windowfocus --sync "$refusal" 2>/dev/null || true
xdotool key Return
for _ in $(seq 50); do xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1 || break; sleep 0.1; done
xdotool search --onlyvisible --name '^Vannor Live — Settings$' >/dev/null 2>&1 || fail "the refusal closed the dialog"
sleep 0.3
kept_shot=$(shot "$dialog" account-kept)
# The box's row: masked dots where "Not set" was.
changed=$(compare -metric AE -crop "$((dw - 200))x22+180+46" "$empty_shot" "$kept_shot" null: 2>&1 | awk '{print int($1)}')
[ "$changed" -gt 20 ] || fail "the API key box is empty again after the refusal ($changed pixels differ)"
cp "$kept_shot" "$shots/refused-start-dialog.png"

# Closed and opened again: nothing was left unsaved, and the box shows the stored key.
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 50); do xdotool search --onlyvisible --name '^Vannor Live — Settings$' >/dev/null 2>&1 || break; sleep 0.1; done
xdotool search --onlyvisible --name '^Vannor Live — Settings$' >/dev/null 2>&1 && fail "Escape asked about changes that were stored"
dialog=$(open_settings "$main") || fail "F1 did not open the dialog again"
sleep 0.4
xdotool key ctrl+Tab ctrl+Tab ctrl+Tab ctrl+Tab
sleep 0.4
again=$(compare -metric AE -crop "$((dw - 200))x22+180+46" "$kept_shot" "$(shot "$dialog" account-again)" null: 2>&1 | awk '{print int($1)}')
[ "$again" -le 5 ] || fail "the reopened dialog does not show the stored key ($again pixels differ)"
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended"
echo "refused start: passed"
