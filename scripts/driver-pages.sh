#!/usr/bin/env bash
# Makes the TeX documents of tests/data for each DVI driver they are written for, and prints
# every page that folvex places in the usual layouts (-i K, -f K, -r, odd and even pages, the
# guide's booklet, two-up) through that driver, compared pixel for pixel with the whole
# document printed by the same driver (scripts/driver_pages.py). Prints a table; the details
# go to WORK/table.md and WORK/results.json.
#   usage: scripts/driver-pages.sh [FOLVEX] [WORK]
# FOLVEX defaults to build/folvex, WORK to build/driver-pages. Needs latex, platex, dvips, gs,
# dvipdfmx, pdftoppm and pdfinfo; run it under taskset, as everything heavy here.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
folvex=$(realpath "${1:-$repo/build/folvex}")
work=$(realpath -m "${2:-$repo/build/driver-pages}")
mkdir -p "$work/documents"
docs=()

# make NAME SOURCE PROGRAM DRIVER [TEX BEFORE THE SOURCE]: one document, made twice (for its
# references), as NAME.dvi in a directory of its own, printed through DRIVER.
make() {
  local name=$1 source=$repo/tests/data/$2 program=$3 driver=$4 before=${5:-}
  local dir=$work/documents/$name
  mkdir -p "$dir"
  cp "$source" "$dir/"
  local file
  file=$(basename "$source")
  if [ ! -s "$dir/$name.dvi" ]; then
    for _ in 1 2; do
      (cd "$dir" && "$program" -interaction=batchmode -halt-on-error -jobname="$name" \
        "$before\\input $file" >/dev/null) || {
        echo "$program $2 for $name failed; see $dir/$name.log" >&2
        return 1
      }
    done
  fi
  docs+=("$dir/$name.dvi:$driver")
}

for theme in Madrid Warsaw Frankfurt AnnArbor; do
  make "talk-$theme" definitions/talk.tex latex dvipdfmx "\\def\\theme{$theme}"
done
make talk-dvips definitions/talk.tex latex dvips '\def\driver{dvips}\def\theme{Warsaw}'
for driver in dvips dvipdfmx; do
  make "shaded-$driver" definitions/shaded.tex latex $driver "\\def\\driver{$driver}"
  make "hyperlinked-$driver" definitions/hyperlinked.tex latex $driver "\\def\\driver{$driver}"
  for doc in linked coloured pictures drawn; do
    make "$doc-$driver" drivers/$doc.tex latex $driver "\\def\\driver{$driver}"
  done
  for doc in spanning nested; do
    make "$doc-$driver" colours/$doc.tex latex $driver
  done
  make "popping-$driver" colours/popping.tex tex $driver
  for doc in fonts long magnified pages; do
    make "$doc-$driver" tex/$doc.tex tex $driver
  done
done
make offset-form definitions/offset-form.tex tex dvipdfmx
make headed drivers/headed.tex tex dvips
make slides colours/slides.tex latex dvips
for doc in yoko tate; do
  make "$doc" tex/$doc.tex platex dvipdfmx
done

python3 "$repo/scripts/driver_pages.py" --folvex "$folvex" --jobs "${JOBS:-7}" \
  --json "$work/results.json" --table "$work/table.md" "$work/pages" "${docs[@]}"
