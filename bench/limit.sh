#!/usr/bin/env bash
# A speed limit of 5 MiB/s on 20 MiB files: one download, then two sharing
# the limit, for tovask-get --limit-rate and curl/wget --limit-rate. Prints
# the wall and CPU time, the lowest and highest rate over any 2-second
# window as a share of the limit (what the connections handed to the
# program, from ss), and when each file was complete.
# Usage: bench/limit.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH_TOOLS="curl wget" source bench/setup.sh
size=$((20 * 1024 * 1024)); limit=$((5 * 1024 * 1024))
work="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/site" "$work/out"
head -c "$size" /dev/urandom >"$work/site/a.bin"
head -c "$size" /dev/urandom >"$work/site/b.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 & pids+=($!)
sleep 1
url="http://127.0.0.1:$port"
probe="python3 $PWD/bench/rate_probe.py $port $limit $size"

echo "### 20 MiB files under a limit of 5 MiB/s"
echo
echo "| tool | files | wall s | CPU s | lowest 2 s rate / limit | highest 2 s rate / limit | files complete at s |"
echo "|---|---|---|---|---|---|---|"
row() {
  local name="$1" count="$2"; shift 2
  rm -rf "$work/out" && mkdir -p "$work/out"
  local files=("$work/out/a.bin"); [ "$count" = 2 ] && files+=("$work/out/b.bin")
  read -r wall cpu low high done <<<"$(cd "$work/out" && $probe "${files[@]}" -- "$@")"
  echo "| $name | $count | $wall | $cpu | $low | $high | $done |"
}
row "tovask-get --limit-rate 5M" 1 "$get" -q --limit-rate 5M -o . "$url/a.bin"
row "tovask-get -j 2 --limit-rate 5M" 2 "$get" -q -j 2 --limit-rate 5M -o . "$url/a.bin" "$url/b.bin"
row "curl --limit-rate 5M" 1 curl -s --limit-rate 5M -o a.bin "$url/a.bin"
row "wget --limit-rate=5M" 1 wget -q --limit-rate=5M "$url/a.bin"
