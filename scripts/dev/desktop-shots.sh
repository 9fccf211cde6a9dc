#!/usr/bin/env bash
# Screen captures of the program among the desktop's other parts, at 980 × 760 and 600 × 720,
# for docs/shots/: desktop notifications (dunst as the desktop's notification service on a
# private D-Bus session), 打开文件, links dragged in from another program, a copied link
# offered, the taskbar progress signal (as dbus-monitor prints it), the history search, the
# about page at rest and the window's place after a restart. Runs velk_service (loopback
# links allowed) and a small media server that sends slowly, starts the program under Xvfb
# with a fresh home folder and clicks through it with xdotool.
# Needs: xvfb, xdotool, imagemagick, ffmpeg, python3, curl, dunst, dbus; the build's
# velk_downloader, velk_service and tests/shots/velk_desktopfriend.
# Usage: scripts/dev/desktop-shots.sh [out-dir]
set -euo pipefail
source "$(dirname "$0")/shots-common.sh"
friend="$root/build/tests/shots/velk_desktopfriend"

# Three clips; the server sends about 160 KB/s, so a download lasts long enough to be seen
# (and to end while the window is not the active one).
mkdir -p "$work/media"
for name in 海边的日落 山间小路 城市夜景; do
  ffmpeg -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440 -t 4 \
    -c:v libx264 -b:v 6M -pix_fmt yuv420p -c:a aac -shortest "$work/media/$name.mp4"
done
cat >"$work/slow.py" <<'PY'
import http.server, sys, time, shutil
class Slow(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, src, dst):
        while True:
            chunk = src.read(64 * 1024)
            if not chunk:
                return
            dst.write(chunk)
            time.sleep(0.4)
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Slow).serve_forever()
PY
restart_media() {
  (cd "$work/media" && exec python3 "$work/slow.py" 8931 >>"$work/media.log" 2>&1) &
  MEDIA_PID=$!
  pids+=($MEDIA_PID)
  wait_port 8931
}
restart_media
link_of() { echo "http://127.0.0.1:8931/$(python3 -c 'import sys,urllib.parse;print(urllib.parse.quote(sys.argv[1]))' "$1.mp4")"; }
l1=$(link_of 海边的日落); l2=$(link_of 山间小路); l3=$(link_of 城市夜景)

email="desk@example.com"
curl -s -H 'Content-Type: application/json' -d "{\"username\":\"$email\",\"password\":\"secret123\",\"platform\":\"pc\"}" \
  http://127.0.0.1:8917/api/register >/dev/null

# A session bus of this run alone (no services started on demand: no keyring prompt), the
# notification service on it and a listener for the dock's progress signal.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=$work</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus.addr" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/bus.addr" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$work/bus.addr")"

Xvfb :58 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:58
sleep 1
mkdir -p "$work/dunst"
cat >"$work/dunst/dunstrc" <<'RC'
[global]
    font = WenQuanYi Micro Hei 11
    width = 340
    origin = top-right
    offset = 16x16
    frame_width = 1
    frame_color = "#888888"
[urgency_normal]
    background = "#FFFFFF"
    foreground = "#222222"
    timeout = 0
RC
dunst -config "$work/dunst/dunstrc" >"$work/dunst.log" 2>&1 &
pids+=($!)
dbus-monitor "interface='com.canonical.Unity.LauncherEntry'" >"$work/launcher.log" 2>&1 &
pids+=($!)

export QTWEBENGINE_DISABLE_SANDBOX=1
export LANG=zh_CN.UTF-8
export HOME="$work/home"
folder="$HOME/Downloads/视频下载目录"
mkdir -p "$folder" "$HOME/.config/Velk"
printf '[General]\nlanguage=zh_CN\ndownloadFolder=%s\n' "$folder" >"$HOME/.config/Velk/velk_downloader.conf"

start_app() {
  "$exe" >>"$work/app.log" 2>&1 &
  app=$!
  pids+=($app)
  sleep 4
  wid="$(xdotool search --class velk_downloader | tail -n 1)"
}
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep "${3:-0.6}"; }
shot() { import -window "$wid" "$out/$1.png"; echo "wrote $out/$1.png"; }
screen_shot() { import -window root -crop "$2" "$out/$1.png"; echo "wrote $out/$1.png"; }

# The other program: a drag source of a share text with the three links, placed beside the window.
"$friend" drag "分享三个视频：$l1 还有 $l2 以及 $l3" >"$work/friend.log" 2>&1 &
pids+=($!)
sleep 1.5
fwid="$(xdotool search --onlyvisible --name desktopfriend | head -n 1)"

