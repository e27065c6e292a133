#!/usr/bin/env bash
# 1,000 audience pages and 20 overlay pages against one caption server, against the 20 overlay
# pages alone as the reference, interleaved A B A B, five rounds; medians of the overlay poll p99,
# the audience poll p99 and the server's CPU (share of one core).
# usage: run_audience_bench.sh [build-dir]   (AUDIENCE=1000 OVERLAY=20 SECONDS=10 ROUNDS=5)
set -euo pipefail
build=${1:-build/default}
bin=$build/bench/outputs/bench_audience_load
audience=${AUDIENCE:-1000}
overlay=${OVERLAY:-20}
seconds=${SECONDS_EACH:-10}
rounds=${ROUNDS:-5}
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
ulimit -n "$(ulimit -Hn)"
"$bin" serve "$port" > /tmp/audience_bench_serve.$$ 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q serving /tmp/audience_bench_serve.$$ 2>/dev/null && break; sleep 0.1; done
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14+$15}' /proc/$server/stat; }
run() { # audience-pages -> "overlay_p99 audience_p99 cpu_share"
  local before after out
  before=$(cpu)
  out=$("$bin" load "$port" "$1" "$overlay" "$seconds")
  after=$(cpu)
  echo "$out" >&2
  echo "$out" | awk -v cpu=$(( after - before )) -v t="$ticks" -v s=$((seconds + 2)) \
    '{printf "%s %s %.3f\n", $8, $4, cpu / t / s}'
}
declare -a a_ov b_ov b_au a_cpu b_cpu
for r in $(seq "$rounds"); do
  read -r ov _ c < <(run 0); a_ov+=("$ov"); a_cpu+=("$c")
  read -r ov au c < <(run "$audience"); b_ov+=("$ov"); b_au+=("$au"); b_cpu+=("$c")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
m_a=$(median "${a_ov[@]}"); m_b=$(median "${b_ov[@]}")
echo "overlay poll p99, ${overlay} overlay pages alone:            $m_a ms (rounds: ${a_ov[*]})"
echo "overlay poll p99, with ${audience} audience pages:            $m_b ms (rounds: ${b_ov[*]})"
echo "ratio (with / alone):                                  $(awk -v a="$m_a" -v b="$m_b" 'BEGIN{printf "%.2f", (a>0?b/a:0)}')"
echo "audience poll p99, ${audience} pages:                        $(median "${b_au[@]}") ms (rounds: ${b_au[*]})"
echo "server CPU (cores): alone $(median "${a_cpu[@]}"), with audience $(median "${b_cpu[@]}")"
