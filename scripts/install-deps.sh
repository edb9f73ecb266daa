#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages that Velto needs, and only those that are
# missing. Safe to run again and again.
#   install-deps.sh         everything: build, run and every test (the test command)
#   install-deps.sh --run   only what building and running the program needs (the run command)
set -euo pipefail

RUN_PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins qtkeychain-qt6-dev nlohmann-json3-dev libdtl-dev
  libx11-dev libxtst-dev libxfixes-dev libwayland-dev
  # run time: the credential store, a virtual X server when there is no display, glyphs the
  # bundled font lacks (the full-width plus of "Create Action")
  gnome-keyring dbus dbus-x11 xvfb xauth fonts-droid-fallback
)
TEST_PACKAGES=(
  googletest libgtest-dev
  # Windows build of the OS layer, tested under Wine
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64
  # the Windows installer
  nsis
  # test environment: X server tools, keyring tools, tray host, compositor, accessibility
  x11-utils xdotool xclip xcompmgr trayer imagemagick libsecret-tools
  at-spi2-core python3 python3-pyatspi python3-gi gir1.2-atspi-2.0
  desktop-file-utils libglib2.0-bin fonts-dejavu-core fonts-inter
  # Wayland sessions: headless compositors with Xwayland, a native copier, a native GTK window
  sway xwayland x11-xserver-utils wl-clipboard mutter kwin-wayland gir1.2-gtk-3.0
  # a desktop portal of the tests' own on the session bus
  python3-dbus
  clang-format
)

PACKAGES=("${RUN_PACKAGES[@]}")
if [ "${1:-}" != "--run" ]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "[install-deps] installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
