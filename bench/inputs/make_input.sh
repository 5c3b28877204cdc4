#!/usr/bin/env bash
# Makes a large, real DVI file with plain TeX: PAGES short pages, each with a few paragraphs
# in several fonts, a rule, and a special on every tenth page. TeX writes it into DIR as
# big.dvi (big.tex, big.log beside it). A DVI file holds at most 65535 pages.
#   usage: bench/inputs/make_input.sh DIR [PAGES] [PARAGRAPHS-PER-PAGE]
set -euo pipefail

dir=${1:?usage: make_input.sh DIR [PAGES] [PARAGRAPHS-PER-PAGE]}
pages=${2:-60000}
paras=${3:-6}
if [ "$pages" -lt 1 ] || [ "$pages" -gt 65535 ]; then
  echo "make_input.sh: PAGES must be 1..65535" >&2
  exit 2
fi
command -v tex >/dev/null || { echo "make_input.sh: tex not found" >&2; exit 2; }
mkdir -p "$dir"
cd "$dir"

# The loop lives in TeX, so the source stays small whatever the page count.
cat > big.tex <<TEX
\\hsize=5in \\vsize=8in \\parindent=1em \\parskip=2pt plus 1pt
\\tolerance=10000 \\hbadness=10000 \\vbadness=10000 \\hfuzz=\\maxdimen
\\font\\big=cmbx12 \\font\\sans=cmss10 \\font\\caps=cmcsc10
\\newcount\\para \\newcount\\n \\newcount\\tenth
\\def\\chunk{The {\\it quick} brown {\\bf fox} jumps over the {\\sl lazy} dog; {\\tt 0123456789}
  {\\sans sphinx of black quartz, judge my vow}, and {\\caps five boxing wizards} jump quickly.
  Pack my box with five dozen liquor jugs: \$x^2+y^2=z^2\$ holds for {\\it some} triples.\\par}
\\def\\onepage{%
  \\noindent{\\big Section \\number\\pageno}\\par
  \\hrule height 0.4pt \\smallskip
  \\ifnum\\tenth=0 \\special{bench: page \\number\\pageno}\\fi
  \\para=0
  \\loop \\chunk \\advance\\para by 1 \\ifnum\\para<$paras \\repeat
  \\vfill\\eject}
\\def\\pages{\\onepage \\advance\\n by 1
  \\tenth=\\n \\divide\\tenth by 10 \\multiply\\tenth by 10 \\advance\\tenth by -\\n
  \\ifnum\\n<$pages \\expandafter\\pages\\fi}
\\pages
\\bye
TEX
tex -interaction=batchmode big.tex >/dev/null || { tail -20 big.log >&2; exit 1; }
grep -q "^Output written on big.dvi ($pages pages" big.log || { tail -5 big.log >&2; exit 1; }
ls -l big.dvi
