#!/usr/bin/env bash
# Builds the Windows backend of the OS layer with mingw-w64 (build-windows/, or $WINDOWS_BUILD_DIR)
# and runs its GoogleTest tests under Wine inside the private test environment (Xvfb: synthetic
# input and top-level windows need a display). A crash fails the run: winedbg is disabled, so a
# crashing test exits non-zero instead of opening a debugger or a dialog.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${WINDOWS_BUILD_DIR:-$ROOT/build-windows}"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DVELTO_PLATFORM_ONLY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR"

# Runs inside the test environment: a fresh Wine prefix in the build folder, one wineserver for
# the whole run (otherwise every test waits for it to start and stop).
run_tests() {
  set -uo pipefail
  export WINEPREFIX="$BUILD_DIR/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  rm -rf "$WINEPREFIX"
  echo "[test-windows] creating the Wine prefix"
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
  /usr/lib/wine/wineserver -p
  # The first program start also starts Wine's own services; do it before the tests count time.
  /usr/lib/wine/wine64 "$BUILD_DIR/tests/platform/platform_tests.exe" --gtest_list_tests >/dev/null
  ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 120 -j2
  local status=$?
  /usr/lib/wine/wineserver -k || true
  return $status
}
export BUILD_DIR
export -f run_tests
TEST_ENV_TIMEOUT="${TEST_ENV_TIMEOUT:-900}" "$ROOT/scripts/test-env.sh" bash -c run_tests
