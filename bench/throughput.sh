#!/usr/bin/env bash
# Times folvex on a large DVI file made by TeX, side by side with cat reading the same file,
# all in one hyperfine batch with a warm cache. Builds folvex in Release in build-bench/ and
# keeps the input, the outputs and the JSON in bench/work/ (ignored by git).
#   PAGES (default 30000, at most 65535) and PARAS (paragraphs a page, default 5) size the
#   input: the defaults give about 96 MB. RUNS (default 20) timed runs per command.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/lib.sh"
build=${BUILD_DIR:-$repo/build-bench}
work=${WORK_DIR:-$repo/bench/work}
pages=${PAGES:-30000}
paras=${PARAS:-5}
runs=${RUNS:-20}

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFOLVEX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target folvex >/dev/null
folvex=$build/folvex
stdio_copy=$build/stdio_copy
cc -O2 -o "$stdio_copy" "$repo/bench/stdio_copy.c"

dir=$work/input-$pages-$paras
input=$dir/big.dvi
if [ ! -s "$input" ] || ! grep -q "^Output written on big.dvi ($pages pages" "$dir/big.log"; then
  bash "$repo/bench/inputs/make_input.sh" "$dir" "$pages" "$paras" >/dev/null
fi
out=$dir/out.dvi
echo "input: $input ($(stat -c %s "$input") bytes, $pages pages)"
echo "file outputs go to $out, on the same filesystem as the input"

# Each layout once, checked, so that the timings are of runs that do the whole job.
two_up='2:0,1(5.5in,0in)'
for args in "" "-m $two_up" "-r"; do
  # shellcheck disable=SC2086
  "$folvex" -q $args "$input" "$out"
  if command -v dvitype >/dev/null; then
    case $args in
      -m*) want=$(((pages + 1) / 2)) ;;
      *) want=$pages ;;
    esac
    dvitype -output-level=0 "$out" >"$dir/dvitype.txt" || true
    if ! grep -q "totalpages=$want\$" "$dir/dvitype.txt" || grep -q "^Bad DVI" "$dir/dvitype.txt"; then
      echo "dvitype rejects the output of folvex $args (see $dir/dvitype.txt)" >&2
      exit 1
    fi
  fi
done
echo "outputs checked with dvitype"

json=$work/throughput.json
bench_run "$json" "$runs" \
  "cat > /dev/null" "cat '$input' > /dev/null" \
  "cat > file" "cat '$input' > '$out'" \
  "all pages > file" "'$folvex' -q '$input' '$out'" \
  "all pages > /dev/null" "'$folvex' -q '$input' > /dev/null" \
  "two-up > file" "'$folvex' -q -m '$two_up' '$input' '$out'" \
  "reverse > file" "'$folvex' -q -r '$input' '$out'" \
  "getc/putc copy > file" "'$stdio_copy' '$input' '$out'"

echo
bench_table "$json" "cat > file"
echo
check() {  # NAME LIMIT
  local r
  r=$(bench_ratio "$json" "$1")
  if python3 -c "import sys; sys.exit(0 if $r <= $2 else 1)"; then
    echo "$1: ${r}x cat > /dev/null, within the ${2}x target"
  else
    echo "$1: ${r}x cat > /dev/null, over the ${2}x target"
  fi
}
check "all pages > file" 2
check "all pages > /dev/null" 2
check "two-up > file" 3
check "reverse > file" 3
