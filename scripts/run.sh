#!/usr/bin/env bash
# Installs what is missing, builds Tovask and starts it with the given
# addresses: the window when a display is available, otherwise tovask-get
# downloading into ./downloads.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DTOVASK_TESTS=OFF

window=build/dax-projects/tovask/main/tovask
terminal=build/dax-projects/tovask/get/tovask-get
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$window" ]; then
  exec "$window" "$@"
elif [ -x "$terminal" ]; then
  mkdir -p downloads
  exec "$terminal" --output-dir downloads "$@"
fi
echo "run.sh: the programs were not built" >&2
exit 1
