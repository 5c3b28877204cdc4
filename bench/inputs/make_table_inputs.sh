#!/usr/bin/env bash
# Writes the inputs of bench/table.sh into DIR, each only when missing:
#   book.dvi    the C++ Annotations book as Debian ships it (package c++-annotations-dvi):
#               1151 pages of LaTeX with hyperref specials and 30 fonts, 5.6 MB
#   book10.dvi  ten copies of it joined by dviconcat: 11,510 pages, 56 MB
#   tiny.dvi    30,000 pages of one line each, made by plain TeX: 2.8 MB
#   sample.dvi  the eight pages of examples/sample.dvi, where start-up is most of a run
# Installs c++-annotations-dvi and texlive-binaries (dviconcat, dvitype) when run as root
# and they are missing.
#   usage: bench/inputs/make_table_inputs.sh DIR
set -euo pipefail

dir=${1:?usage: make_table_inputs.sh DIR}
book_gz=/usr/share/doc/c++-annotations/cplusplus.dvi.gz
missing=()
[ -f "$book_gz" ] || missing+=(c++-annotations-dvi)
command -v dviconcat >/dev/null || missing+=(texlive-binaries)
command -v tex >/dev/null || missing+=(texlive-base)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "make_table_inputs.sh: install first: ${missing[*]}" >&2
    exit 2
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" </dev/null >/dev/null
fi
mkdir -p "$dir"
cp "$(dirname "$0")/../../examples/sample.dvi" "$dir/sample.dvi"
cd "$dir"

if [ ! -s book.dvi ]; then
  gzip -dc "$book_gz" >book.dvi.part
  mv book.dvi.part book.dvi
fi
if [ ! -s book10.dvi ]; then
  dviconcat -o book10.dvi.part book.dvi book.dvi book.dvi book.dvi book.dvi book.dvi book.dvi \
    book.dvi book.dvi book.dvi >/dev/null
  mv book10.dvi.part book10.dvi
fi
if [ ! -s tiny.dvi ]; then
  # The page number in the foot makes each page a few commands more than its one line.
  cat >tiny.tex <<'TEX'
\hsize=4in \vsize=1in \parindent=0pt
\newcount\n
\def\pages{\advance\n by 1 Line \number\n\par\vfill\eject
  \ifnum\n<30000 \expandafter\pages\fi}
\pages
\bye
TEX
  tex -interaction=batchmode tiny.tex >/dev/null || { tail -20 tiny.log >&2; exit 1; }
  grep -q '^Output written on tiny.dvi (30000 pages' tiny.log
fi
