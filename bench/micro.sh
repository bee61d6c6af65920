#!/usr/bin/env bash
# Builds and runs the micro-benchmarks of the library: pool drain, MD5 on
# 1 GiB against md5sum, and tracked frees. Usage: bench/micro.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh build -DCMAKE_BUILD_TYPE=Release >/dev/null
bin=build/bench
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$bin/bench_pool_drain" 10000 8
"$bin/bench_tracked_frees" 100000

head -c 1073741824 /dev/urandom >"$work/data"
cat "$work/data" >/dev/null # into the page cache
for round in 1 2 3; do
  "$bin/bench_md5" "$work/data" | tail -n 1
  /usr/bin/time -f "md5sum: %e s" md5sum "$work/data" >/dev/null
done
