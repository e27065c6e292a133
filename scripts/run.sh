#!/usr/bin/env bash
# Installs what is missing, builds and starts Vannor Live.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" build
cd "$here"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec "$here/build/default/vannor-live"
