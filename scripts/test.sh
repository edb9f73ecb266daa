#!/usr/bin/env bash
# Installs what is missing, builds Velto and its tests, and runs every test inside a private
# test environment (Xvfb, D-Bus, an unlocked keyring, a fresh HOME). Also builds the Windows
# backend of the OS layer with mingw-w64 and runs its tests under Wine, and builds the whole
# program for Windows with its installer and tests it installed under Wine.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/install-deps.sh"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}" "$ROOT/scripts/build.sh" -DVELTO_BUILD_TESTS=ON "$@"
"$ROOT/scripts/test-env.sh" ctest --test-dir "${BUILD_DIR:-$ROOT/build}" --output-on-failure -j2
if [ -x "$ROOT/scripts/test-windows.sh" ]; then
  "$ROOT/scripts/test-windows.sh"
fi
# The whole program for Windows: velto.exe and its installer, installed and used under Wine.
"$ROOT/scripts/test-windows-app.sh"
# The same suite once more, built with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ (VELTO_SANITIZE_RUN=0 skips it). Any report, leaks included, fails the test.
if [ "${VELTO_SANITIZE_RUN:-1}" != "0" ]; then
  ASAN_BUILD_DIR="${ASAN_BUILD_DIR:-$ROOT/build-asan}"
  BUILD_DIR="$ASAN_BUILD_DIR" BUILD_TYPE=Debug "$ROOT/scripts/build.sh" -DVELTO_SANITIZE=ON "$@"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$ROOT/scripts/test-env.sh" ctest --test-dir "$ASAN_BUILD_DIR" --output-on-failure -j2
fi
