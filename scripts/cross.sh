#!/usr/bin/env bash
# Cross-builds folvex and its tests for another kind of system, runs the tests there through
# an emulator (CMAKE_CROSSCOMPILING_EMULATOR: wine, qemu-user), and compares the program's
# outputs with the native build's byte for byte.
#
#   bash scripts/cross.sh windows    MinGW-w64, tests and runs under wine
#   bash scripts/cross.sh aarch64    Linux on 64-bit ARM, under qemu-aarch64
#   bash scripts/cross.sh s390x      Linux on big-endian s390x, under qemu-s390x
#
# GoogleTest is not packaged for these targets: it is built once from the sources libgtest-dev
# ships (/usr/src/googletest) with the cross compiler, into build-cross/TARGET/gtest. Needs the
# cross compilers, wine and qemu-user: FOLVEX_CROSS_DEPS=1 bash scripts/install-deps.sh. The
# native build is build/ (tests/run.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
target=${1:?usage: cross.sh windows|aarch64|s390x}
parallel=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
case $target in
  windows) toolchain=$root/cmake/mingw-w64-x86_64.cmake ;;
  aarch64 | s390x) toolchain=$root/cmake/linux-$target.cmake ;;
  *) echo "cross.sh: no such target: $target" >&2; exit 2 ;;
esac
build=$root/build-cross/$target
prefix=$build/gtest

if [ "$target" = windows ]; then
  # A prefix of our own, made without a display or a question: no Mono, no Gecko.
  export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -d "$WINEPREFIX" ]; then
    wineboot --init </dev/null >/dev/null 2>&1 || true
    # wineboot leaves the prefix's server finishing the set-up; the tests start once it is done.
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
fi

