#!/usr/bin/env bash
# Takes the README's pictures of the popup as a user sees it: idle after a copy, an answer
# streaming in, a long answer, the changes of a grammar fix and an error. The program runs from a
# temporary copy in a fresh test environment (Xvfb) with a compositor for the translucent corners
# and a local server answering like Ollama; scripts/screenshots.py drives it.
# Usage: scripts/screenshot.sh [BUILD_DIR] [OUTPUT_DIR]
#   BUILD_DIR defaults to ./build, OUTPUT_DIR to docs/screenshots.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
OUT="$(realpath -m "${2:-$ROOT/docs/screenshots}")"

[ -x "$BUILD/velto" ] || { echo "[screenshot] no program at $BUILD/velto; build it first" >&2; exit 1; }
mkdir -p "$OUT"
VELTO_BINARY="$BUILD/velto" exec "$ROOT/scripts/test-env.sh" /usr/bin/python3 -B "$ROOT/scripts/screenshots.py" "$OUT"
