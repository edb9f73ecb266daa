#!/usr/bin/env bash
# The whole Windows program: builds velto.exe (scripts/build-windows.sh), lays it out with its DLLs
# and builds the installer (scripts/deploy-windows.sh), then installs and uses it under Wine inside
# the private test environment (tests/windows-e2e). Prints how long each step took.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${WINDOWS_APP_BUILD_DIR:-$ROOT/build-windows-app}"
export WINDOWS_APP_BUILD_DIR="$BUILD_DIR"

step() { echo "[test-windows-app] $1: $(( $(date +%s) - started )) s"; started=$(date +%s); }
started=$(date +%s)
"$ROOT/scripts/build-windows.sh"
step "velto.exe built"
"$ROOT/scripts/deploy-windows.sh" "$BUILD_DIR" "$BUILD_DIR/qt6-mingw/prefix" "$BUILD_DIR/dist"
# Reads the Credential Manager as another Windows program would.
x86_64-w64-mingw32-g++-posix -municode -O1 -static -Wall -Wextra -Werror \
  -o "$BUILD_DIR/credential_probe.exe" "$ROOT/tests/windows-e2e/credential_probe.cpp" -ladvapi32
step "deployed, installer built"

run_tests() {
  set -uo pipefail
  export WINEPREFIX="$BUILD_DIR/wineprefix-e2e"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  rm -rf "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
  /usr/lib/wine/wineserver -p
  /usr/bin/python3 -B -W ignore "$ROOT/tests/windows-e2e/test_windows_e2e.py"
  local status=$?
  /usr/lib/wine/wineserver -k || true
  return $status
}
export BUILD_DIR ROOT
export VELTO_SETUP="$(ls "$BUILD_DIR"/dist/Velto-*-setup.exe)"
export VELTO_PROBE="$BUILD_DIR/credential_probe.exe"
export VELTO_SCREENSHOTS="$BUILD_DIR/screenshots"
export -f run_tests
TEST_ENV_TIMEOUT="${TEST_ENV_TIMEOUT:-900}" "$ROOT/scripts/test-env.sh" bash -c run_tests
step "installed and tested under Wine"
