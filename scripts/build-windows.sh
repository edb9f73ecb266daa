#!/usr/bin/env bash
# Cross-compiles velto.exe for 64-bit Windows with mingw-w64 into build-windows-app/ (or
# $WINDOWS_APP_BUILD_DIR) against the prebuilt Qt in third_party/qt6-mingw (unpacked into the build
# folder once, and again when the archive changes). Release, no tests: the whole program is tested
# under Wine by tests/windows-e2e. Extra arguments go to cmake.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${WINDOWS_APP_BUILD_DIR:-$ROOT/build-windows-app}"
ARCHIVE="$ROOT/third_party/qt6-mingw/prefix.tar.xz"
QT_DIR="$BUILD_DIR/qt6-mingw"

mkdir -p "$BUILD_DIR"
if [ ! -f "$QT_DIR/unpacked" ] || [ "$ARCHIVE" -nt "$QT_DIR/unpacked" ]; then
  rm -rf "$QT_DIR"
  mkdir -p "$QT_DIR"
  tar -xJf "$ARCHIVE" -C "$QT_DIR"
  touch "$QT_DIR/unpacked"
fi

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64-qt.cmake" \
  -DCMAKE_PREFIX_PATH="$QT_DIR/prefix" -DQT_HOST_PATH=/usr \
  -DCMAKE_BUILD_TYPE=Release -DVELTO_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build "$BUILD_DIR" --target velto
