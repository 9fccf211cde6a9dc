#!/usr/bin/env bash
# Screen captures of the real program at its minimum size (600 × 720) with long texts, for
# docs/shots/. Runs velk_service (with loopback links allowed) and a small media server,
# starts the program under Xvfb with a fresh home folder and clicks through it with xdotool.
# Needs: xvfb, xdotool, imagemagick, ffmpeg, python3, curl. Usage: scripts/dev/ui-shots.sh [out-dir]
set -euo pipefail
source "$(dirname "$0")/shots-common.sh"

# A clip whose file name (the search result's title) is long; mostly Latin, so that its
# percent-encoded link fits the 200 characters of the link field.
title="A_really_long_video_title_that_never_wraps_by_itself_in_a_narrow_window_0123456789_长标题"
mkdir -p "$work/media"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440 -t 3 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/media/$title.mp4"
(cd "$work/media" && exec python3 -m http.server 8931 --bind 127.0.0.1 >"$work/media.log" 2>&1) &
pids+=($!)
wait_port 8931
link="http://127.0.0.1:8931/$(python3 -c 'import sys,urllib.parse;print(urllib.parse.quote(sys.argv[1]))' "$title.mp4")"

email="averyveryverylongname.with.dots@example-mail.com"   # the field takes 50 characters
curl -s -H 'Content-Type: application/json' -d "{\"username\":\"$email\",\"password\":\"secret123\",\"platform\":\"pc\"}" \
  http://127.0.0.1:8917/api/register >/dev/null

# A fresh user: Chinese, a long download folder.
export HOME="$work/home"
folder="$HOME/Downloads/a_very_long_folder_name_for_the_downloads/and_another_level_that_is_long/视频下载目录"
mkdir -p "$folder" "$HOME/.config/Velk"
printf '[General]\nlanguage=zh_CN\ndownloadFolder=%s\n' "$folder" >"$HOME/.config/Velk/velk_downloader.conf"
export QTWEBENGINE_DISABLE_SANDBOX=1
export LANG=zh_CN.UTF-8
# No secret store: the sign-in lasts for this session and no keyring prompt covers the window.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent

Xvfb :57 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:57
sleep 1
"$exe" >"$work/app.log" 2>&1 &
pids+=($!)
sleep 3
wid="$(xdotool search --class velk_downloader | head -n 1)"
xdotool windowsize "$wid" 600 720
xdotool windowmove "$wid" 100 60
sleep 1

click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep "${3:-0.6}"; }
shot() { import -window "$wid" "$out/$1.png"; echo "wrote $out/$1.png"; }

# "登录" at the right of the input row; the dialog, then the sign-in with the long address.
click 527 63 1
shot sign-in-dialog
xdotool type --delay 5 "$email"
xdotool key Tab
xdotool type --delay 5 "secret123"
xdotool key Return
sleep 2.5
xdotool mousemove --window "$wid" 300 600
sleep 1
shot home-600x720

# A search: the loading overlay, then the result card with the long title.
click 260 63 0.3
xdotool type --delay 1 "$link"
xdotool key Return
sleep 0.3
shot loading-overlay   # only while the service is still answering
sleep 4
shot result-card-600x720
# "本地下载": the toast shows above the card (the clip is small: "下载成功" follows at once).
click 256 545 0.5
shot toast-over-result-card
sleep 0.3
xdotool click 1
sleep 2
xdotool key Escape
sleep 0.5

# The download manager ("历史"), full page.
click 567 63 1.5
xdotool mousemove --window "$wid" 300 500
sleep 0.3
shot manager-600x720
click 585 14 1   # the title bar's close button goes back

# The download sheet from the status bar's pill; "保存" answers with a toast over it.
click 569 700 1.2
click 195 698 0.4
shot toast-over-download-sheet
sleep 2
# "修改": the folder picker opens at the download folder.
click 490 698 1.5
shot folder-picker
