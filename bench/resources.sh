#!/usr/bin/env bash
# Memory and time of folvex on inputs at the edges of what it accepts. Builds folvex in Release
# in build-bench/ and keeps the inputs (bench/make_inputs.py) in bench/work/resources/ (ignored
# by git). Every run writes to /dev/null through standard output and must end with status 0.
#   RUNS (default 5) runs per case; the time is their median, the memory their largest
#   maximum resident set size as /usr/bin/time reports it (Debian package time).
# What it shows: memory is the mapped input, the output buffer and a constant, plus a few bytes
# per input page, whatever a page holds or how often it is placed; time at most doubles when the
# input doubles.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
work=${WORK_DIR:-$repo/bench/work}/resources
runs=${RUNS:-5}

if [ ! -x /usr/bin/time ]; then
  echo "resources.sh: needs /usr/bin/time (apt-get install time)" >&2
  exit 1
fi
rm -f "$work"/*.part

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFOLVEX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target folvex >/dev/null
python3 "$repo/bench/make_inputs.py" "$work"

python3 - "$build/folvex" "$work" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

folvex, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
same_page_32 = ",".join(["0"] * 32)

cases = [
    # name, arguments, input pages
    ("tiny", ["tiny.dvi"], 1),
    ("32767 empty pages", ["empty-32767.dvi"], 32767),
    ("65535 empty pages", ["empty-65535.dvi"], 65535),
    ("one 50 MB special", ["special-50mb.dvi"], 1),
    ("one 100 MB special", ["special-100mb.dvi"], 1),
    ("20000 text pages", ["text-20000.dvi"], 20000),
    ("40000 text pages", ["text-40000.dvi"], 40000),
    ("20000 pages x 32 entries", ["-m", same_page_32, "text-20000.dvi"], 20000),
    ("40000 pages x 32 entries", ["-m", same_page_32, "text-40000.dvi"], 40000),
]

def measure(args):
    """Median wall time in seconds, largest max RSS in KiB, over `runs` runs."""
    times, rss = [], []
    report = os.path.join(work, "time.txt")
    with open(os.devnull, "wb") as null:
        for _ in range(runs):
            # /usr/bin/time is a small process of its own: a child forked straight from
            # Python would report Python's resident set, which exec does not reset.
            start = time.perf_counter()
            run = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M", folvex, "-q"] + args,
                                 cwd=work, stdout=null, stderr=subprocess.PIPE)
            times.append(time.perf_counter() - start)
            if run.returncode != 0:
                sys.exit(f"folvex {' '.join(args)}: status {run.returncode}: {run.stderr.decode()}")
            rss.append(int(open(report).read().split()[-1]))
    return statistics.median(times), max(rss)

results = {}
width = max(len(c[0]) for c in cases)
print(f"{'case':<{width}}  {'input MB':>8}  {'max RSS KiB':>11}  {'median s':>8}")
for name, args, pages in cases:
    size = os.path.getsize(os.path.join(work, args[-1])) / 1e6
    t, kib = measure(args)
    results[name] = (t, kib, pages)
    print(f"{name:<{width}}  {size:8.1f}  {kib:11d}  {t:8.3f}")

base = results["tiny"][1]
print()
print("memory above the tiny run, per input page:")
for name in ("32767 empty pages", "65535 empty pages", "40000 text pages",
             "40000 pages x 32 entries"):
    t, kib, pages = results[name]
    print(f"  {name:<{width}}  +{kib - base:6d} KiB  {(kib - base) * 1024 / pages:5.1f} bytes/page")
for name in ("one 50 MB special", "one 100 MB special"):
    print(f"  {name:<{width}}  +{results[name][1] - base:6d} KiB for the page")
print()
print("time when the input doubles (and net of the tiny run's start-up time):")
startup = results["tiny"][0]
for small, big in (("32767 empty pages", "65535 empty pages"),
                   ("one 50 MB special", "one 100 MB special"),
                   ("20000 text pages", "40000 text pages"),
                   ("20000 pages x 32 entries", "40000 pages x 32 entries")):
    ratio = results[big][0] / results[small][0]
    net = (results[big][0] - startup) / (results[small][0] - startup)
    print(f"  {big:<{width}}  {ratio:5.2f} ({net:4.2f}) x {small}")
PY
