#!/usr/bin/env bash
# A large download over a connection that drops every DROP bytes: tovask-get
# with retries against curl -C - --retry and wget -c, each beside the same
# download without drops, and whether each file came out byte-identical.
# Usage: bench/drops.sh [ROUNDS]   (BENCH_SCALE=small: 64 MiB, drops every 6.4 MiB)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-3}"
BENCH_TOOLS="curl wget" source bench/setup.sh

size=$((1024 * 1024 * 1024)); drop=$((100 * 1024 * 1024))
if [ "${BENCH_SCALE:-}" = small ]; then size=$((64 * 1024 * 1024)); drop=$((size / 10)); fi
work="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
head -c "$size" /dev/urandom >"$work/big.bin"
want=$(md5sum <"$work/big.bin" | cut -d' ' -f1)
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
steady=$(free_port); dropping=$(free_port)
python3 bench/drop_server.py "$work/big.bin" "$steady" 0 & pids+=($!)
python3 bench/drop_server.py "$work/big.bin" "$dropping" "$drop" & pids+=($!)
sleep 1 # until they listen

# Runs a command ROUNDS times in an empty directory; prints the median wall
# time and whether big.bin came out whole in every round.
measure() {
  local walls=() whole=yes
  for _ in $(seq 1 "$rounds"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    sync
    walls+=("$(cd "$work/out" && /usr/bin/time -f '%e' bash -c "$1" 2>&1 >/dev/null | tail -n 1)")
    [ "$(md5sum <"$work/out/big.bin" | cut -d' ' -f1)" = "$want" ] || whole=no
  done
  printf '%s\n' "${walls[@]}" | python3 -c '
import statistics, sys
print("%.2f" % statistics.median(float(line) for line in sys.stdin if line.strip()))' | tr -d '\n'
  echo " $whole"
}

echo "### $((size / 1048576)) MiB, the connection reset every $((drop / 1048576)) MiB"
echo
echo "| tool | wall s without drops | wall s with drops | with / without | byte-identical |"
echo "|---|---|---|---|---|"
row() {
  local name="$1" command="$2"
  read -r calm calm_whole <<<"$(measure "${command//PORT/$steady}")"
  read -r rough rough_whole <<<"$(measure "${command//PORT/$dropping}")"
  ratio=$(python3 -c "print('%.2f' % ($rough / $calm))")
  echo "| $name | $calm | $rough | $ratio | $calm_whole, $rough_whole |"
}
row "tovask-get -t 20" "$get -q -t 20 -o . http://127.0.0.1:PORT/big.bin"
row "curl -C - --retry 20 --retry-all-errors --retry-delay 1" \
  "curl -s -C - --retry 20 --retry-all-errors --retry-delay 1 -o big.bin http://127.0.0.1:PORT/big.bin"
row "wget -c -t 20 --waitretry 1" "wget -q -c -t 20 --waitretry 1 http://127.0.0.1:PORT/big.bin"
