#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 60) on its corpus. Crashes land in fuzz/findings/. Usage: fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
./scripts/install-deps.sh
CC=clang CXX=clang++ ./scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVASK_TESTS=OFF -DTOVASK_FUZZ=ON >/dev/null
mkdir -p fuzz/findings
status=0
for target in url response html utf commandline settings transfer checksums h2 host; do
  work="$(mktemp -d)"
  cp fuzz/corpus/"$target"/* "$work"/
  echo "== $target"
  log="$work.log"
  if ! build-fuzz/fuzz/"$target"_fuzz -max_total_time="$seconds" -dict=fuzz/http.dict \
      -artifact_prefix=fuzz/findings/"$target"- -print_final_stats=1 "$work" >"$log" 2>&1; then
    status=1
  fi
  grep -E "^(stat::number_of_executed_units|stat::average_exec_per_sec)|DONE|ERROR|SUMMARY" "$log" || true
  rm -f "$log"
  rm -rf "$work"
done
exit $status
