#!/usr/bin/env bash
# Latency from a remote's HTTP action to the operator window's state (read over the
# accessibility bus), against the operator's own key for the same change, in one run of the
# real binary under Xvfb: five sessions of 20 rounds each (remote and key alternating), the
# median of the five p50s and p99s.
# usage: bench/control/run_remote_latency.sh [build dir] [sessions] [rounds]
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/default}" && pwd)
sessions=${2:-5}
rounds=${3:-20}
app=$build/vannor-live
source "$here/tests/tools/xvfb-session.sh"
[ -x "$app" ] || fail "missing $app: build the default preset first"
export HOME=$(mktemp -d)
cleanup() { stop_xvfb; rm -rf "$HOME"; }
trap cleanup EXIT
start_xvfb
trap cleanup EXIT
start_a11y_bus
cport=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
write_quiet_config control_enabled:=true control_port:="$cport"
start_app "$app"
main=$APP_WINDOW
wait_until 15 curl -sf "http://127.0.0.1:$cport/api/state" -o /dev/null || fail "no control server"
sleep 1
for s in $(seq "$sessions"); do
  /usr/bin/python3 "$here/bench/control/remote_latency.py" "$cport" "$main" "$rounds" || fail "session $s"
done | tee "$HOME/rounds.txt"
/usr/bin/python3 - "$HOME/rounds.txt" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    kind, *values = line.split()
    rows.setdefault(kind, []).append([float(v) for v in values[:2]])
for kind in ("remote", "key", "ratio"):
    p50 = statistics.median(r[0] for r in rows[kind])
    p99 = statistics.median(r[1] for r in rows[kind])
    print("median of %d: %-6s p50 %.2f  p99 %.2f%s" % (len(rows[kind]), kind, p50, p99, "" if kind == "ratio" else " ms"))
PY
