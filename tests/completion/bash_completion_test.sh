#!/usr/bin/env bash
# folvex's bash completion, driven as a Tab drives it: COMP_LINE and COMP_POINT set as bash sets
# them for the line typed so far, then the function that the file registered for folvex, whose
# COMPREPLY must hold exactly the words that readline puts in place of the end of the line.
#
#   bash tests/completion/bash_completion_test.sh completions/folvex.bash
set -uo pipefail
completion=$(realpath "${1:?usage: bash_completion_test.sh FILE}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub old.dvi
touch a.dvi b.dvi 'my book.dvi' notes.txt .hidden.dvi sub/c.dvi sub/d.tex 'v:1.dvi' 'x"y.dvi'

# shellcheck source=/dev/null
source "$completion"
function=$(complete -p folvex 2>/dev/null | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
if [ -z "$function" ]; then
  echo "FAIL: $completion registers no function for folvex"
  exit 1
fi

failures=0
checked=0
# The line typed, with | where the cursor stands (at the end when there is none), and the words
# expected, one per line, in any order.
expect() {
  local typed=$1 want=$2 line point
  line=${typed/|/}
  if [[ $typed == *'|'* ]]; then
    point=${typed%%|*}
    point=${#point}
  else
    point=${#line}
  fi
  # The function reads the line; COMP_WORDS as bash would cut it matters only to one that reads
  # them, so the words are cut at blanks alone here.
  local -a words
  read -ra words <<<"${line:0:point}"
  [[ ${line:0:point} == *' ' ]] && words+=('')
  COMP_LINE=$line COMP_POINT=$point COMP_WORDS=("${words[@]}") COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  "$function" folvex "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort)
  want=$(printf '%s' "$want" | sed '/^$/d' | LC_ALL=C sort)
  checked=$((checked + 1))
  if [[ $got != "$want" ]]; then
    failures=$((failures + 1))
    printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$typed" "${want//$'\n'/ | }" \
      "${got//$'\n'/ | }"
  fi
}

# Hidden ones too, as bash's own file name completion offers them.
files=$'.hidden.dvi\na.dvi\nb.dvi\nmy book.dvi\nold.dvi\nsub\nv:1.dvi\nx"y.dvi'
options=$'-f\n-l\n-n\n-i\n-x\n-m\n-q\n-r\n--help\n--version'

# File names: DVI files and directories, for the input and the output alike.
expect 'folvex ' "$files"
expect 'folvex a' 'a.dvi'
expect 'folvex -q a.dvi ' "$files"
expect 'folvex sub/' 'sub/c.dvi'
expect 'folvex .h' '.hidden.dvi'
expect 'folvex my\ b' 'my book.dvi'
expect "folvex 'my b" 'my book.dvi'
expect 'folvex "my b' 'my book.dvi'
expect 'folvex no' ''
# Readline replaces what follows a colon (a character of COMP_WORDBREAKS), not the whole name.
expect 'folvex v:' '1.dvi'
expect 'folvex v:1' '1.dvi'
expect 'folvex "v:' 'v:1.dvi'
expect 'folvex x\"' 'x"y.dvi'
# The cursor inside the line: only what stands before it counts.
expect 'folvex a| -q' 'a.dvi'
# Options, also after file names, values and each other.
expect 'folvex -' "$options"
expect 'folvex --' $'--help\n--version'
expect 'folvex -f' '-f'
expect 'folvex a.dvi -x 3 -' "$options"
# The value of an option given as the next argument is not a file name, whatever it looks like,
# and is not completed; an attached value takes no argument of its own.
expect 'folvex -m ' ''
expect 'folvex -f ' ''
expect 'folvex -i 2..4 ' "$files"
expect 'folvex -m 2:0,1 ' "$files"
expect 'folvex -m2:0,1 ' "$files"
expect "folvex -m '2:0,1(148mm,0mm)' a" 'a.dvi'
expect 'folvex -m -r ' "$files"
expect 'folvex -f -q a' 'a.dvi'
expect 'folvex -f -m ' "$files"
expect 'folvex -q -r a' 'a.dvi'
# Nothing is read after --help or --version.
expect 'folvex --help ' ''
expect 'folvex a.dvi --version -' ''

echo "bash completion: $((checked - failures)) passed, $failures failed"
[ "$failures" = 0 ]
