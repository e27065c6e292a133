#!/usr/bin/env bash
# Test audio rig: a private PulseAudio server with two null sinks, reached by PortAudio
# through ALSA devices named in the test's own HOME.
#   room     16 kHz mono sink; its monitor is the microphone "room_mic" (feed it with paplay)
#   voice    24 kHz mono sink; the output "voice_out" plays into it (record voice.monitor with parec)
# usage: audio-rig.sh start DIR | stop DIR | env DIR | tidy
set -euo pipefail
cmd=${1:?start|stop|env|tidy}

# ALSA's jack plugin and PortAudio's JACK host, run by every device listing, open a lock store
# in /dev/shm. A process killed inside that open (a timed-out test, say) leaves it locked, and
# every later listing on the machine then waits for ever. With no JACK server running and no
# process holding the store open, it holds nothing worth keeping; the next listing makes a new one.
clear_stale_jack_store() {
  local store
  store="/dev/shm/jack_db-$(id -u)"
  [ -d "$store" ] || return 0
  pgrep -x jackd >/dev/null 2>&1 && return 0
  grep -qsF "$store/" /proc/[0-9]*/maps && return 0
  rm -rf "$store"
}
if [ "$cmd" = tidy ]; then
  clear_stale_jack_store
  exit 0
fi

dir=${2:?rig folder}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
sock="$dir/pulse.sock"

rig_env() {
  echo "PULSE_SERVER=unix:$sock"
}

stop_rig() {
  if [ -f "$dir/pulse.pid" ]; then
    pid=$(cat "$dir/pulse.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/pulse.pid"
  fi
  rm -f "$sock"
}

case "$cmd" in
  start)
    stop_rig
    clear_stale_jack_store
    mkdir -p "$dir/home" "$dir/run"
    chmod 700 "$dir/run"
    cat > "$dir/rig.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$sock
load-module module-null-sink sink_name=room rate=16000 channels=1 format=s16le
load-module module-null-sink sink_name=voice rate=24000 channels=1 format=s16le
set-default-sink room
PA
    cat > "$dir/asoundrc" <<ASOUND
pcm.room_mic { type pulse; device "room.monitor" }
ctl.room_mic { type pulse }
pcm.voice_out { type pulse; device "voice" }
ctl.voice_out { type pulse }
ASOUND
    # Started in its own HOME and runtime folder so it never meets a desktop's own server.
    # Without shared memory: under load, PulseAudio 16's memfd block import can trip an assertion
    # and abort the server (pulseaudio issue 824); copying over the socket costs nothing here.
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" setsid pulseaudio -n -F "$dir/rig.pa" \
      --exit-idle-time=-1 --daemonize=no --system=no --use-pid-file=no --disable-shm=yes \
      --disallow-exit=yes --log-target=file:"$dir/pulse.log" </dev/null >/dev/null 2>&1 &
    echo $! > "$dir/pulse.pid"
    for _ in $(seq 100); do
      if PULSE_SERVER="unix:$sock" pactl info >/dev/null 2>&1; then
        exit 0
      fi
      sleep 0.1
    done
    echo "audio rig: PulseAudio did not come up; see $dir/pulse.log" >&2
    cat "$dir/pulse.log" >&2 || true
    exit 1
    ;;
  stop) stop_rig ;;
  env) rig_env ;;
  *) echo "usage: $0 start|stop|env DIR | tidy" >&2; exit 2 ;;
esac
