#!/usr/bin/env bash
# The caption server of the whole app, as an operator runs it (the real binary under Xvfb with
# the caption server on), against nginx (worker_processes auto) serving the same bytes as a
# static file, on loopback:
#   1. a connection per request (wrk, 50 connections, "Connection: close"), as a plain poller;
#   2. kept connections (wrk, 50 connections, HTTP/1.1 keep-alive), as the overlay page polls;
#   3. 10,000 idle sockets held open (reopened when closed) while 500 normal polls are timed:
#      each side's p99, and the app's thread count with none and with them.
# Phases 1 and 2 run A B A B, five times each; every figure is the median of five.
# Targets: >= 1.0x nginx per request, >= 0.8x kept, p99 <= 2 ms with 10,000 idle sockets and
# no more threads than with none.
# usage: bench/outputs/caption_server_vs_nginx.sh [build-dir]   (default: build/default)
#   BENCH_DURATION=5s  length of each wrk run       BENCH_ROUNDS=5   rounds per phase
#   BENCH_APP=path     another vannor-live binary   BENCH_TARGET=standalone  bench_caption_server
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/default}
app_bin=${BENCH_APP:-$build/vannor-live}
standalone_bin=$build/bench/outputs/bench_caption_server
target=${BENCH_TARGET:-app}
duration=${BENCH_DURATION:-5s}
rounds=${BENCH_ROUNDS:-5}
idle_count=${BENCH_IDLE:-10000}
connections=50
threads=${BENCH_THREADS:-4}

for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ "$target" = app ] && ! command -v Xvfb >/dev/null && { echo "missing: Xvfb" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vannor-bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
# The idle phase needs more descriptors than a shell starts with.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_http() {
  for _ in $(seq 1 600); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "not answering: $1" >&2
  return 1
}

app_port=$(free_port)
if [ "$target" = app ]; then
  [ -x "$app_bin" ] || { echo "build first: $app_bin" >&2; exit 1; }
  # The app in a home of its own: past its first launch, the update check on a closed port,
  # the caption server on.
  export HOME=$tmp/home
  mkdir -p "$HOME"
  source "$root/tests/tools/xvfb-session.sh"
  write_quiet_config obs_enabled:=true obs_port="$app_port"
  Xvfb -displayfd 3 -screen 0 1400x700x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$tmp/display")" QT_QPA_PLATFORM=xcb
  "$app_bin" >"$tmp/app.log" 2>&1 &
  app_pid=$!
  caption_text="(the idle app's empty caption)"
else
  [ -x "$standalone_bin" ] || { echo "build first: $standalone_bin" >&2; exit 1; }
  "$standalone_bin" "$app_port" "Welcome to the evening service — the translation follows live." >"$tmp/app.log" 2>&1 &
  app_pid=$!
  caption_text="(a fixed caption)"
fi
pids+=($app_pid)
wait_http "http://127.0.0.1:$app_port/caption"
curl -fsS -o "$tmp/caption.json" "http://127.0.0.1:$app_port/caption"
size=$(stat -c %s "$tmp/caption.json")

nginx_port=$(free_port)
mkdir -p "$tmp/www" "$tmp/nginx"
cp "$tmp/caption.json" "$tmp/www/caption"
# Started as root, nginx's workers run as an unprivileged user that must read the file.
chmod a+rx "$tmp" "$tmp/www" && chmod a+r "$tmp/www/caption"
cat >"$tmp/nginx.conf" <<CONF
daemon off;
worker_processes auto;
worker_rlimit_nofile 65536;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log crit;
events { worker_connections 16384; }
http {
  access_log off;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    root $tmp/www;
    location = /caption { default_type application/json; add_header Cache-Control no-store; }
  }
}
CONF
nginx -c "$tmp/nginx.conf" -p "$tmp/nginx" &
pids+=($!)
wait_http "http://127.0.0.1:$nginx_port/caption"
nginx_size=$(curl -fsS "http://127.0.0.1:$nginx_port/caption" | wc -c)
[ "$nginx_size" = "$size" ] || { echo "sizes differ: $size vs $nginx_size" >&2; exit 1; }

