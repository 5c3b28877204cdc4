#!/usr/bin/env bash
# Times the search for the DVI trailer in a file that has none: SIZE_MB (default 100) MB of
# zero bytes, which folvex reads through from the end before refusing it. Side by side with
# cat reading the same file, in one hyperfine batch with a warm cache. Builds folvex in
# Release in build-bench/; the file lives in bench/work/ (ignored by git).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/lib.sh"
build=${BUILD_DIR:-$repo/build-bench}
work=${WORK_DIR:-$repo/bench/work}
size_mb=${SIZE_MB:-100}
runs=${RUNS:-20}

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFOLVEX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target folvex >/dev/null
folvex=$build/folvex

mkdir -p "$work"
zeros=$work/zeros-${size_mb}mb.dvi
want=$((size_mb * 1024 * 1024))
if [ ! -f "$zeros" ] || [ "$(stat -c %s "$zeros")" -ne "$want" ]; then
  head -c "$want" /dev/zero >"$zeros"
fi
echo "input: $zeros ($want zero bytes)"

# The refusal is the job being timed: make sure it is the one expected.
expected='! rather short dvi file, ain'"'"'t it?'
set +e
message=$("$folvex" -q "$zeros" 2>&1 >/dev/null)
status=$?
set -e
if [ "$status" -ne 1 ] || [ "$message" != "$expected" ]; then
  echo "unexpected result: status $status, message: $message" >&2
  exit 1
fi
echo "folvex refuses it with: $message"

json=$work/trailer_search.json
bench_run "$json" "$runs" \
  "cat > /dev/null" "cat '$zeros' > /dev/null" \
  "folvex (no trailer)" "'$folvex' -q '$zeros' > /dev/null 2>&1 || true"

echo
bench_table "$json"
echo
echo "trailer search: $(bench_ratio "$json" "folvex (no trailer)")x cat > /dev/null"
