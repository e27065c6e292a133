#!/usr/bin/env bash
# Runs a command as an unprivileged user: root ignores file permissions, so the cases about an
# unwritable home folder or a 0400 file only mean something for a normal user.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi
exec setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env -- env PATH=/usr/bin:/bin "$@"