threads_of() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }
run_wrk() { # URL OUT [extra wrk args]
  local url=$1 out=$2
  shift 2
  wrk -t"$threads" -c"$connections" -d"$duration" --latency "$@" "$url" >"$out" 2>&1
}
rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
errors() { awk '/Socket errors|Non-2xx/ {print}' "$1" | tr '\n' ' '; }
median() { python3 -c 'import sys, statistics; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

echo "body: $size bytes $caption_text; wrk: $connections connections, $threads threads, $duration a run;" \
  "nginx: worker_processes auto ($(nproc) cores); $rounds rounds, A B A B"
declare -A results
for phase in close keep; do
  app_runs=() nginx_runs=()
  for round in $(seq "$rounds"); do
    extra=()
    [ "$phase" = close ] && extra=(-H "Connection: close")
    run_wrk "http://127.0.0.1:$app_port/caption?_=1" "$tmp/app.$phase.$round" "${extra[@]}"
    run_wrk "http://127.0.0.1:$nginx_port/caption" "$tmp/nginx.$phase.$round" "${extra[@]}"
    app_runs+=("$(rps "$tmp/app.$phase.$round")")
    nginx_runs+=("$(rps "$tmp/nginx.$phase.$round")")
    e=$(errors "$tmp/app.$phase.$round")
    [ -n "$e" ] && echo "  app, $phase, round $round: $e"
  done
  results[$phase.app]=$(median "${app_runs[@]}")
  results[$phase.nginx]=$(median "${nginx_runs[@]}")
  echo "$phase: app ${app_runs[*]} | nginx ${nginx_runs[*]}"
done

# Counted now, after the app has served (so what it starts on first use is counted too).
threads_none=$(threads_of "$app_pid")
idle_app=() idle_nginx=() idle_threads=()
for round in $(seq "$rounds"); do
  a=$(python3 "$here/idle_sockets.py" "$app_port" "$idle_count" 500 --pid "$app_pid")
  n=$(python3 "$here/idle_sockets.py" "$nginx_port" "$idle_count" 500)
  idle_app+=("$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["p99_ms"])' "$a")")
  idle_nginx+=("$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["p99_ms"])' "$n")")
  idle_threads+=("$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["threads"])' "$a")")
  echo "idle, round $round: app $a | nginx $n"
done
kill -0 "$app_pid" 2>/dev/null || { echo "the app ended during the bench" >&2; exit 1; }

python3 - "${results[close.app]}" "${results[close.nginx]}" "${results[keep.app]}" "${results[keep.nginx]}" \
  "$(median "${idle_app[@]}")" "$(median "${idle_nginx[@]}")" "$threads_none" "$(median "${idle_threads[@]}")" \
  "$idle_count" <<'PY'
import sys
ca, cn, ka, kn, pa, pn, t0, t1, idle = sys.argv[1:]
ca, cn, ka, kn, pa, pn, t0, t1 = map(float, (ca, cn, ka, kn, pa, pn, t0, t1))
def line(name, a, b, target):
    r = a / b if b else 0.0
    print(f"{name:<28} {a:>12.0f} {b:>12.0f} {r:>7.2f}x  (target >= {target}x: {'met' if r >= target else 'MISSED'})")
print(f"\n{'median of five':<28} {'app req/s':>12} {'nginx req/s':>12} {'ratio':>8}")
line("a connection per request", ca, cn, 1.0)
line("kept connections", ka, kn, 0.8)
print(f"{'poll p99, ' + idle + ' idle sockets':<28} {pa:>10.2f}ms {pn:>10.2f}ms           (target <= 2 ms: {'met' if pa <= 2 else 'MISSED'})")
print(f"{'app threads':<28} none: {t0:.0f}, with the idle sockets: {t1:.0f}   ({'met' if t1 <= t0 else 'MISSED'}: no more than with none)")
PY
