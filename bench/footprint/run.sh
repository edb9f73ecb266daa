#!/usr/bin/env bash
# Footprint benchmark: builds Velto (Release) and the floor program (a bare Qt tray program) with the
# same compiler and flags, then measures both inside the test environment and prints one table.
#   bench/footprint/run.sh                 full run (about 5 minutes)
#   bench/footprint/run.sh --quick         short durations, for a try-out
#   bench/footprint/run.sh --idle-cpu 20   any option of footprint.py (see --help)
# BENCH_BUILD_DIR chooses the build directory (default build-bench).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${BENCH_BUILD_DIR:-$ROOT/build-bench}"

ARGS=()
for arg in "$@"; do
  if [ "$arg" = "--quick" ]; then
    ARGS+=(--starts 3 --idle-rss 10 --idle-cpu 10 --copies 5 --chunks 10000 --requests 200
           --sample-at 50)
  else
    ARGS+=("$arg")
  fi
done

# Warnings stay on; -Werror is off because GCC 12 at -O3 reports false -Wrestrict warnings from
# inside libstdc++ that the default (debug-info) build does not see. They do not change the code.
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTO_BUILD_TESTS=OFF \
  -DVELTO_WERROR=OFF >/dev/null
cmake --build "$BUILD_DIR" --target velto
COMPILER="$(sed -n 's/^CMAKE_CXX_COMPILER:FILEPATH=//p' "$BUILD_DIR/CMakeCache.txt")"
cmake -S "$ROOT/bench/footprint/floor" -B "$BUILD_DIR/floor" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$COMPILER" >/dev/null
cmake --build "$BUILD_DIR/floor"

exec "$ROOT/scripts/test-env.sh" /usr/bin/python3 "$ROOT/bench/footprint/footprint.py" \
  --velto "$BUILD_DIR/velto" --floor "$BUILD_DIR/floor/tray_floor" "${ARGS[@]}"
