#!/usr/bin/env bash
# Fuzzes whole runs of folvex (command line and input file) with libFuzzer, ASan and UBSan.
#
#   bash scripts/fuzz.sh [SECONDS]   build the libFuzzer target (CMake, FOLVEX_FUZZ=ON, clang) and
#                                     fuzz for SECONDS (default 60), starting from fuzz/seeds and
#                                     fuzz/regressions
#   bash scripts/fuzz.sh seeds        regenerate fuzz/seeds from the builder fixtures and TeX
#   bash scripts/fuzz.sh coverage     line and branch coverage of the program by the corpora
#                                     (seeds, regressions and fuzz/corpus-work), with llvm-cov
#
# Environment: FUZZ_JOBS parallel fuzzing processes (default 2), FUZZ_MAX_LEN largest input in
# bytes (default 65536). Needs clang++ and libFuzzer (Debian: clang, libclang-rt-dev; run
# FOLVEX_FUZZ_DEPS=1 bash scripts/install-deps.sh). Reports how many cases were not run because
# their output could exceed 256 MiB. Fails on any crash, leak, sanitizer report, harness check
# or time-out; the input that did it is left in build-fuzz/artifacts/, and
# build-fuzz/cmake/fuzz/folvex_fuzz_replay --show FILE replays it. New corpus entries go to
# fuzz/corpus-work/ (not kept in git). A fixed fault's input belongs in fuzz/regressions/, which
# ctest replays with the ordinary build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz
parallel=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

need_clang() {
  if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh: clang++ not found; run FOLVEX_FUZZ_DEPS=1 bash scripts/install-deps.sh" >&2
    exit 1
  fi
}

