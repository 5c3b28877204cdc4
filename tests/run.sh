#!/usr/bin/env bash
# Builds folvex and runs every test. With --sanitize, in a separate build under
# AddressSanitizer and UndefinedBehaviorSanitizer; with --thread-sanitize, under ThreadSanitizer;
# with --portable, built with nothing beyond standard C++ and POSIX, as for macOS and the BSDs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
flags=(-DCMAKE_BUILD_TYPE=Release -DFOLVEX_TESTS=ON)
if [ "${1:-}" = --sanitize ]; then
  build=build-sanitize
  flags=(-DCMAKE_BUILD_TYPE=Debug -DFOLVEX_SANITIZE=ON -DFOLVEX_TESTS=ON)
elif [ "${1:-}" = --thread-sanitize ]; then
  build=build-tsan
  flags=(-DCMAKE_BUILD_TYPE=Debug -DFOLVEX_TSAN=ON -DFOLVEX_TESTS=ON)
elif [ "${1:-}" = --portable ]; then
  build=build-portable
  flags=(-DCMAKE_BUILD_TYPE=Release -DFOLVEX_PORTABLE=ON -DFOLVEX_TESTS=ON)
fi

bash scripts/install-deps.sh
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
