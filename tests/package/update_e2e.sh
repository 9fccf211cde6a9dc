#!/usr/bin/env bash
# Self-update end to end: version N (this build, installed into a folder with a space in its
# path) finds version N+1 published on a loopback velk_service, downloads, verifies and stages
# it, hands over to its update script and exits; the script copies N+1 over the folder and
# starts it; N+1 asks the service again and is told it is current.
#
# usage: update_e2e.sh SOURCE_DIR BUILD_DIR VELK_SERVICE
set -euo pipefail
src="$1"; build="$2"; service_exe="$3"

fail() { echo "FAIL: $*" >&2; exit 1; }
log() { echo "--- $*"; }

scratch="$(mktemp -d)"
service_pid=""
cleanup() {
  # Only processes this test started: the service, and whatever runs from its app folder.
  for pid in $(pids_of_app) $service_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
app="$scratch/app folder"
pids_of_app() {
  local p exe
  for p in /proc/[0-9]*; do
    exe="$(readlink "$p/exe" 2>/dev/null || true)"
    [ "$exe" = "$app/velk_downloader" ] && echo "${p#/proc/}"
  done
  return 0
}
trap cleanup EXIT

# Version N+1: the same sources configured with the next patch number, only the program.
# The build sits beside the main one (same depth, same relative paths), so a compiler cache
# with a base directory serves most of it, and it is kept for the next run.
version="$(sed -n 's/^set(VELK_VERSION "\(.*\)")$/\1/p' "$build/packaging/package_info.cmake")"
IFS=. read -r major minor patch <<<"$version"
next="$major.$minor.$((patch + 1))"
next_build="${build%/}-next"
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
launcher="$(sed -n 's/^CMAKE_CXX_COMPILER_LAUNCHER:[A-Z]*=//p' "$build/CMakeCache.txt")"
log "building version $next in $next_build"
start=$(date +%s)
cmake -S "$src" -B "$next_build" -G Ninja -DCMAKE_BUILD_TYPE="${build_type:-RelWithDebInfo}" \
  ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DCMAKE_C_COMPILER_LAUNCHER="$launcher"} \
  -DVELK_VERSION="$next" -DVELK_BUILD_TESTS=OFF -DVELK_BUILD_BENCH=OFF -DVELK_BUILD_SERVICE=OFF >/dev/null
cmake --build "$next_build" --target velk_downloader
log "version $next built in $(( $(date +%s) - start )) s"

# Publish N+1 the way the README says: its ZIP and latest.json into <data>/update/.
mkdir -p "$scratch/service/update" "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
cmake -DBUILD_DIR="$next_build" -DOUTDIR="$scratch/service/update" -P "$src/cmake/velk_update_package.cmake"
grep -q "\"version\": \"$next\"" "$scratch/service/update/latest.json" || fail "latest.json does not name $next"
new_md5="$(md5sum < "$next_build/packaging/program-folder/velk_downloader")"

# Version N, installed.
cmake --install "$build" --component program --prefix "$app" >/dev/null
old_md5="$(md5sum < "$app/velk_downloader")"
[ "$old_md5" != "$new_md5" ] || fail "versions $version and $next have the same executable"
[ ! -e "$app/installed-by-package-manager" ] || fail "the plain install step carries the package marker"

"$service_exe" --listen 127.0.0.1:0 --data "$scratch/service" >"$scratch/service.out" 2>"$scratch/service.log" &
service_pid=$!
for _ in $(seq 100); do grep -q listening "$scratch/service.out" && break; sleep 0.1; done
port="$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$scratch/service.out" | head -n 1)"
[ -n "$port" ] || fail "velk_service did not start"
printf 'serviceBaseUrl=http://127.0.0.1:%s\nprobeUrl=http://127.0.0.1:%s/\n' "$port" "$port" >"$app/velk.ini"

export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
log "starting version $version"
"$app/velk_downloader" >"$scratch/app-$version.log" 2>&1 &
first=$!

# N checks, downloads, verifies, stages, counts down and exits (about 10 s).
deadline=$(( $(date +%s) + 90 ))
while kill -0 "$first" 2>/dev/null; do
  [ "$(date +%s)" -lt "$deadline" ] || { cat "$scratch/app-$version.log" >&2; fail "version $version did not exit for the update"; }
  sleep 0.2
done
wait "$first" && code=0 || code=$?
[ "$code" -eq 0 ] || { cat "$scratch/app-$version.log" >&2; fail "version $version exited with $code"; }
[ "$(grep -c 'GET /update/package 200' "$scratch/service.log")" -eq 1 ] || fail "the package was not downloaded once"
[ -f "$app/update.sh" ] && [ -f "$app/update_temp/velk_downloader" ] || fail "nothing staged"
log "version $version exited for the update"

# The script waits, copies N+1 over the folder and starts it (about 10 s).
new_pid=""
deadline=$(( $(date +%s) + 60 ))
while [ -z "$new_pid" ]; do
  [ "$(date +%s)" -lt "$deadline" ] || fail "version $next was not started"
  new_pid="$(pids_of_app | head -n 1)"
  sleep 0.2
done
[ "$(md5sum < "$app/velk_downloader")" = "$new_md5" ] || fail "the program folder does not hold version $next"
log "version $next runs (pid $new_pid)"

# N+1 asks again and, being current, is not offered the package: no second download, and it
# keeps running past the countdown a new offer would start.
deadline=$(( $(date +%s) + 60 ))
until [ "$(grep -c 'POST /api/checkUpdate 200' "$scratch/service.log")" -ge 2 ]; do
  [ "$(date +%s)" -lt "$deadline" ] || fail "version $next never checked for updates"
  sleep 0.2
done
sleep 12
[ "$(grep -c 'GET /update/package' "$scratch/service.log")" -eq 1 ] || fail "version $next downloaded the package again"
kill -0 "$new_pid" 2>/dev/null || fail "version $next did not keep running"
# What the service answers each version now: N is offered N+1, N+1 nothing.
ask() { curl -s -X POST -H 'Content-Type: application/json' -d "{\"version\":\"$1\"}" "http://127.0.0.1:$port/api/checkUpdate"; }
reply="$(ask "$version")"
case "$reply" in *'"url"'*"$next"*|*"$next"*'"url"'*) ;; *) fail "the service does not offer $next to $version: $reply" ;; esac
case "$(ask "$next")" in *'"url"'*) fail "the service still offers an update to $next" ;; esac
log "PASS: $version updated itself to $next"
