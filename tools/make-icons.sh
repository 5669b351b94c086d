#!/usr/bin/env bash
# Draws the application icon (a camera lens on a rounded tile) and writes
# config/icons/icon.png (512x512 RGBA), icon.ico and icon.icns. Run by hand when
# the icon changes; the outputs are committed.
set -euo pipefail
out=$(cd "$(dirname "${BASH_SOURCE[0]}")/../config/icons" && pwd)
im=/usr/bin/convert
"$im" -size 512x512 xc:none \
  -fill '#1f6f78' -draw 'roundrectangle 24,24 487,487 96,96' \
  -fill '#f4f1ea' -draw 'circle 256,268 256,96' \
  -fill '#203040' -draw 'circle 256,268 256,132' \
  -fill '#3a9fb0' -draw 'circle 256,268 256,182' \
  -fill '#101820' -draw 'circle 256,268 256,222' \
  -fill '#ffffff' -draw 'circle 214,226 214,206' \
  -fill '#f4f1ea' -draw 'roundrectangle 356,60 440,108 18,18' \
  -define png:color-type=6 "PNG32:$out/icon.png"
"$im" "$out/icon.png" -define icon:auto-resize=256,128,64,48,32,16 "$out/icon.ico"
# ImageMagick writes ICNS when asked by extension.
"$im" "$out/icon.png" "$out/icon.icns"
