#!/usr/bin/env bash
# Builds folvex and lays out the bundled sample two-up: two A5 pages side by side on each
# output page, written to examples/sample-2up.dvi.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DFOLVEX_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target folvex
./build/folvex -m '2:0,1(148mm,0mm)' examples/sample.dvi examples/sample-2up.dvi
echo
echo "wrote examples/sample-2up.dvi"
