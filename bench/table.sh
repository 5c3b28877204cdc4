#!/usr/bin/env bash
# The throughput table: folvex against `cat IN > OUT` on a real book, ten copies of it joined,
# and 30,000 tiny pages (bench/inputs/make_table_inputs.sh makes them in bench/work/table/),
# for all pages, two-up, reverse and the last ten pages, in alternating rounds (bench/table.py).
# Every folvex output is read back by dvitype before the timing starts.
#   FOLVEX (default: a Release build in build-bench/) times another binary; ROUNDS (default
#   21), CPUS (e.g. 0,1 to pin the runs to two cores, as taskset -c would), JOBS and JSON are
#   passed on to bench/table.py. Arguments, when given, name the inputs to time.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${WORK_DIR:-$repo/bench/work}/table
folvex=${FOLVEX:-}
if [ -z "$folvex" ]; then
  build=${BUILD_DIR:-$repo/build-bench}
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFOLVEX_TESTS=OFF >/dev/null
  cmake --build "$build" -j 8 --target folvex >/dev/null
  folvex=$build/folvex
fi
bash "$repo/bench/inputs/make_table_inputs.sh" "$work"
python3 "$repo/bench/table.py" "$folvex" "$work" "$@"
