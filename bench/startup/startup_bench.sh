#!/usr/bin/env bash
# Start-up and footprint: time from exec to the operator window being mapped under Xvfb, and
# resident memory when idle, each the median of five runs.
# usage: bench/startup/startup_bench.sh [path/to/vannor-live]
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
app=${1:-$here/build/default/vannor-live}
source "$here/tests/tools/xvfb-session.sh"
start_xvfb
runs=5
times=()
rss=()
for i in $(seq $runs); do
  home=$(mktemp -d)
  # The AI notice would open a second window; a settings file that has seen it keeps the run comparable.
  echo '{"ai_notice_shown": true}' > "$home/.live-translator-config.json"
  t0=$(date +%s.%N)
  HOME=$home "$app" >/dev/null 2>&1 &
  APP_PID=$!
  while ! xdotool search --onlyvisible --name '^Vannor Live$' >/dev/null 2>&1; do sleep 0.005; done
  t1=$(date +%s.%N)
  times+=("$(echo "$t1 - $t0" | bc -l)")
  sleep 3 # idle: the meter worker and the queue drain are running
  rss+=("$(awk '/VmRSS/{print $2}' /proc/$APP_PID/status)")
  kill -9 $APP_PID; wait $APP_PID 2>/dev/null; APP_PID=
  rm -rf "$home"
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
t=$(median "${times[@]}")
r=$(median "${rss[@]}")
printf 'window mapped after: median %.3f s (runs: %s)\n' "$t" "${times[*]}"
printf 'resident memory idle: median %.1f MB (runs: %s kB)\n' "$(echo "$r / 1024" | bc -l)" "${rss[*]}"
awk -v t="$t" -v r="$r" 'BEGIN { ok = (t < 0.5 && r < 80*1024); print (ok ? "targets met" : "targets missed") " (window < 0.5 s, idle RSS < 80 MB)"; exit !ok }'
