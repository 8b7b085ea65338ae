#!/usr/bin/env bash
# Starts the phone; headless when there is no display.
# VANTRO_LOG=1 switches the diagnostic log on for this run only: a private system store in a
# temporary folder names the error-sink library built next to the program.
set -euo pipefail
prog=$1; shift
args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  args=(-headless "${args[@]}")
fi
if [ "${VANTRO_LOG:-0}" = "1" ] && [ -z "${VANTRO_HKLM_FILE:-}" ]; then
  here=$(cd "$(dirname "$0")" && pwd)
  lib=$(cd "$(dirname "$prog")" && pwd)/Lb/LbErrorSinkLog/libLbErrorSinkLog.so
  # Beside the program, not under the world-writable /tmp: the phone loads a library only
  # when the store naming it lies in folders no other user may write.
  tmp=$(mktemp -d "$(cd "$(dirname "$prog")" && pwd)/.vantro-log-XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  export VANTRO_HKLM_FILE="$tmp/registry"
  "$here/enable-logging.sh" "$lib" >/dev/null
  # The script stays to remove the store afterwards, so a stop meant for it goes on to the phone.
  "$prog" "${args[@]}" &
  child=$!
  stopped=0
  trap 'stopped=1; kill -TERM "$child" 2>/dev/null || true' TERM INT HUP
  rc=0
  wait "$child" || rc=$?
  # A signal ends the wait early: wait again for the phone's own exit status.
  while [ "$stopped" = 1 ] && [ "$rc" -gt 128 ]; do
    stopped=0
    rc=0
    wait "$child" || rc=$?
  done
  exit "$rc"
fi
exec "$prog" "${args[@]}"
