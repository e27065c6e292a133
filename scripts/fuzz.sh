#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, clang) and runs each for N seconds (default 60)
# from its seed corpus in fuzz/corpus/<target>/ (the caption server's from tests/outputs/corpus).
# New inputs go to build/fuzz/corpus/<target>/, crashes to build/fuzz/crashes/<target>/.
# Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_caption_request fuzz_server_message fuzz_config_file fuzz_blocklist
           fuzz_propresenter_messages fuzz_update_manifest fuzz_control_request fuzz_control_osc)
fi
status=0
for t in "${targets[@]}"; do
  seeds=fuzz/corpus/$t
  [ "$t" = fuzz_caption_request ] && seeds=tests/outputs/corpus
  work=build/fuzz/corpus/$t
  crashes=build/fuzz/crashes/$t
  mkdir -p "$work" "$crashes"
  echo "== $t (${seconds}s)"
  if ! QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "build/fuzz/fuzz/$t" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$work" "$seeds" 2>&1 | tail -n 12; then
    echo "!! $t failed; inputs in $crashes"
    status=1
  fi
done
exit $status
