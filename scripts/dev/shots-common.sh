# Sourced by the screen-capture scripts: paths, clean-up, and velk_service on the program's
# default address with loopback links allowed. The media servers are on loopback, so the
# program may fetch from this machine for the run only (velk.ini beside the program is put
# back as it was at the end). Sets root, out, exe, svc, work, pids; gives port_free and
# wait_port.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$(realpath -m "${1:-$root/docs/shots}")"
exe="$root/build/src/app/velk_downloader"
svc="$root/build/service/velk_service"
mkdir -p "$out"
work="$(mktemp -d)"
pids=()
ini="$(dirname "$exe")/velk.ini"
ini_before="$work/velk.ini.before"
[ -f "$ini" ] && cp "$ini" "$ini_before"
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -f "$ini_before" ]; then cp "$ini_before" "$ini"; else rm -f "$ini"; fi
  rm -rf "$work"
}
trap cleanup EXIT
printf '\n[General]\nallowLocalMediaHosts=true\n' >>"$ini"

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_port() { for _ in $(seq 100); do port_free "$1" || return 0; sleep 0.1; done; echo "port $1 never opened" >&2; exit 1; }

port_free 8917 || { echo "something already listens on 127.0.0.1:8917; stop it first" >&2; exit 1; }
"$svc" --listen 127.0.0.1:8917 --data "$work/svc" --allow-local-links >"$work/svc.log" 2>&1 &
pids+=($!)
wait_port 8917
