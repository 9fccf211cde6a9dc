#!/usr/bin/env bash
# The Debian package for real: made by CPack from this build, installed with dpkg -i, the
# installed program started on a virtual display until the home screen, then purged. The
# package's files are only what it declares, the program writes nothing into its folder, and
# the purge leaves nothing behind.
#
# usage: deb_install.sh BUILD_DIR PACKAGE_NAME      (root only; exits 77 otherwise)
set -euo pipefail
build="$1"; name="$2"
folder="/opt/$name"

fail() { echo "FAIL: $*" >&2; exit 1; }
log() { echo "--- $*"; }

if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null; then
  echo "SKIP: installing a package needs root and dpkg"
  exit 77
fi
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'installed'; then
  fail "$name is already installed on this machine; remove it first (dpkg --purge $name)"
fi

scratch="$(mktemp -d)"
app_pid=""
xvfb_pid=""
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'installed'; then
    dpkg --purge "$name" >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# dpkg waits for nobody: retry while another installer holds its lock.
dpkg_retry() {
  local i out
  for i in $(seq 60); do
    if out="$(dpkg "$@" 2>&1)"; then echo "$out"; return 0; fi
    case "$out" in *"lock"*) sleep 2 ;; *) echo "$out" >&2; return 1 ;; esac
  done
  echo "$out" >&2
  return 1
}

# Only names of this package: other installers may change the shared folders meanwhile.
snapshot() { find /opt /usr/share/applications /usr/share/icons/hicolor -path "*$name*" 2>/dev/null | sort; }

log "making the package"
(cd "$build" && cpack -G DEB -B "$scratch/cpack" >"$scratch/cpack.log") || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb="$(ls "$scratch"/cpack/*.deb)"
info="$(dpkg-deb --info "$deb")"
echo "$info" | grep -E '^ (Package|Version|Depends|Recommends):'
for dep in libqt6core6 libqt6quick6 qml6-module-qtquick-controls qml6-module-qtquick-layouts libqt6sql6-sqlite ffmpeg; do
  echo "$info" | grep -E '^ Depends:' | grep -qw -- "$dep" || fail "Depends lacks $dep"
done

# Every file lies in the program folder or in the desktop folders it owns.
contents="$(dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|')"
stray="$(echo "$contents" | grep -vE "^(/|/opt/|$folder/.*|$folder/|/usr/|/usr/share/|/usr/share/applications/|/usr/share/applications/$name\.desktop|/usr/share/icons/(hicolor/([^/]+/(apps/($name\.(png|svg))?)?)?)?)$" || true)"
[ -z "$stray" ] || fail "files outside the package's places: $stray"
for f in "$folder/velk_downloader" "$folder/installed-by-package-manager" "/usr/share/applications/$name.desktop" \
         "/usr/share/icons/hicolor/48x48/apps/$name.png" "/usr/share/icons/hicolor/256x256/apps/$name.png" \
         "/usr/share/icons/hicolor/scalable/apps/$name.svg"; do
  echo "$contents" | grep -qxF "$f" || fail "the package lacks $f"
done

before="$(snapshot)"
log "dpkg -i"
dpkg_retry -i "$deb" >/dev/null || fail "dpkg -i failed (are the run-time dependencies installed? scripts/setup)"
desktop="/usr/share/applications/$name.desktop"
grep -qx "Name=Velk下载器" "$desktop" || fail "the menu entry lacks the Chinese name"
grep -qx "Exec=$folder/velk_downloader" "$desktop" || fail "the menu entry does not start $folder/velk_downloader"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || fail "invalid menu entry"; fi
installed="$(dpkg -L "$name" | sort)"

# Start it as the menu would, on a virtual display, with a home of its own, until the home
# screen has made the window big.
log "starting $folder/velk_downloader"
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
# Xvfb picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
display=":$(head -n 1 "$scratch/display")"
[ "$display" != ":" ] || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
(
  cd "$scratch"
  unset QT_QPA_PLATFORM QT_QUICK_BACKEND
  export DISPLAY="$display" HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" QTWEBENGINE_DISABLE_SANDBOX=1
  exec "$(sed -n 's/^Exec=//p' "$desktop")"
) >"$scratch/app.log" 2>&1 &
app_pid=$!
home=""
for _ in $(seq 300); do
  kill -0 "$app_pid" 2>/dev/null || { cat "$scratch/app.log" >&2; fail "the installed program ended"; }
  # The window of class velk_downloader, once larger than the 120 px start-up window.
  home="$(DISPLAY="$display" xwininfo -root -tree 2>/dev/null \
    | awk '/"velk_downloader" "velk_downloader"/ { split($0, a, ")  "); split(a[2], g, "[x+]"); if (g[1] + 0 > 400) print g[1] "x" g[2] }' | head -n 1)"
  [ -z "$home" ] || break
  sleep 0.2
done
[ -n "$home" ] || { cat "$scratch/app.log" >&2; fail "the home screen did not come up"; }
log "home screen up ($home)"
sleep 2
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""

# Nothing written into the package's folder while it ran.
[ "$(dpkg -L "$name" | sort)" = "$installed" ] || fail "dpkg's list changed"
written="$(find "$folder" | sort | comm -23 - <(echo "$installed"))"
[ -z "$written" ] || fail "the program wrote into $folder: $written"

log "dpkg --purge"
dpkg_retry --purge "$name" >/dev/null || fail "purge failed"
[ ! -e "$folder" ] || fail "$folder is left behind"
[ "$(snapshot)" = "$before" ] || fail "the purge left files behind: $(diff <(echo "$before") <(snapshot) || true)"
log "PASS: installed, started to the home screen, purged without a trace"
