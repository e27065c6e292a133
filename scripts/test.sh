#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite with no display.
# usage: scripts/test.sh [default|asan] [extra ctest arguments]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
shift || true
"$here/scripts/install-deps.sh" test
cd "$here"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset" "$@"
