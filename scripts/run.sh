#!/usr/bin/env bash
# Installs what is missing, builds Velto and starts it. Without a display it says so and starts
# the program under a virtual X server (Xvfb) instead.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# Only what the program needs: its packages and its own target, so a first start is quick.
"$ROOT/scripts/install-deps.sh" --run
BUILD_TARGET=velto "$ROOT/scripts/build.sh" -DVELTO_BUILD_TESTS=OFF
BIN="${BUILD_DIR:-$ROOT/build}/velto"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Velto under a virtual X server (Xvfb :99)."
  echo "Take a look with e.g. 'DISPLAY=:99 import -window root shot.png'."
  exec xvfb-run -n 99 -s "-screen 0 1920x1080x24 -dpi 96" dbus-run-session -- "$BIN"
fi
exec "$BIN"
