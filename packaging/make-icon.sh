#!/usr/bin/env bash
# Draws the program icon in the hicolor sizes from the same shapes as velk-downloader.svg
# (run by hand; the PNGs are committed). ImageMagick here has no SVG reader, so the shapes
# are drawn again at 512 px and scaled down.
set -euo pipefail
dir="$(cd "$(dirname "$0")" && pwd)/icons"
big="$(mktemp --suffix=.png)"
trap 'rm -f "$big"' EXIT
convert -size 512x512 xc:none \
  \( -size 464x464 gradient:'#4F8DFF-#2350D8' \
     \( -size 464x464 xc:none -fill white -draw "roundrectangle 0,0 463,463 104,104" \) \
     -compose DstIn -composite \) -geometry +24+24 -compose Over -composite \
  -fill white -draw "polygon 216,96 296,96 296,248 368,248 256,372 144,248 216,248" \
  -fill '#FFFFFFE6' -draw "roundrectangle 128,388 384,424 18,18" \
  "$big"
for size in 16 24 32 48 64 128 256 512; do
  mkdir -p "$dir/${size}x${size}"
  convert "$big" -filter Lanczos -resize "${size}x${size}" -strip "PNG32:$dir/${size}x${size}/velk-downloader.png"
done
