#!/usr/bin/env bash
# Starts tovask under Xvfb with a window manager (openbox) and a few
# downloads from a local, rate-limited nginx, presses "Download", and writes
# a PNG of the screen to docs/screenshot.png (or the path given).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-docs/screenshot.png}")"

./scripts/install-deps.sh
missing=""
for p in xvfb openbox xdotool imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
# A build of its own: the tests' build directory keeps its tests.
./scripts/build.sh build-screenshot -DCMAKE_BUILD_TYPE=Release -DTOVASK_TESTS=OFF >/dev/null

work="$(mktemp -d)"
chmod 755 "$work"
cleanup() {
  kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/site/docs" "$work/out" "$work/config/tovask"
head -c 300000 /dev/urandom >"$work/site/readme.txt"
for name in tovask-1.5.3.tar.gz debian-netinst.iso video.mkv; do
  head -c $((40 * 1024 * 1024)) /dev/urandom >"$work/site/$name"
done
chmod -R a+rX "$work/site"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
user=""; [ "$(id -u)" -eq 0 ] && user="user root;"
cat >"$work/nginx.conf" <<CONF
$user worker_processes 1; error_log $work/error.log; pid $work/nginx.pid;
events { worker_connections 64; }
http { access_log off; default_type application/octet-stream;
  client_body_temp_path $work/body; proxy_temp_path $work/proxy; fastcgi_temp_path $work/fcgi;
  uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  server { listen 127.0.0.1:$port; root $work/site; limit_rate 1m; } }
CONF
nginx -c "$work/nginx.conf" -p "$work" -g 'daemon on;'
url="http://127.0.0.1:$port"

# Settings of the first start: four workers, four connections per file and
# the output directory; the window takes its first size.
cat >"$work/config/tovask/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Tovask]
"Thread Count"="4"
"Connections"="4"
"Output Path"="$work/out/"
REG

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
# Settings, list and window channel of its own: a Tovask of yours that runs
# or its list are never touched.
mkdir -m 700 "$work/run"
export DISPLAY="$display" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_RUNTIME_DIR="$work/run"
HOME="$work" openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1
build-screenshot/dax-projects/tovask/main/tovask "$url/readme.txt" "$url/tovask-1.5.3.tar.gz" \
  "$url/debian-netinst.iso" "$url/video.mkv" "$url/missing-file.zip" &
app=$!
window=$(xdotool search --sync --onlyvisible --name '^Tovask$' | head -n 1)
# The focus starts in the Urls box; nine Tabs reach Download (Output
# Directory, Browse.., Digest, Threads, Connections, Limit, Resume, Pause all).
xdotool windowactivate --sync "$window"
sleep 0.5
xdotool key Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
sleep 3
# One more Tab reaches the list: the third row is stopped from its menu.
xdotool key Tab Down Down Menu
sleep 0.5
xdotool key Down Return
sleep 3
mkdir -p "$(dirname "$out")"
import -window root "$out"
echo "Wrote $out"
