#!/usr/bin/env bash
# Draws the program's own platform icons and placeholder pictures (run by hand; the PNGs
# are committed under assets/images).
set -euo pipefail
out="$(dirname "$0")/../../assets/images"
mkdir -p "$out"
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
icon() { # name colour glyph
  convert -size 128x128 xc:none -fill "$2" -draw "roundrectangle 4,4 123,123 28,28" \
    -font "$font" -fill white -pointsize 64 -gravity center -annotate +0+2 "$3" "$out/$1.png"
}
icon bilibili '#FB7299' 'B'
icon douyin '#161823' '抖'
icon kuaishou '#FF5000' '快'
icon other '#8A8F99' '?'
icon porn '#FF9000' 'P'
icon telegram '#2AABEE' 'T'
icon test '#3BB273' '测'
icon youtube '#FF0000' '▶'
convert -size 160x90 xc:'#EEF0F3' -fill '#C4C9D1' -draw "polygon 40,70 70,35 95,60 110,45 135,70" \
  -draw "circle 115,28 122,28" "$out/error_img.png"
