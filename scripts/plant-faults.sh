#!/usr/bin/env bash
# Holds the fuzz harness to the faults it must find: plants each fault of scripts/faults/plants.tsv,
# one at a time, into a scratch copy of the tree, and runs the harness against it: first a replay
# of the seeds and regressions, then, if that passes, a fuzz run from them.
#
#   bash scripts/plant-faults.sh [NAME...]   all faults, or the ones named
#
# Environment: PLANT_SECONDS longest fuzz run per fault (default 300), PLANT_JOBS fuzzing
# processes (default 2), PLANT_SEEDS and PLANT_REGRESSIONS other corpora to start from (default
# fuzz/seeds and fuzz/regressions), PLANT_KEEP=1 keeps the scratch copy. Prints, per fault, whether it was
# found and how long it took (0 s: the replay found it). Fails when a fault was not found, when a
# plant's text is not in the code (re-target it in plants.tsv) or when a planted copy does not
# build. The worktree itself is never changed. Needs what scripts/fuzz.sh needs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
table=$root/scripts/faults/plants.tsv
seconds=${PLANT_SECONDS:-300}
jobs=${PLANT_JOBS:-2}
parallel=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/folvex-plants-XXXXXX")
if [ "${PLANT_KEEP:-}" != 1 ]; then
  trap 'rm -rf "$scratch"' EXIT
fi
tree=$scratch/tree
pristine=$scratch/pristine
mkdir -p "$tree" "$pristine"
# The files of the tree as they stand, committed or not; no build directories.
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - -f "$scratch/tree.tar"
tar -x -C "$tree" -f "$scratch/tree.tar"
tar -x -C "$pristine" -f "$scratch/tree.tar"

names=()
while IFS=$'\t' read -r name _; do
  case $name in '' | '#'*) continue ;; esac
  if [[ " ${names[*]} " != *" $name "* ]]; then
    names+=("$name")
  fi
done <"$table"
if [ $# -gt 0 ]; then
  for want in "$@"; do
    [[ " ${names[*]} " == *" $want "* ]] || { echo "plant-faults.sh: no fault $want" >&2; exit 1; }
  done
  names=("$@")
fi

# Applies the substitutions of fault $1 to the tree (FILE FIND REPLACE per line); with --check,
# only tells whether each text is there exactly once.
plant() {
  local fault=$1 mode=${2:-} status=0
  while IFS=$'\t' read -r name file find replace; do
    [ "$name" = "$fault" ] || continue
    if ! FIND=$find REPLACE=$replace MODE=$mode perl -0777 -i -pe '
        my ($f, $r) = ($ENV{FIND}, $ENV{REPLACE});
        s/\\n/\n/g for $f, $r;
        my $n = () = /\Q$f\E/g;
        if ($n != 1) { print STDERR "  $ARGV: the text to find occurs $n times: $ENV{FIND}\n"; exit 1 }
        s/\Q$f\E/$r/ unless $ENV{MODE} eq "--check";' "$tree/$file"; then
      echo "plant-faults.sh: fault $fault no longer fits $file; re-target it in $table" >&2
      status=1
    fi
  done <"$table"
  return $status
}

unplant() {
  local fault=$1
  while IFS=$'\t' read -r name file _; do
    [ "$name" = "$fault" ] && cp "$pristine/$file" "$tree/$file"
  done <"$table"
  return 0
}

stale=0
for fault in "${names[@]}"; do
  plant "$fault" --check || stale=1
done
[ "$stale" = 0 ] || exit 1

build=$scratch/build
echo "building the fuzz target in $scratch"
cmake -S "$tree" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DFOLVEX_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build "$build" -j "$parallel" --target folvex_fuzz >/dev/null
fuzzer=$build/fuzz/folvex_fuzz
export TMPDIR=$scratch/run
mkdir -p "$TMPDIR"
seeds=$(realpath "${PLANT_SEEDS:-$tree/fuzz/seeds}")
regressions=$(realpath "${PLANT_REGRESSIONS:-$tree/fuzz/regressions}")
replay() {
  "$fuzzer" -runs=0 -artifact_prefix="$scratch/" "$seeds" "$regressions"
}
replay >"$scratch/clean.log" 2>&1 || {
  echo "plant-faults.sh: the seeds fail without any fault planted; see $scratch/clean.log" >&2
  PLANT_KEEP=1
  exit 1
}

missed=0
results=()
for fault in "${names[@]}"; do
  plant "$fault"
  log=$scratch/$fault.log
  if ! cmake --build "$build" -j "$parallel" --target folvex_fuzz >"$log" 2>&1; then
    echo "plant-faults.sh: $fault does not build; see $log" >&2
    trap - EXIT
    exit 1
  fi
  found=no
  took=-
  if ! replay >"$log" 2>&1; then
    found="by the replay"
    took=0
  else
    corpus=$scratch/corpus-$fault
    rm -rf "$corpus" "$scratch/artifacts"
    mkdir -p "$corpus" "$scratch/artifacts"
    start=$(date +%s)
    status=0
    "$fuzzer" -fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
      -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
      -artifact_prefix="$scratch/artifacts/" "$corpus" "$seeds" "$regressions" >"$log" 2>&1 ||
      status=$?
    took=$(($(date +%s) - start))
    if [ "$status" != 0 ] || [ -n "$(ls -A "$scratch/artifacts")" ]; then
      found="by fuzzing"
    fi
  fi
  why=$(grep -m1 -oE 'fuzz check failed: .{0,110}|ERROR: AddressSanitizer: [a-z-]+|runtime error: .{0,80}|Assertion .{0,80}' \
    "$log" || true)
  if [ "$found" = no ]; then
    missed=$((missed + 1))
    why="not found in ${seconds}s"
  fi
  results+=("$(printf '%-26s %-14s %5s s  %s' "$fault" "$found" "$took" "$why")")
  echo "${results[-1]}"
  unplant "$fault"
done

echo
echo "fault                      found          time   first report"
printf '%s\n' "${results[@]}"
if [ "$missed" != 0 ]; then
  echo "plant-faults.sh: $missed of ${#names[@]} faults not found" >&2
  exit 1
fi
echo "plant-faults.sh: all ${#names[@]} faults found"
