#!/usr/bin/env bash
# Starts the phone; headless when there is no display.
set -euo pipefail
prog=$1; shift
args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  args=(-headless "${args[@]}")
fi
exec "$prog" "${args[@]}"
