#!/usr/bin/env bash
# The caption endpoint against nginx serving a static file of the same size, both closing each
# connection after one response: wrk, 50 connections, 20 s each, on loopback.
# Targets: at least half of nginx's requests per second, and p99 below 10 ms.
# usage: bench/outputs/caption_server_vs_nginx.sh [build-dir]   (default: build/default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/default}
server_bin=$build/bench/outputs/bench_caption_server
duration=${BENCH_DURATION:-20s}
connections=50
threads=${BENCH_THREADS:-4}

for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$server_bin" ] || { echo "build first: $server_bin" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vannor-bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_http() {
  for _ in $(seq 1 100); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "not answering: $1" >&2
  return 1
}

# The app's caption server.
app_port=$(free_port)
"$server_bin" "$app_port" "Welcome to the evening service — the translation follows live." >"$tmp/app.log" 2>&1 &
pids+=($!)
wait_http "http://127.0.0.1:$app_port/caption"
curl -fsS -o "$tmp/caption.json" "http://127.0.0.1:$app_port/caption"
size=$(stat -c %s "$tmp/caption.json")

# nginx with its own configuration, the same bytes as a static file.
nginx_port=$(free_port)
mkdir -p "$tmp/www" "$tmp/nginx"
cp "$tmp/caption.json" "$tmp/www/caption"
# Started as root, nginx's workers run as an unprivileged user that must read the file.
chmod a+rx "$tmp" "$tmp/www" && chmod a+r "$tmp/www/caption"
cat >"$tmp/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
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

run_wrk() {
  wrk -t"$threads" -c"$connections" -d"$duration" --latency -H "Connection: close" "$1" >"$2" 2>&1
}
rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
p99() {
  # wrk prints e.g. "99%    1.23ms" (or us / s); convert to ms.
  awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
        if (u == "us") v /= 1000; else if (u == "s") v *= 1000; printf "%.2f", v }' "$1"
}
errors() { awk '/Socket errors|Non-2xx/ {print}' "$1" | tr '\n' ' '; }

echo "body: $size bytes, $connections connections, $duration each, wrk threads: $threads, nginx workers: auto ($(nproc) cores)"
run_wrk "http://127.0.0.1:$app_port/caption?_=1" "$tmp/app.wrk"
run_wrk "http://127.0.0.1:$nginx_port/caption" "$tmp/nginx.wrk"

app_rps=$(rps "$tmp/app.wrk"); nginx_rps=$(rps "$tmp/nginx.wrk")
app_p99=$(p99 "$tmp/app.wrk"); nginx_p99=$(p99 "$tmp/nginx.wrk")
printf '\n%-22s %14s %10s\n' "" "requests/s" "p99 (ms)"
printf '%-22s %14s %10s\n' "caption server" "$app_rps" "$app_p99"
printf '%-22s %14s %10s\n' "nginx (static file)" "$nginx_rps" "$nginx_p99"
[ -n "$(errors "$tmp/app.wrk")" ] && echo "caption server: $(errors "$tmp/app.wrk")"
[ -n "$(errors "$tmp/nginx.wrk")" ] && echo "nginx: $(errors "$tmp/nginx.wrk")"
python3 - "$app_rps" "$nginx_rps" "$app_p99" <<'PY'
import sys
app, ref, p99 = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
ratio = app / ref if ref else 0.0
print(f"\nratio: {ratio:.2f} of nginx's rate (target >= 0.50): {'met' if ratio >= 0.5 else 'MISSED'}")
print(f"p99: {p99:.2f} ms (target < 10 ms): {'met' if p99 < 10 else 'MISSED'}")
PY
