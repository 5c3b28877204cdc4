# bash completion for folvex: its options, and DVI files and directories for the file names; no
# completion for the values of -f, -l, -n, -i, -x and -m. Needs nothing but bash: bash-completion
# loads it from share/bash-completion/completions/folvex, and `source folvex.bash` loads it alone.

# The words of the command line up to the cursor, without their quotes, in _folvex_words. They are
# split at blanks outside quotes, as the shell will split them for folvex, and not as COMP_WORDS
# is, which bash also cuts at the characters of COMP_WORDBREAKS: at the colon of -m2:0,1, say.
# Readline replaces only what follows the last of those in the word at the cursor; its offset in
# the word is _folvex_kept.
_folvex_split() {
  local line=${COMP_LINE:0:COMP_POINT} word= quote= started= c i
  local breaks=${COMP_WORDBREAKS//[\"\' $'\t\n']/}
  _folvex_words=()
  _folvex_kept=0
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ -n $quote ]]; then
      if [[ $c == "$quote" ]]; then
        quote=
      elif [[ $quote == '"' && $c == '\' ]]; then
        ((i += 1))
        word+=${line:i:1}
      else
        word+=$c
      fi
    elif [[ $c == [[:blank:]] ]]; then
      if [[ -n $started ]]; then
        _folvex_words+=("$word")
      fi
      word= started= _folvex_kept=0
    else
      started=1
      if [[ $c == [\"\'] ]]; then
        quote=$c
      elif [[ $c == '\' ]]; then
        ((i += 1))
        word+=${line:i:1}
      else
        word+=$c
        if [[ $breaks == *"$c"* ]]; then
          _folvex_kept=${#word}
        fi
      fi
    fi
  done
  _folvex_words+=("$word")
}

_folvex() {
  local -a _folvex_words
  local _folvex_kept
  _folvex_split
  local last=$((${#_folvex_words[@]} - 1)) i
  local cur=${_folvex_words[last]}
  COMPREPLY=()
  for ((i = 1; i < last; i++)); do
    case ${_folvex_words[i]} in
      --help | --version)
        return 0 # nothing after them is read
        ;;
      -[filmnx])
        # Its value is the next word, whatever it looks like.
        if ((++i == last)); then
          return 0
        fi
        ;;
    esac
  done
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-f -l -n -i -x -m -q -r --help --version' -- "$cur"))
    return 0
  fi
  local IFS=$'\n' name
  for name in $(compgen -d -- "$cur"); do
    COMPREPLY+=("${name:_folvex_kept}")
  done
  for name in $(compgen -f -X '!*.dvi' -- "$cur"); do
    if [[ ! -d $name ]]; then
      COMPREPLY+=("${name:_folvex_kept}")
    fi
  done
}

complete -o filenames -F _folvex folvex
