#!/usr/bin/env bash
# Remakes the pictures in docs/pictures/: builds folvex, makes examples/numbered.tex (A5 pages,
# each framed with its number) with TeX and examples/talk.tex (beamer slides that show their
# number) with LaTeX, runs the layouts that README.md and docs/guide.md show, with the same
# commands, and renders every output page with dvipng at a low resolution, on a grey sheet of the
# paper size the layout is meant for. A change in what a layout does shows as
# a change in these files.
set -euo pipefail
cd "$(dirname "$0")/.."

FOLVEX_PICTURE_DEPS=1 bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DFOLVEX_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target folvex >/dev/null
folvex=$PWD/build/folvex
out=$PWD/docs/pictures

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/numbered.tex examples/talk.tex "$work"
cd "$work"
tex -interaction=batchmode -jobname=book numbered >/dev/null
tex -interaction=batchmode -jobname=ten '\def\pagecount{10}\input numbered' >/dev/null
tex -interaction=batchmode -jobname=twelve '\def\pagecount{12}\input numbered' >/dev/null
latex -interaction=batchmode talk >/dev/null

# name, paper (width,height), folvex arguments
layouts=(
  "two-up|297mm,210mm|-m 2:0,1(148mm,0mm) book.dvi two-up.dvi"
  "four-up|297mm,420mm|-m 4:0,1(148mm,0mm),2(0mm,210mm),3(148mm,210mm) book.dvi four-up.dvi"
  "fronts|297mm,210mm|-n 4 -m 2:-5,0(148mm,0mm) book.dvi fronts.dvi"
  "backs|297mm,210mm|-n 4 -m 2:1,-4(148mm,0mm) book.dvi backs.dvi"
  "ten-fronts|297mm,210mm|-n 6 -m 2:-7,0(148mm,0mm) ten.dvi ten-fronts.dvi"
  "ten-backs|297mm,210mm|-n 6 -m 2:1,-6(148mm,0mm) ten.dvi ten-backs.dvi"
  "signature-fronts-1|297mm,210mm|-f1 -l8 -n4 -m2:-5,0(148mm,0mm) twelve.dvi signature-fronts-1.dvi"
  "signature-backs-1|297mm,210mm|-f1 -l8 -n4 -m2:1,-4(148mm,0mm) twelve.dvi signature-backs-1.dvi"
  "signature-fronts-2|297mm,210mm|-f9 -l12 -n10 -m2:-11,0(148mm,0mm) twelve.dvi signature-fronts-2.dvi"
  "signature-backs-2|297mm,210mm|-f9 -l12 -n10 -m2:1,-10(148mm,0mm) twelve.dvi signature-backs-2.dvi"
  "handout|210mm,297mm|-m 2:0(41mm,40mm),1(41mm,161mm) talk.dvi handout.dvi"
)

# An argument as it can be typed back into a shell: in single quotes when it holds anything but
# letters, digits and -.,:/@_=+.
shell_word() {
  if [[ $1 =~ ^[-A-Za-z0-9.,:/@_=+]+$ ]]; then
    printf '%s' "$1"
  else
    printf "'%s'" "${1//\'/\'\\\'\'}"
  fi
}

mkdir -p "$out"
rm -f "$out"/*.png
for entry in "${layouts[@]}"; do
  IFS='|' read -r name paper arguments <<<"$entry"
  read -ra args <<<"$arguments"
  "$folvex" -q "${args[@]}"
  dvipng -q -D 20 -O 1in,1in -T "$paper" -bg 'rgb 0.82 0.82 0.82' \
    -o "$out/$name-%d.png" "$name.dvi" >/dev/null
  command="folvex -q"
  for arg in "${args[@]}"; do
    command+=" $(shell_word "$arg")"
  done
  echo "docs/pictures/$name-*.png: $command"
done
