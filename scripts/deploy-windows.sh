#!/usr/bin/env bash
# Lays out the Windows program for running anywhere and builds its per-user installer:
#   deploy-windows.sh BUILD_DIR QT_PREFIX OUT_DIR
# BUILD_DIR holds velto.exe with its resources (a Windows build, scripts/build-windows.sh);
# QT_PREFIX is the Qt it was built against. Writes OUT_DIR/velto/ (velto.exe, the Qt DLLs it loads,
# the plugins Qt loads at run time, the mingw runtime DLLs, the resource files) and
# OUT_DIR/Velto-<version>-setup.exe (NSIS). What windeployqt does, written out.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="$(cd "$1" && pwd)"
QT_PREFIX="$(cd "$2" && pwd)"
OUT_DIR="$3"
mkdir -p "$OUT_DIR"
OUT_DIR="$(cd "$OUT_DIR" && pwd)"
DEPLOY="$OUT_DIR/velto"
MINGW=x86_64-w64-mingw32

rm -rf "$DEPLOY"
mkdir -p "$DEPLOY"
cp "$BUILD_DIR/velto.exe" "$DEPLOY/"
# The resource files the build copied beside the program, and the icon the installer shows.
cp -r "$BUILD_DIR/fonts" "$BUILD_DIR/close.png" "$BUILD_DIR/floatingpicture.png" "$DEPLOY/"
cp "$ROOT/packaging/windows/velto.ico" "$DEPLOY/"

# Plugins: the window system, the native widget style, image formats and the TLS backend.
for plugin in platforms/qwindows styles/qwindowsvistastyle imageformats/qico tls/qschannelbackend; do
  mkdir -p "$DEPLOY/$(dirname "$plugin")"
  cp "$QT_PREFIX/plugins/$plugin.dll" "$DEPLOY/$plugin.dll"
done

# Every DLL that a program or plugin in the folder imports and that is not part of Windows:
# Qt's own from the prefix, the posix thread model's C++ runtime from the compiler.
search_dirs=("$QT_PREFIX/bin" "$(dirname "$($MINGW-g++-posix -print-file-name=libstdc++-6.dll)")"
             "/usr/$MINGW/lib")
find_dll() {
  local dir
  for dir in "${search_dirs[@]}"; do
    if [ -f "$dir/$1" ]; then echo "$dir/$1"; return; fi
  done
}
changed=1
while [ "$changed" = 1 ]; do
  changed=0
  while read -r dll; do
    [ -f "$DEPLOY/$dll" ] && continue
    source_dll="$(find_dll "$dll")"
    [ -n "$source_dll" ] || continue # a system DLL
    cp "$source_dll" "$DEPLOY/$dll"
    changed=1
  done < <(find "$DEPLOY" -name '*.exe' -o -name '*.dll' | while read -r pe; do
             $MINGW-objdump -p "$pe" | sed -n 's/^\s*DLL Name: //p'
           done | sort -u)
done
# The runtime DLLs come with their symbols (libstdc++-6.dll: 24 MB, 2 MB stripped).
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  [ -f "$DEPLOY/$dll" ] && $MINGW-strip --strip-unneeded "$DEPLOY/$dll"
done

# The uninstaller removes exactly what was installed: files first, then folders, deepest first.
files_nsh="$OUT_DIR/uninstall-files.nsh"
(
  cd "$DEPLOY"
  find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|^|Delete "$INSTDIR\\|; s|$|"|'
  find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|^|RMDir "$INSTDIR\\|; s|$|"|'
) >"$files_nsh"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")"
installer="$OUT_DIR/Velto-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DDEPLOY_DIR="$DEPLOY" -DFILES_NSH="$files_nsh" \
  -DOUT_FILE="$(realpath -m "$installer")" "$ROOT/packaging/windows/velto.nsi"
echo "[deploy-windows] $(du -sh "$DEPLOY" | cut -f1) in $DEPLOY; installer $installer ($(du -h "$installer" | cut -f1))"