if [ "${1:-}" = seeds ]; then
  for tool in tex platex; do
    command -v $tool >/dev/null || { echo "fuzz.sh seeds: needs $tool" >&2; exit 1; }
  done
  cmake -S . -B "$build/seeds" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build/seeds" -j "$parallel" --target folvex_fuzz_seeds folvex_fuzz_replay
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  inputs=(sample="$root/examples/sample.dvi")
  # TeX stamps the preamble comment with the time of the run. SOURCE_DATE_EPOCH with
  # FORCE_SOURCE_DATE=1 fixes it where TeX honours them (Debian's TeX of 2022 does not), and the
  # stamp is set to one fixed time afterwards in any case, so that the seeds stay the same.
  export SOURCE_DATE_EPOCH=1797944040 FORCE_SOURCE_DATE=1
  # Plain TeX's files from fuzz/tex, pLaTeX's from fuzz/tex/platex.
  for source in fuzz/tex/*.tex fuzz/tex/platex/*.tex; do
    name=$(basename "$source" .tex)
    engine=tex
    case $source in fuzz/tex/platex/*) engine=platex ;; esac
    (cd "$tmp" && $engine -interaction=nonstopmode "$root/$source" >/dev/null)
    perl -0777 -i -pe 's/^(.{15} TeX output )\d{4}\.\d\d\.\d\d:\d{4}/${1}2026.12.22:1254/s' \
      "$tmp/$name.dvi"
    inputs+=("$name=$tmp/$name.dvi")
  done
  rm -rf fuzz/seeds
  "$build/seeds/fuzz/folvex_fuzz_seeds" fuzz/seeds "${inputs[@]}"
  "$build/seeds/fuzz/folvex_fuzz_replay" fuzz/seeds
  exit 0
fi

if [ "${1:-}" = coverage ]; then
  need_clang
  for tool in llvm-profdata llvm-cov; do
    command -v "$tool" >/dev/null || { echo "fuzz.sh coverage: needs $tool (llvm)" >&2; exit 1; }
  done
  cov=$build/coverage
  cmake -S . -B "$cov" -DCMAKE_CXX_COMPILER=clang++ -DFOLVEX_COVERAGE=ON \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 >/dev/null
  cmake --build "$cov" -j "$parallel" --target folvex_fuzz_replay
  rm -f "$cov"/*.profraw
  mkdir -p fuzz/corpus-work
  LLVM_PROFILE_FILE="$cov/%p.profraw" TMPDIR=$cov "$cov/fuzz/folvex_fuzz_replay" fuzz/seeds \
    fuzz/regressions fuzz/corpus-work
  llvm-profdata merge -sparse "$cov"/*.profraw -o "$cov/merged.profdata"
  llvm-cov report "$cov/fuzz/folvex_fuzz_replay" -instr-profile="$cov/merged.profdata" \
    "$root/cli/" "$root/dvi_in/" "$root/layout/" "$root/dvi_out/"
  exit 0
fi

seconds=${1:-60}
jobs=${FUZZ_JOBS:-2}
max_len=${FUZZ_MAX_LEN:-65536}

need_clang
if ! compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null; then
  echo "fuzz.sh: libclang_rt.fuzzer not found; run FOLVEX_FUZZ_DEPS=1 bash scripts/install-deps.sh" >&2
  exit 1
fi

# The build CMake describes for tests and sanitizers, under clang with FOLVEX_FUZZ: ASan and
# UBSan everywhere, libFuzzer's coverage feedback from the program's library only. -O1 -g, as
# sanitizer builds usually run.
cmake -S . -B "$build/cmake" -DCMAKE_CXX_COMPILER=clang++ -DFOLVEX_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build "$build/cmake" -j "$parallel" --target folvex_fuzz folvex_fuzz_replay
fuzzer=$build/cmake/fuzz/folvex_fuzz
mkdir -p "$root/fuzz/corpus-work"

# Replay what is known first: a regression that comes back fails here, whatever the fuzzing.
run=$build/run
rm -rf "$run" "$build/artifacts"
mkdir -p "$run" "$build/artifacts"
export TMPDIR=$run
# Each process adds the number of cases it did not run (output over 256 MiB, or declined by the
# model) to this file.
export FOLVEX_FUZZ_SKIPPED=$build/skipped
rm -f "$FOLVEX_FUZZ_SKIPPED"
"$fuzzer" -runs=0 fuzz/seeds fuzz/regressions 2>&1 | tail -n 3

echo "fuzzing for ${seconds}s with $jobs processes"
status=0
"$fuzzer" \
  -fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
  -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len="$max_len" \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
  "$root/fuzz/corpus-work" "$root/fuzz/seeds" "$root/fuzz/regressions" \
  >"$build/fuzz.log" 2>&1 || status=$?
grep -E '^#[0-9]+: cov:' "$build/fuzz.log" | tail -n 1 || true
grep -E 'stat::|INFO: fuzzed for|==ERROR|ERROR:|runtime error|fuzz check failed' "$build/fuzz.log" \
  | head -n 20 || true

skipped=0
if [ -f "$FOLVEX_FUZZ_SKIPPED" ]; then
  skipped=$(awk '$2 != "declined:" { n += $1 } END { print n + 0 }' "$FOLVEX_FUZZ_SKIPPED")
fi
echo "cases not run, their output could exceed 256 MiB: $skipped"
# And those whose output the model declines to tell, by its reason.
if [ -f "$FOLVEX_FUZZ_SKIPPED" ]; then
  awk '$2 == "declined:" { n = $1; $1 = ""; $2 = ""; sub(/^  /, ""); by[$0] += n }
    END { for (r in by) print "cases not run, the model declines them: " by[r] " " r }' \
    "$FOLVEX_FUZZ_SKIPPED"
fi
artifacts=$(find "$build/artifacts" -type f | wc -l)
if [ "$status" != 0 ] || [ "$artifacts" != 0 ] \
  || grep -qE '==ERROR|runtime error|fuzz check failed|ERROR: libFuzzer' "$build/fuzz.log"; then
  echo "fuzz.sh: FAILED (libFuzzer status $status, $artifacts artifacts in $build/artifacts)" >&2
  find "$build/artifacts" -type f >&2
  exit 1
fi
echo "fuzz.sh: no faults found"
