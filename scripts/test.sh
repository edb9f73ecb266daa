#!/usr/bin/env bash
# Installs what is missing, builds Velto and its tests, and runs every test inside a private
# test environment (Xvfb, D-Bus, an unlocked keyring, a fresh HOME). Also builds the Windows
# backend of the OS layer with mingw-w64 and runs its tests under Wine.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/install-deps.sh"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}" "$ROOT/scripts/build.sh" "$@"
"$ROOT/scripts/test-env.sh" ctest --test-dir "${BUILD_DIR:-$ROOT/build}" --output-on-failure -j2
if [ -x "$ROOT/scripts/test-windows.sh" ]; then
  "$ROOT/scripts/test-windows.sh"
fi
