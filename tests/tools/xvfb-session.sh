#!/usr/bin/env bash
# Helpers for tests that drive the real binary under Xvfb. Source it; call start_xvfb first.
# Each test gets its own display (chosen by Xvfb itself) so tests can run side by side. The
# display never resets (-noreset): by default an X server starts over each time its last client
# leaves, and a test that quits the app and starts it again would start it against a server in
# the middle of that.

start_xvfb() {
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1400x700x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$fdfile" ] && break
    sleep 0.05
  done
  DISPLAY=":$(head -n1 "$fdfile")"
  export DISPLAY
  export QT_QPA_PLATFORM=xcb
  rm -f "$fdfile"
  trap stop_xvfb EXIT
}

# start_a11y_bus: a session bus of the test's own on which nothing but the accessibility bus
# can be started (no keychain, no settings daemon: the app finds no Secret Service, as without
# a bus), and Qt told to expose its widgets there. tests/tools/read_status.py reads the status
# dot and the status message over it. Call before starting the app; stop_xvfb ends it.
start_a11y_bus() {
  local dir
  dir=$(mktemp -d "${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/a11y.XXXXXX")
  mkdir "$dir/services"
  cp /usr/share/dbus-1/services/org.a11y.Bus.service "$dir/services/" || fail "at-spi2-core is not installed"
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  { read -r DBUS_SESSION_BUS_ADDRESS; read -r A11Y_BUS_PID; } < <(dbus-daemon --config-file="$dir/bus.conf" --fork \
    --print-address=1 --print-pid=1)
  [ -n "${A11Y_BUS_PID:-}" ] || fail "could not start a session bus"
  export DBUS_SESSION_BUS_ADDRESS
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  READ_STATUS="$(dirname "${BASH_SOURCE[0]}")/read_status.py"
}

# status_reads COLOUR [TIMEOUT_S]: waits until the status dot reads COLOUR over the accessibility
# bus ("green", "amber", "red", "grey"); prints "COLOUR<TAB>STATE<TAB>TEXT" as last read.
status_reads() {
  "$READ_STATUS" --until "$1" --timeout "${2:-20}"
}
# status_now: the status as it reads now, "COLOUR<TAB>STATE<TAB>TEXT".
status_now() {
  "$READ_STATUS"
}

# The app is asked to quit as a log-out asks it (SIGTERM), and killed only if it has not gone
# within 10 s: killed in the middle of a device probe it would leave the machine's JACK lock
# store locked, and every later device listing would wait for ever.
stop_xvfb() {
  if [ -n "${APP_PID:-}" ] && kill -TERM "$APP_PID" 2>/dev/null; then
    for _ in $(seq 200); do
      kill -0 "$APP_PID" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$APP_PID" 2>/dev/null
  fi
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  # The accessibility bus's launcher and registry leave with the session bus.
  [ -n "${A11Y_BUS_PID:-}" ] && kill "$A11Y_BUS_PID" 2>/dev/null
  return 0
}

# wait_for_window NAME [TIMEOUT_S] -> prints the id of the mapped window with that exact name
wait_for_window() {
  local name=$1 timeout=${2:-20} id
  for _ in $(seq $((timeout * 10))); do
    for id in $(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null); do
      echo "$id"
      return 0
    done
    sleep 0.1
  done
  return 1
}

# wait_for_exit PID [TIMEOUT_S] -> the exit code, or 124 on time-out
wait_for_exit() {
  local pid=$1 timeout=${2:-10}
  for _ in $(seq $((timeout * 20))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      return $?
    fi
    sleep 0.05
  done
  return 124
}

# write_quiet_config [--file FILE] [KEY=STRING | KEY:=JSON]...: a settings file past its first
# start (no AI notice on top of the window; the update check aimed at a closed loopback port, not
# the vendor's server) with the test's own keys on top, later ones winning, written as the app
# writes its settings. FILE is $HOME's settings file unless given. KEY=STRING stores a JSON
# string, KEY:=JSON any JSON value.
write_quiet_config() {
  local file="$HOME/.live-translator-config.json"
  if [ "${1:-}" = --file ]; then
    file=$2
    shift 2
  fi
  /usr/bin/python3 - "$file" "$@" <<'PY' || fail "write_quiet_config: no settings written to $file"
import json, sys
settings = {"ai_notice_shown": True, "server_url": "http://127.0.0.1:9/"}
for pair in sys.argv[2:]:
    key, eq, value = pair.partition("=")
    if not eq or not key.rstrip(":"):
        sys.exit(f'"{pair}" is neither KEY=STRING nor KEY:=JSON')
    if key.endswith(":"):
        settings[key[:-1]] = json.loads(value)
    else:
        settings[key] = value
with open(sys.argv[1], "w") as f:
    f.write(json.dumps(settings))
PY
}

# start_app [--log FILE] [--append] [--timeout S] COMMAND [ARG...]: starts the app in the
# background, its output in FILE ($HOME/app.log unless given; --append keeps what is there), and
# waits until its operator window is mapped. Sets APP_PID and APP_WINDOW. Fails the test when the
# window has not shown within S seconds (20 unless given) or the app ended first. Variables set on
# the call (VAR=value start_app …) reach the app.
start_app() {
  local log="$HOME/app.log" append="" timeout=20 id
  while :; do
    case ${1:-} in
    --log) log=$2 && shift 2 ;;
    --append) append=1 && shift ;;
    --timeout) timeout=$2 && shift 2 ;;
    *) break ;;
    esac
  done
  if [ -n "$append" ]; then
    "$@" >>"$log" 2>&1 &
  else
    "$@" >"$log" 2>&1 &
  fi
  APP_PID=$!
  APP_WINDOW=
  for _ in $(seq $((timeout * 10))); do
    for id in $(xdotool search --onlyvisible --name '^Vannor Live$' 2>/dev/null); do
      APP_WINDOW=$id
      return 0
    done
    if ! kill -0 "$APP_PID" 2>/dev/null; then
      wait "$APP_PID"
      fail "the app ended ($?) before its window showed: $(app_output "$log")"
    fi
    sleep 0.1
  done
  fail "no operator window within ${timeout} s: $(app_output "$log")"
}
# app_output LOG: the end of the app's output without the sound servers' chatter, for a failure message
app_output() { grep -v '^ALSA lib\|^Cannot connect to server\|^jack server\|^JackShm' "$1" | tail -15; }

