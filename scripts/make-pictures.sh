#!/usr/bin/env bash
# Draws Velto's pictures with ImageMagick and embeds the application icon in the program:
#   resources/floatingpicture.png  the floating picture (256 x 256)
#   resources/velto.png            the application and tray icon (128 x 128)
#   src/core/icon_data.cpp         velto.png as Base64 in ICON_IMG_B64
#   packaging/windows/velto.ico    velto.png for velto.exe and its installer (16 to 128 pixels)
#   resources/close.png            close.svg as a 72 x 72 picture, for Windows (no SVG support there)
# The look: a rounded square in the accent colour #5e5ce6 (a gentle top-to-bottom gradient
# around it) with a white "V" and a small four-pointed spark.
# Usage: scripts/make-pictures.sh   (from anywhere; needs ImageMagick's `convert` and `base64`)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Deterministic output: no time stamps or other ancillary chunks in the PNG files.
png_opts=(-strip -define png:exclude-chunks=date,time,tIME -define png:color-type=6)

# Drawn at 1024 x 1024 and scaled down, which gives smooth edges.
convert -size 1024x1024 gradient:'#7573ff-#4a48d0' \
    \( -size 1024x1024 xc:black -fill white -draw "roundrectangle 0,0 1023,1023 190,190" \) \
    -alpha off -compose CopyOpacity -composite -compose Over \
    -fill none -stroke white -strokewidth 104 \
    -draw "stroke-linecap round stroke-linejoin round polyline 288,330 512,736 736,330" \
    -stroke none -fill white \
    -draw "path 'M 800,120 Q 816,192 888,208 Q 816,224 800,296 Q 784,224 712,208 Q 784,192 800,120 Z'" \
    "$tmp/master.png"

convert "$tmp/master.png" -filter Lanczos -resize 256x256 "${png_opts[@]}" \
    "PNG32:$root/resources/floatingpicture.png"
convert "$tmp/master.png" -filter Lanczos -resize 128x128 "${png_opts[@]}" \
    "PNG32:$root/resources/velto.png"

# close.svg's two strokes (24 x 24, width 2, round caps) drawn 32 times larger and scaled down.
convert -size 768x768 xc:none -fill none -stroke '#c8c8cc' -strokewidth 64 \
    -draw "stroke-linecap round line 208,208 560,560 line 560,208 208,560" \
    -filter Lanczos -resize 72x72 "${png_opts[@]}" "PNG32:$root/resources/close.png"

convert "$root/resources/velto.png" -define icon:auto-resize=128,64,48,32,24,16 \
    "$root/packaging/windows/velto.ico"

{
    echo '#include "core/resources.h"'
    echo
    echo '// The Velto icon (resources/velto.png, 128 x 128 PNG) in Base64; written by'
    echo '// scripts/make-pictures.sh.'
    echo 'const char* const ICON_IMG_B64 ='
    base64 -w 92 "$root/resources/velto.png" | sed 's/^/    "/; s/$/"/; $ s/$/;/'
} >"$root/src/core/icon_data.cpp"

echo "Wrote resources/floatingpicture.png, resources/velto.png, packaging/windows/velto.ico, resources/close.png and src/core/icon_data.cpp"
