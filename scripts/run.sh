#!/usr/bin/env bash
# Installs what is missing, builds the application alone (tests and benchmarks are left for
# scripts/test.sh) and starts Vannor Live.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" build
cd "$here"
cmake --preset default >/dev/null
# A bounded job count: the compiler needs about 1 GB per job for the Qt-heavy files, and a
# small machine that runs out of memory builds slower than one that waits.
jobs=$(nproc)
mem_jobs=$(($(awk '/MemAvailable/ {print int($2 / 1048576)}' /proc/meminfo 2>/dev/null || echo 2)))
[ "$mem_jobs" -lt 1 ] && mem_jobs=1
[ "$jobs" -gt "$mem_jobs" ] && jobs=$mem_jobs
[ "$jobs" -gt 8 ] && jobs=8
cmake --build --preset default --target vannor-live -j "$jobs"
exec "$here/build/default/vannor-live"