close_notifications() { DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" dunstctl close-all 2>/dev/null || true; }

walk() {
  local W=$1 H=$2 tag="$1x$2"
  start_app
  xdotool windowsize "$wid" "$W" "$H"
  xdotool windowmove "$wid" 20 40
  xdotool windowmove "$fwid" $((20 + W + 30)) 300
  sleep 1.5
  # Sign in ("登录" at the right of the input row).
  click $((W - 73)) 63 1
  xdotool type --delay 5 "$email"; xdotool key Tab; xdotool type --delay 5 "secret123"; xdotool key Return
  sleep 2.5

  # (3) The share text dragged in from the other program: the window says what a drop does,
  # then counts the links and searches them one after another.
  xdotool mousemove --window "$fwid" 100 45 mousedown 1
  sleep 0.4
  for step in 1 2 3 4 5 6; do xdotool mousemove $((20 + W + 30 - step * W / 12)) $((300 + step * 20)); sleep 0.15; done
  sleep 0.6
  shot "drop-hint-$tag"
  xdotool mouseup 1
  sleep 0.4
  shot "drop-counted-$tag"
  sleep 5
  shot "drop-first-card-$tag"   # (not kept in the README)
  # Each card: "本地下载" (Tab to it, as the card keeps the keyboard), then Escape; the next link follows.
  for n in 1 2 3; do
    click "$CARD_X" "$CARD_Y" 0.6
    xdotool key Escape
    sleep 5
  done
  # (5) Downloads running: the sheet from the status bar's pill; the dock signal is logged.
  click $((W - 31)) $((H - 20)) 1.5
  shot "progress-sheet-$tag"
  xdotool key Escape
  sleep 0.6
  # (1) The window loses the focus to the other program; the downloads end meanwhile: the
  # media server stops before the last one is through, so one fails.
  xdotool windowfocus "$fwid" || true
  sleep 16
  kill "$MEDIA_PID" 2>/dev/null || true
  sleep 3
  screen_shot "notifications-$tag" 1280x900+0+0
  # The remaining notifications go (their × closes them), then the window is used again.
  close_notifications
  restart_media
  xdotool windowfocus "$wid" || true

  # (2), (7) The manager ("历史"): 打开文件 beside 打开文件夹; the search box.
  click $((W - 33)) 63 1.5
  xdotool mousemove --window "$wid" "$OPEN_X" 101
  sleep 1.2
  shot "open-file-tip-$tag"
  click "$OPEN_X" 101 2
  shot "open-file-failed-$tag"
  sleep 4
  click 200 45 0.3
  LC_ALL=C.UTF-8 xdotool type --delay 20 "日落"
  sleep 0.8
  shot "history-search-$tag"
  xdotool key ctrl+a; LC_ALL=C.UTF-8 xdotool type --delay 20 "没有这个"
  sleep 0.8
  shot "history-search-none-$tag"
  xdotool key Escape
  sleep 0.3
  xdotool key Escape
  sleep 0.8

  # (4) "监听剪贴板" on the download sheet, then a link copied in another program.
  click $((W - 31)) $((H - 20)) 1.5
  click "$WATCH_X" "$WATCH_Y" 0.8
  shot "clipboard-setting-$tag"
  xdotool key Escape
  sleep 0.8
  "$friend" copy "看看这个 https://www.bilibili.com/video/BV1xx411c7mD?share=1" >/dev/null 2>&1 &
  local copier=$!
  sleep 1.5
  shot "clipboard-banner-$tag"
  kill "$copier" 2>/dev/null || true
  click "$BANNER_CLOSE_X" $((H - 76)) 0.5

  # (8) The about page (one wheel notch down over the tab view), its credit at rest.
  xdotool mousemove --window "$wid" $((W / 2)) $((H / 2)) click 5
  sleep 10
  shot "about-rest-$tag"

  # (6) Closed by the title bar's ×, started again: the same place and size.
  click $((W - 15)) 14 2
  start_app
  sleep 1
  screen_shot "window-remembered-$tag" 1280x900+0+0
  click $((W - 15)) 14 2
}

# Where the walk clicks, per size: the result card's "本地下载", a finished row's 打开文件,
# the sheet's "监听剪贴板" and the banner's ×.
# Each size in a run of its own (SIZE=980x760 or 600x720; default both, one after the other):
# "监听剪贴板" is kept in the settings, so a second walk in the same home would switch it off.
for size in ${SIZE:-980x760 600x720}; do
  case "$size" in
    980x760) CARD_X=421; CARD_Y=578; OPEN_X=759; WATCH_X=880; WATCH_Y=203; BANNER_CLOSE_X=754 ;;
    600x720) CARD_X=256; CARD_Y=545; OPEN_X=379; WATCH_X=500; WATCH_Y=203; BANNER_CLOSE_X=564 ;;
    *) echo "unknown size $size" >&2; exit 2 ;;
  esac
  rm -f "$HOME/.config/Velk/velk_downloader.conf"
  printf '[General]\nlanguage=zh_CN\ndownloadFolder=%s\n' "$folder" >"$HOME/.config/Velk/velk_downloader.conf"
  walk "${size%x*}" "${size#*x}"
done

# The dock's progress signal as the program sent it during the two walks.
grep -A12 'member=Update' "$work/launcher.log" | head -n 60 >"$out/launcher-progress.txt" || true
echo "wrote $out/launcher-progress.txt"