if [ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$build/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$build/gtest-build" -j "$parallel" >/dev/null
  cmake --install "$build/gtest-build" >/dev/null
fi

cmake -S . -B "$build/folvex" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DFOLVEX_TARGET_PREFIX="$prefix" >/dev/null
cmake --build "$build/folvex" -j "$parallel"
repeat=()
if [ "$target" = windows ]; then
  # Now and then wine fails to start one of many test processes at once: it ends at once with no
  # output, not even gtest's first line. A test that fails is run once more there; what fails
  # twice fails the run, and the native builds run every test once.
  repeat=(--repeat until-pass:2)
fi
ctest --test-dir "$build/folvex" --output-on-failure -j "$parallel" "${repeat[@]}"

# The program's outputs against the native build's, byte for byte, on the corpus the tests
# build: the TeX-made test inputs and the bundled sample.
native=$root/build/folvex
if [ ! -x "$native" ]; then
  echo "cross.sh: no native build to compare with: run bash tests/run.sh first" >&2
  exit 1
fi
work=$build/compare
rm -rf "$work"
mkdir -p "$work/inputs"
# Plain TeX makes each, unless its first line names another program (% !TEX program = platex).
for src in tests/data/tex/*.tex; do
  engine=$(sed -n '1s/^% !TEX program = \([a-z]*\)$/\1/p' "$src")
  (cd "$work/inputs" && "${engine:-tex}" -interaction=batchmode "$root/$src" >/dev/null)
done
cp examples/sample.dvi "$work/inputs/"
inputs=("$work"/inputs/*.dvi)

if [ "$target" != windows ]; then
  # The statistics of compare_outputs.py: every command line, damaged variants too.
  runner=$build/folvex-emulated
  printf '#!/bin/sh\nexec qemu-%s -L /usr/%s-linux-gnu %s "$@"\n' "$target" "$target-linux-gnu" \
    "$build/folvex/folvex" >"$runner"
  chmod +x "$runner"
  JOBS=$parallel python3 bench/compare_outputs.py "$native" "$runner" "$work/runs" "${inputs[@]}"
  exit 0
fi

# folvex.exe to a named file and to standard output, under a few layouts, on every input.
exe=$build/folvex/folvex.exe
layouts=("" "-m 2:0,1(148mm,0mm)" "-r" "-m 4:-3,0(148mm,0mm),1(0mm,210mm),-2(148mm,210mm)")
differ=0
compared=0
cd "$work"
for input in "${inputs[@]}"; do
  name=$(basename "$input")
  cp "$input" "$name"
  for layout in "${layouts[@]}"; do
    read -ra args <<<"$layout"
    "$native" -q "${args[@]}" "$name" linux.dvi
    wine "$exe" -q "${args[@]}" "$name" windows.dvi </dev/null
    wine "$exe" -q "${args[@]}" "$name" </dev/null >windows-stdout.dvi
    for made in windows.dvi windows-stdout.dvi; do
      compared=$((compared + 1))
      if ! cmp -s linux.dvi "$made"; then
        echo "DIFFERENT: $name $layout ($made)"
        differ=$((differ + 1))
      fi
    done
  done
done
# Names as Windows users write them: a drive letter and backslashes, completed with ".dvi"; and
# names outside the ANSI code page, which folvex takes from the wide command line.
dos=$(pwd | tr / '\\')
wine "$exe" -q "Z:$dos\\sample" "Z:$dos\\backslashed" </dev/null
"$native" -q sample.dvi linux.dvi
cp sample.dvi "Ωμέγα-示例.dvi"
LC_ALL=C.UTF-8 wine "$exe" -q "Ωμέγα-示例" "出力" </dev/null
for made in backslashed.dvi "出力.dvi"; do
  compared=$((compared + 1))
  if ! cmp -s linux.dvi "$made"; then
    echo "DIFFERENT: sample.dvi ($made)"
    differ=$((differ + 1))
  fi
done
# A closed standard output is written to in vain (status 255), as on Linux; the input is never the
# output, also through a hard link, which only the volume and file index tell apart.
status=0
wine "$exe" -q sample.dvi >&- </dev/null || status=$?
if [ "$status" != 255 ]; then
  echo "folvex.exe with standard output closed: status $status, not 255"
  differ=$((differ + 1))
fi
ln -f sample.dvi hard.dvi
# The error stream is text, its lines end in CR LF there.
message=$(wine "$exe" -q sample.dvi hard.dvi 2>&1 </dev/null | tr -d '\r' || true)
if [ "$message" != "! output file is the same as the input file" ] || ! cmp -s sample.dvi hard.dvi; then
  echo "folvex.exe wrote over its input through a hard link: $message"
  differ=$((differ + 1))
fi
# The input as the output in each way a shell or a name makes it: refused, and the input left as
# it was (but for >, where the shell empties it first). Wine gives no file index for an inherited
# standard output, so the check must tell the file another way, or refuse. Standard output on
# another file, a pipe or the console is written. A run that leaves no message and the input as it
# was never ran: about once in a thousand runs wine starts no program and says nothing (seen with
# 1<>, in CI and in a loop), and such a run is made again; one that wrote over its input changes
# it, one that refused says so.
for redirection in '>' '>>' '1<>' named; do
  for _ in 1 2 3; do
    cp sample.dvi s2.dvi
    if [ "$redirection" = named ]; then
      message=$(wine "$exe" -q s2.dvi s2.dvi 2>&1 </dev/null | tr -d '\r' || true)
    else
      message=$(eval "wine \"\$exe\" -q s2.dvi 2>&1 $redirection s2.dvi </dev/null" | tr -d '\r' || true)
    fi
    if [ -n "$message" ] || ! cmp -s sample.dvi s2.dvi; then
      break
    fi
    echo "folvex.exe with its input as output ($redirection): no message and the input untouched; again"
  done
  if [ "$message" != "! output file is the same as the input file" ] ||
    { [ "$redirection" != '>' ] && ! cmp -s sample.dvi s2.dvi; }; then
    echo "folvex.exe with its input as output ($redirection): $message; $(wc -c <s2.dvi) bytes left"
    differ=$((differ + 1))
  fi
done
for redirection in '>' '>>' '1<>' '|'; do
  rm -f other.dvi
  status=0
  if [ "$redirection" = '|' ]; then
    wine "$exe" -q sample.dvi </dev/null | cat >other.dvi || status=$?
  else
    eval "wine \"\$exe\" -q sample.dvi $redirection other.dvi </dev/null" || status=$?
  fi
  compared=$((compared + 1))
  if [ "$status" != 0 ] || ! cmp -s linux.dvi other.dvi; then
    echo "folvex.exe to standard output on another file or a pipe ($redirection): status $status"
    differ=$((differ + 1))
  fi
done
# A console: the bytes go to the terminal that script(1) makes, and the run ends well.
if command -v script >/dev/null; then
  status=0
  script -qec "wine '$exe' -q sample.dvi </dev/null" /dev/null >/dev/null || status=$?
  if [ "$status" != 0 ]; then
    echo "folvex.exe to the console: status $status"
    differ=$((differ + 1))
  fi
fi
# --help and --version go to a binary standard output too, with the Linux build's bytes.
for asked in --help --version; do
  compared=$((compared + 1))
  if ! cmp -s <("$native" "$asked") <(wine "$exe" "$asked" </dev/null); then
    echo "DIFFERENT: folvex.exe $asked"
    differ=$((differ + 1))
  fi
done
# An output name that ends in a separator, either one, is a directory and is refused.
mkdir -p sub
for name in 'sub\' sub/; do
  message=$(wine "$exe" -q sample.dvi "$name" 2>&1 </dev/null | tr -d '\r' || true)
  if [ "$message" != "! can't open output file" ] || [ -e sub/.dvi ]; then
    echo "folvex.exe took the directory $name for an output file: $message"
    differ=$((differ + 1))
  fi
done
echo "$compared outputs of folvex.exe compared with the Linux build's; $differ differ"
[ "$differ" = 0 ]
