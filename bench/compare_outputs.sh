#!/usr/bin/env bash
# Compares two folvex binaries run by run: exit status, stdout, stderr and output file, on the
# TeX-made test inputs, the bundled sample, the benchmark inputs and seeded damaged variants of
# the smaller ones, under many command lines (bench/compare_outputs.py). For checking that a
# change meant to be invisible is: build the old binary in a scratch worktree first.
#   usage: bench/compare_outputs.sh OLD NEW
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
old=${1:?usage: compare_outputs.sh OLD NEW}
new=${2:?usage: compare_outputs.sh OLD NEW}
work=${WORK_DIR:-$repo/bench/work}
mkdir -p "$work/compare-tex"
# Plain TeX makes each input, unless its first line names another program (% !TEX program =
# platex), as the Japanese documents' do.
for src in "$repo"/tests/data/tex/*.tex; do
  name=$(basename "$src" .tex)
  engine=$(sed -n '1s/^% !TEX program = \([a-z]*\)$/\1/p' "$src")
  if [ ! -s "$work/compare-tex/$name.dvi" ]; then
    cp "$src" "$work/compare-tex/"
    (cd "$work/compare-tex" && "${engine:-tex}" -interaction=batchmode "$name.tex" >/dev/null)
  fi
done
bash "$repo/bench/inputs/make_table_inputs.sh" "$work/table"
python3 "$repo/bench/compare_outputs.py" "$old" "$new" "$work/compare" \
  "$work"/compare-tex/*.dvi "$repo/examples/sample.dvi" \
  "$work/table/tiny.dvi" "$work/table/book.dvi" "$work/table/book10.dvi"
