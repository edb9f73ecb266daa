#!/usr/bin/env bash
# Takes a picture of the popup as a user sees it right after copying a text: the program runs in
# a fresh test environment (Xvfb) with a compositor for the translucent corners, a text is put on
# the clipboard, and once the popup has slid into the corner the screen area around it is saved.
# Usage: scripts/screenshot.sh [BUILD_DIR] [OUTPUT_PNG]
#   BUILD_DIR defaults to ./build, OUTPUT_PNG to docs/screenshot.png.
# The program runs from a temporary copy, so the build directory's settings file is untouched.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
OUT="$(realpath -m "${2:-$ROOT/docs/screenshot.png}")"

if [ -z "${VELTO_SCREENSHOT_INSIDE:-}" ]; then
  [ -x "$BUILD/velto" ] || { echo "[screenshot] no program at $BUILD/velto; build it first" >&2; exit 1; }
  mkdir -p "$(dirname "$OUT")"
  VELTO_SCREENSHOT_INSIDE=1 exec "$ROOT/scripts/test-env.sh" "$0" "$BUILD" "$OUT"
fi

# Inside the test environment from here on.
WORK="$(mktemp -d /tmp/velto-screenshot.XXXXXX)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

cp "$BUILD/velto" "$WORK/"
for res in close.svg floatingpicture.png fonts; do
  [ -e "$BUILD/$res" ] && cp -r "$BUILD/$res" "$WORK/"
done
# Ollama mode needs no API key, so no key dialog comes up.
printf '{"use_ollama": true}' >"$WORK/software_settings.json"

xcompmgr -n >/dev/null 2>&1 &
PIDS+=($!)
"$WORK/velto" >"$WORK/velto.out" 2>&1 &
PIDS+=($!)

for _ in $(seq 1 100); do
  grep -q "Velto AI running" "$WORK/velto.out" && break
  sleep 0.1
done
grep -q "Velto AI running" "$WORK/velto.out" || { echo "[screenshot] the program did not start:" >&2; cat "$WORK/velto.out" >&2; exit 1; }

# -quiet keeps xclip in the foreground, so it can be stopped by its own id afterwards.
printf 'The quick brown fox jumps over the lazy dog.\nSecond line.' | xclip -quiet -selection clipboard >/dev/null 2>&1 &
PIDS+=($!)

# Wait until the popup is shown and has stopped moving.
last=""
geometry=""
for _ in $(seq 1 100); do
  sleep 0.2
  win="$(xdotool search --onlyvisible --name '^Velto$' 2>/dev/null | head -n 1 || true)"
  [ -n "$win" ] || continue
  now="$(xdotool getwindowgeometry --shell "$win")"
  if [ "$now" = "$last" ]; then geometry="$now"; break; fi
  last="$now"
done
[ -n "$geometry" ] || { echo "[screenshot] the popup did not come in" >&2; exit 1; }
eval "$geometry" # X Y WIDTH HEIGHT
echo "[screenshot] popup at ${X},${Y} size ${WIDTH}x${HEIGHT} (bottom-right $((X + WIDTH)),$((Y + HEIGHT)))"

MARGIN=24
import -window root "$WORK/root.png"
convert "$WORK/root.png" -crop "$((WIDTH + 2 * MARGIN))x$((HEIGHT + 2 * MARGIN))+$((X - MARGIN))+$((Y - MARGIN))" +repage "$OUT"
echo "[screenshot] saved $OUT"