# write_credentials [--file FILE] NAME=VALUE...: the credentials file (FILE, $HOME's unless
# given) holding those secrets as strings, readable by its owner alone.
write_credentials() {
  local file="$HOME/.live-translator-credentials.json"
  if [ "${1:-}" = --file ]; then
    file=$2
    shift 2
  fi
  /usr/bin/python3 - "$file" "$@" <<'PY' || fail "write_credentials: no credentials written to $file"
import json, os, sys
secrets = {}
for pair in sys.argv[2:]:
    name, eq, value = pair.partition("=")
    if not eq or not name:
        sys.exit(f"argument {len(secrets) + 1} is not NAME=VALUE")  # never the secret itself
    secrets[name] = value
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
os.fchmod(fd, 0o600)
with os.fdopen(fd, "w") as f:
    f.write(json.dumps(secrets))
PY
}
# write_api_key KEY: the credentials file of $HOME with the service key KEY alone
write_api_key() { write_credentials gemini_api_key="$1"; }

# open_settings MAIN_WINDOW -> prints the settings dialog's id: a click to focus the operator
# window, then F1, as an operator does
open_settings() {
  xdotool mousemove --window "$1" 600 100 click 1
  xdotool key F1
  wait_for_window "Vannor Live — Settings"
}

# click_dialog_start DIALOG: the dialog's Start button, at its bottom right
click_dialog_start() {
  local dw dh
  read -r dw dh < <(xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}')
  xdotool mousemove --window "$1" $((dw - 22 - 20)) $((dh - 12 - 8)) click 1
}

# wait_until TIMEOUT_S COMMAND...: runs COMMAND every 0.1 s until it succeeds; 1 on time-out
wait_until() {
  local timeout=$1
  shift
  for _ in $(seq $((timeout * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

pixel() { # FILE X Y -> "r,g,b"
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# find_buttons SHOT MIN -> "ROW X1 X2 …": the first pixel row of the control bar's button row
# (the 1200-px operator window at the top left of the shot) holding at least MIN light push
# buttons, and each button's centre from left to right. A disabled button may or may not count.
find_buttons() {
  convert "$1" -crop 1200x120+0+280 -depth 8 txt:- | awk -v min="$2" '
    NR > 1 {
      split($1, p, /[,:]/); x = p[1] + 0; y = p[2] + 280
      rgb = $2; gsub(/[()]/, "", rgb); split(rgb, v, ",")
      light = (v[1] + 0 >= 224 && v[2] + 0 >= 224 && v[3] + 0 >= 224)
      if (y != cur) { finish(); cur = y; n = 0; inrun = 0 }
      if (light && !inrun) { start = x; inrun = 1 }
      if (!light && inrun) { add(start, x - 1); inrun = 0 }
    }
    function add(a, b) { if (b - a >= 40) { n++; c[n] = int((a + b) / 2) } }
    function finish() {
      if (inrun) add(start, 1199)
      if (!done && n >= min) { line = cur; for (i = 1; i <= n; i++) line = line " " c[i]; print line; done = 1 }
    }
    END { finish() }'
}

# start_fake_service BINARY KEY: the fake Live API service on a port of its own choosing, with
# its state in $HOME/service.json and commands taken from a pipe. Sets SERVICE_PID and port;
# `say LINE` sends a command, `field NAME` reads a field of its state, stop_fake_service ends it.
start_fake_service() {
  state="$HOME/service.json"
  local fifo="$HOME/service.fifo"
  mkfifo "$fifo"
  "$1" --port 0 --state "$state" --key "$2" --commands <"$fifo" >"$HOME/service.port" 2>"$HOME/service.log" &
  SERVICE_PID=$!
  exec 4>"$fifo"
  for _ in $(seq 100); do [ -s "$HOME/service.port" ] && break; sleep 0.1; done
  port=$(head -n1 "$HOME/service.port")
  [ -n "$port" ] || fail "the fake service did not start: $(cat "$HOME/service.log")"
}
stop_fake_service() {
  exec 4>&- 2>/dev/null
  [ -n "${SERVICE_PID:-}" ] && kill "$SERVICE_PID" 2>/dev/null
  return 0
}
say() { printf '%s\n' "$1" >&4; }
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$state" "$1" 2>/dev/null; }

# has_setup: the fake service has set up at least one session
has_setup() { [ "$(field setups)" -ge 1 ] 2>/dev/null; }

# shot WINDOW NAME -> the file of a screenshot of that window.
shot() { import -window "$1" "$HOME/$2.png" || fail "screenshot $2 failed"; echo "$HOME/$2.png"; }
# How many pixels of a shot have exactly this colour.
colour_count() { convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -colorspace gray -format '%[fx:round(mean*w*h)]' info:; }
# How many near-white pixels a shot has.
white_count() { convert "$1" -colorspace gray -threshold 90% -format '%[fx:round(mean*w*h)]' info:; }
