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
icon xiaohongshu '#FF2442' '书'
icon tiktok '#111111' '♪'
icon facebook '#1877F2' 'f'

# Sample feed covers: soft gradients with a few shapes, drawn here.
cover() { # file from to shape-colour
  convert -size 280x400 "gradient:$2-$3" \
    -fill "$4" -draw "circle 200,110 250,110" -draw "rectangle 30,260 160,300" \
    -fill "#FFFFFF66" -draw "polygon 0,400 140,250 280,400" "$out/$1"
}
cover homeItem1.jpg '#FFB6C1' '#FF597C' '#FFF3B0'
cover homeItem2.jpg '#A1C4FD' '#C2E9FB' '#FFFFFF'
cover homeItem3.jpg '#F6D365' '#FDA085' '#FF6B6B'
cover homeItem4.jpg '#84FAB0' '#8FD3F4' '#FFFFFF'
cover homeItem5.jpg '#FCCB90' '#D57EEB' '#FFF'
cover homeItem6.jpg '#E0C3FC' '#8EC5FC' '#FF9A9E'
cover homeItem7.jpg '#43E97B' '#38F9D7' '#1E3C72'
cover homeItem8.png '#FA709A' '#FEE140' '#FFFFFF'
cover homeItem9.jpg '#30CFD0' '#330867' '#F5F7FA'
cover homeItem10.jpg '#FDDB92' '#D1FDFF' '#FF2442'
