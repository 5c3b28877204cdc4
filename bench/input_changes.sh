#!/usr/bin/env bash
# Changes folvex's input while folvex runs, in eleven ways at random moments, over a LaTeX book
# and ten copies of it joined, a colour LaTeX document, a plain TeX document and 30,000 tiny
# pages, under ten layouts, and counts what the runs end with (bench/input_changes.py): no run
# may end at status 0 with an output that is neither the one of the file before the change nor
# the one after it.
#   FOLVEX (default: a Release build in build-bench/) runs another binary; LANDED, MAX_RUNS,
#   MAX_DELAY_MS, SEED, JOBS and KINDS (some of the kinds, by name, comma-separated) are passed
#   on to bench/input_changes.py. Arguments, when given,
#   name the inputs (files in bench/work/changes/inputs/ or paths).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${WORK_DIR:-$repo/bench/work}
folvex=${FOLVEX:-}
if [ -z "$folvex" ]; then
  build=${BUILD_DIR:-$repo/build-bench}
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFOLVEX_TESTS=OFF >/dev/null
  cmake --build "$build" -j 8 --target folvex >/dev/null
  folvex=$build/folvex
fi
bash "$repo/bench/inputs/make_table_inputs.sh" "$work/table"
inputs=$work/changes/inputs
mkdir -p "$inputs"
cp "$work/table/book.dvi" "$work/table/book10.dvi" "$work/table/tiny.dvi" "$inputs/"
if [ ! -s "$inputs/plain.dvi" ]; then
  bash "$repo/bench/inputs/make_input.sh" "$work/changes/plain" 1500 >/dev/null
  cp "$work/changes/plain/big.dvi" "$inputs/plain.dvi"
fi
if [ ! -s "$inputs/colour.dvi" ]; then
  # Colours that run across page breaks (the stack at a bop), nested pushes, a global colour
  # and page backgrounds that last for several pages: a page placed out of order needs them all.
  cat >"$inputs/colour.tex" <<'TEX'
\documentclass{article}
\usepackage[a6paper,margin=8mm]{geometry}
\usepackage{xcolor}
\newcount\n \newcount\shade
\def\para{Some words to fill the line, and a few more to fill the next one too. }
\begin{document}
\loop \advance\n by 1
  \shade=\n \divide\shade by 100 \multiply\shade by -100 \advance\shade by \n
  \ifodd\n {\color{red!\the\shade!blue}\para\para\textcolor{green}{\para\para}\para}\else\para\fi
  \ifnum\n=150 \pagecolor{yellow!20}\fi
  \ifnum\n=600 \pagecolor{white}\color{blue}\fi
  \ifnum\n=900 \color{black}\fi
  {\color{teal}\colorbox{orange}{box \the\n} \para\textcolor{magenta}{\para\para\para}}\par
\ifnum\n<1400 \repeat
\end{document}
TEX
  (cd "$inputs" && latex -interaction=batchmode colour.tex >/dev/null) ||
    { tail -20 "$inputs/colour.log" >&2; exit 1; }
fi
if [ $# -eq 0 ]; then
  set -- book.dvi book10.dvi colour.dvi plain.dvi tiny.dvi
fi
paths=()
for name in "$@"; do
  if [ -f "$inputs/$name" ]; then paths+=("$inputs/$name"); else paths+=("$name"); fi
done
python3 "$repo/bench/input_changes.py" "$folvex" "$work/changes" "${paths[@]}"
