#!/usr/bin/env bash
# Runs a command inside a private test environment and tears it down afterwards, also when the
# command fails or hangs:
#   - a virtual X server (Xvfb, 1920x1080x24, 96 dpi) on a free display number,
#   - a D-Bus session bus,
#   - gnome-keyring's secret service, unlocked with a throw-away password,
#   - a fresh HOME and XDG directories.
# Usage: scripts/test-env.sh COMMAND [ARGS...]   (TEST_ENV_TIMEOUT caps the run, default 3000 s)
set -uo pipefail

# The program finds its running instance through /tmp/velto-UID, whatever the environment says. Run
# as root, every test environment gets a private mount of that directory, so test runs side by
# side (or a program the developer runs) never find each other's instance.
if [ "$(id -u)" = 0 ] && [ -z "${VELTO_TEST_ENV_PRIVATE:-}" ] &&
   unshare --mount --propagation private true 2>/dev/null; then
  export VELTO_TEST_ENV_PRIVATE=1
  exec unshare --mount --propagation private "$0" "$@"
fi
if [ -n "${VELTO_TEST_ENV_PRIVATE:-}" ]; then
  mkdir -p -m 700 /tmp/velto-0
  mount -t tmpfs -o mode=700 velto-test-env /tmp/velto-0 2>/dev/null || true
fi

WORK="$(mktemp -d /tmp/velto-test-env.XXXXXX)"
PIDS=()

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  sleep 0.2
  for pid in "${PIDS[@]}"; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

export HOME="$WORK/home"
export XDG_RUNTIME_DIR="$WORK/runtime"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# A free display number.
for n in $(seq 90 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then DISPLAY_NUM=$n; break; fi
done
Xvfb ":$DISPLAY_NUM" -screen 0 1920x1080x24 -dpi 96 -nolisten tcp -ac >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
export DISPLAY=":$DISPLAY_NUM"
for _ in $(seq 1 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.05
done
if ! xdpyinfo >/dev/null 2>&1; then
  echo "[test-env] Xvfb did not start:" >&2; cat "$WORK/xvfb.log" >&2; exit 1
fi

# D-Bus session bus.
eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | {
  read -r addr; read -r pid; echo "export DBUS_SESSION_BUS_ADDRESS='$addr'; DBUS_PID=$pid"; })"
PIDS+=("$DBUS_PID")

# Keyring with a throw-away password, unlocked before anything asks for it (a locked keyring
# would open a password dialog on the display and hang).
KEYRING_OUT="$(echo -n "velto-test-$$" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
eval "$(echo "$KEYRING_OUT" | sed -n 's/^\(GNOME_KEYRING_CONTROL=.*\)$/export \1/p')"
KEYRING_PID="$(pgrep -u "$(id -u)" -n gnome-keyring-d || true)"
[ -n "$KEYRING_PID" ] && PIDS+=("$KEYRING_PID")

"${TEST_TIMEOUT_CMD:-timeout}" --kill-after=10 "${TEST_ENV_TIMEOUT:-3000}" "$@"
status=$?
exit $status
