#!/usr/bin/env zsh
# folvex's zsh completion, driven as a Tab drives it: an interactive zsh in a pseudo-terminal
# (zpty) loads the completion system with the folder of _folvex first on $fpath, a line is typed
# and completed with Tab, and the matches the completion system is given (compadd, wrapped to
# note them) must be exactly the expected ones.
#
#   zsh -f tests/completion/zsh_completion_test.zsh completions
emulate -L zsh
setopt no_unset
zmodload zsh/zpty

completions=${1:a}
scratch=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf $scratch' EXIT
noted=$scratch/noted
work=$scratch/work
mkdir -p $work/sub $work/old.dvi
cd $work
touch a.dvi b.dvi 'my book.dvi' notes.txt .hidden.dvi sub/c.dvi sub/d.tex

# Waits until the shell has run the line that writes word to $noted.
await() {
  local word=$1 i
  for i in {1..200}; do
    [[ -f $noted ]] && grep -qx -- $word $noted && return 0
    sleep 0.05
  done
  print -r -- "FAIL: the shell under zpty did not answer ($word)"
  return 1
}

zpty shell zsh -f -i
zpty -w shell "PS1=''; fpath=(${(q)completions} \$fpath); autoload -Uz compinit; compinit -u -D"
# The matches each call adds are noted first. Calls that only ask (-O, -A, -D) are the
# completion system's own at work.
zpty -w shell 'compadd() {
  if (( ${argv[(I)-[OAD]]} )); then builtin compadd "$@"; return; fi
  local -a found; builtin compadd -A found "$@"; (( $#found )) && print -rl -- $found >>'${(q)noted}'
  builtin compadd "$@"
}'
zpty -w shell "cd ${(q)work}; print READY >>${(q)noted}"
await READY || exit 1

failures=0
checked=0
# The line typed before the Tab, and the matches expected, one per line, as the shell would
# insert them (quoted), in any order.
expect() {
  local typed=$1 want=$2 got
  rm -f $noted
  zpty -w -n shell "$typed"$'\t'
  # Ctrl-U drops the line, and the next one says that the completion has run.
  zpty -w shell $'\x15'"print DONE >>${(q)noted}"
  await DONE || { (( failures += 1 )); return 0 }
  got=$(grep -vx DONE $noted | LC_ALL=C sort -u)
  want=$(print -r -- $want | sed '/^$/d' | LC_ALL=C sort -u)
  (( checked += 1 ))
  if [[ $got != $want ]]; then
    (( failures += 1 ))
    print -r -- "FAIL: $typed"
    print -r -- "  expected: ${want//$'\n'/ | }"
    print -r -- "  got:      ${got//$'\n'/ | }"
  fi
  return 0
}

names=$'a.dvi\nb.dvi\nmy\\ book.dvi\nold.dvi\nsub'
flags=$'-f\n-l\n-n\n-i\n-x\n-m\n-q\n-r\n--help\n--version'

# File names: DVI files and directories, for the input and the output alike.
expect 'folvex ' $names
expect 'folvex a' 'a.dvi'
expect 'folvex -q a.dvi ' $names
expect 'folvex sub/' 'c.dvi'
expect 'folvex my\ b' 'my\ book.dvi'
# Where no DVI file or directory fits, zsh's _files offers every file.
expect 'folvex no' 'notes.txt'
# Options, also after file names, values and each other.
expect 'folvex -' $flags
expect 'folvex --' $'--help\n--version'
expect 'folvex a.dvi -x 3 -' $flags
# A value given as the next argument is not a file name and is not completed; one attached takes
# no argument of its own.
expect 'folvex -m ' ''
expect 'folvex -f ' ''
expect 'folvex -m 2:0,1 ' $names
expect 'folvex -m2:0,1 ' $names
expect "folvex -m '2:0,1(148mm,0mm)' a" 'a.dvi'
expect 'folvex -q -r a' 'a.dvi'
# Nothing follows --help or --version.
expect 'folvex --help ' ''

print -r -- "zsh completion: $(( checked - failures )) passed, $failures failed"
(( failures == 0 ))
