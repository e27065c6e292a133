#!/usr/bin/env bash
# Runs a command as an unprivileged user: root ignores file permissions, so the cases about an
# unwritable home folder or a 0400 file only mean something for a normal user.
# The clone may sit where that user cannot enter (root's own home is mode 0700), so every file
# named on the command line (the test runner with the rig script it calls, the test binary) is
# staged first in a folder of its own under /tmp that the user may read and run but not change,
# and the command runs from there. The folder goes when the command ends.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi
user=nobody
group=nogroup

stage=$(mktemp -d /tmp/vannor-unprivileged.XXXXXX)
trap 'rm -rf "$stage"' EXIT
chmod 755 "$stage"
# A link where /tmp is on the same file system (the test binaries are large), else a copy.
put() { # FILE DEST
  ln "$1" "$2" 2>/dev/null || cp -p "$1" "$2"
}
args=()
n=0
for arg in "$@"; do
  if [ -f "$arg" ]; then
    n=$((n + 1))
    mkdir -m 755 "$stage/$n"
    dest="$stage/$n/$(basename "$arg")"
    put "$arg" "$dest"
    # scripts/run-test.sh calls scripts/audio-rig.sh beside it.
    if [ "$(basename "$arg")" = run-test.sh ]; then
      put "$(dirname "$arg")/audio-rig.sh" "$stage/$n/audio-rig.sh"
    fi
    args+=("$dest")
  else
    args+=("$arg")
  fi
done
# Anything the user cannot reach still is a broken test set-up, not a test failure to chase.
for f in "${args[@]}"; do
  if [ -e "$f" ] && ! setpriv --reuid="$user" --regid="$group" --clear-groups -- test -r "$f"; then
    echo "as_unprivileged_user: $user cannot read $f" >&2
    exit 1
  fi
done
# The sanitizers' options pass through (the environment is reset otherwise), with a
# suppressions file staged beside the rest.
keep=()
for var in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  value=${!var:-}
  [ -n "$value" ] || continue
  if [[ $value =~ suppressions=([^:]+) ]] && [ -f "${BASH_REMATCH[1]}" ]; then
    n=$((n + 1))
    mkdir -m 755 "$stage/$n"
    cp "${BASH_REMATCH[1]}" "$stage/$n/" && chmod 644 "$stage/$n/$(basename "${BASH_REMATCH[1]}")"
    value=${value/${BASH_REMATCH[1]}/$stage/$n/$(basename "${BASH_REMATCH[1]}")}
  fi
  keep+=("$var=$value")
done
cd /
set +e
setpriv --reuid="$user" --regid="$group" --clear-groups --reset-env -- env PATH=/usr/bin:/bin "${keep[@]}" "${args[@]}"
status=$?
set -e
exit "$status"
