#!/usr/bin/env bash
# Makes a large, real DVI file with plain TeX: PAGES pages, each with a heading, a rule and
# PARAGRAPHS paragraphs of pseudo-random words in several fonts (so the command stream does not
# repeat the way one sentence copied over would), and a special on every tenth page. TeX writes
# big.dvi into DIR, beside big.tex and big.log. A DVI file holds at most 65535 pages.
#   usage: bench/inputs/make_input.sh DIR [PAGES] [PARAGRAPHS]
set -euo pipefail

dir=${1:?usage: make_input.sh DIR [PAGES] [PARAGRAPHS]}
pages=${2:-30000}
paras=${3:-5}
if [ "$pages" -lt 1 ] || [ "$pages" -gt 65535 ]; then
  echo "make_input.sh: PAGES must be 1..65535" >&2
  exit 2
fi
command -v tex >/dev/null || { echo "make_input.sh: tex not found" >&2; exit 2; }
mkdir -p "$dir"
cd "$dir"

# The loops live in TeX, so the source stays small whatever the page count.
cat > big.tex <<TEX
\\hsize=5in \\vsize=8in \\parindent=1em \\parskip=2pt plus 1pt
\\tolerance=10000 \\hbadness=10000 \\vbadness=10000 \\hfuzz=\\maxdimen \\vfuzz=\\maxdimen
\\font\\big=cmbx12 \\font\\sans=cmss10 \\font\\caps=cmcsc10
\\newcount\\n \\newcount\\tenth \\newcount\\pc \\newcount\\wc \\newcount\\seed \\newcount\\r
\\seed=12345
% A linear congruential generator: seed stays below 32749, so no product overflows.
\\def\\nextrand#1{\\global\\multiply\\seed by 241 \\global\\advance\\seed by 7
  \\r=\\seed \\divide\\r by 32749 \\multiply\\r by -32749 \\global\\advance\\seed by \\r
  \\r=\\seed \\divide\\r by #1 \\multiply\\r by -#1 \\advance\\r by \\seed}
\\def\\pick{\\nextrand{64}\\ifcase\\r
  the\\or of\\or and\\or to\\or in\\or a\\or is\\or that\\or for\\or it\\or as\\or was\\or
  with\\or be\\or by\\or on\\or not\\or he\\or this\\or are\\or or\\or his\\or from\\or at\\or
  which\\or but\\or have\\or an\\or had\\or they\\or you\\or were\\or their\\or one\\or all\\or
  we\\or Type\\or office\\or AVAST\\or waffle\\or quartz\\or jumping\\or ``quoted''\\or
  effort,\\or flying;\\or Wavy\\or VAT\\or {\\it italic}\\or {\\bf bold}\\or {\\sl slanted}\\or
  {\\tt typewriter}\\or {\\sans sans}\\or {\\caps Small Caps}\\or \$x^2\$\\or \$a_i+b_j\$\\or
  \\number\\seed\\or fluffier\\or difficult\\or Yacht\\or LaTeX\\or TeX\\or (parenthesis)\\or
  question?\\or dash---here\\or end.\\fi}
\\def\\words{\\ifnum\\wc>0 \\advance\\wc by -1 \\pick\\ \\expandafter\\words\\fi}
\\def\\paragraphs{\\ifnum\\pc>0 \\advance\\pc by -1 \\nextrand{40}\\wc=\\r \\advance\\wc by 60
  \\words\\par \\expandafter\\paragraphs\\fi}
\\def\\onepage{%
  \\noindent{\\big Section \\number\\pageno}\\par
  \\hrule height 0.4pt \\smallskip
  \\ifnum\\tenth=0 \\special{bench: page \\number\\pageno}\\fi
  \\pc=$paras \\paragraphs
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
