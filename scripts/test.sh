#!/usr/bin/env bash
# Installs what is missing, builds Tovask and runs every test, then builds
# the library and tovask-get without Qt and runs their tests, runs the suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and the tests
# labelled "threaded" under ThreadSanitizer, and gives every fuzz target a
# few seconds. Between them it installs the build into a temporary folder
# and checks it, and builds, installs and removes the Debian package.
# TOVASK_SKIP_SANITIZE=1 skips the sanitizer runs.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
jobs="$(nproc)"

# With Debian's build flags (hardening), as the packages are built.
(source scripts/debian-flags.sh && ./scripts/build.sh build -DCMAKE_BUILD_TYPE=Release)
(cd build && ctest --output-on-failure -j"$jobs")
./tests/install/check.sh build

# Without the window: nothing may need Qt (it is not even looked for).
./scripts/build.sh build-cli -DCMAKE_BUILD_TYPE=Release -DTOVASK_GUI=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=TRUE
(cd build-cli && ctest --output-on-failure -j"$jobs")

if [ "${TOVASK_SKIP_SANITIZE:-0}" != 1 ]; then
  ./scripts/build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTOVASK_SANITIZE=address,undefined
  (cd build-sanitize &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j"$jobs")
  ./fuzz/run.sh 3
  ./scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DTOVASK_SANITIZE=thread
  (cd build-tsan &&
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/../tests/support/tsan.supp" \
      ctest --output-on-failure -j"$jobs" -L threaded)
fi
