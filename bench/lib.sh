# Shared by the bench scripts: timing with hyperfine (or repeated runs when it is missing)
# and a table of medians with each command's ratio to the first one, the baseline.

# bench_run JSON RUNS NAME1 CMD1 [NAME2 CMD2 ...]
# Times every command in one batch, warm cache (warm-up runs first), through a shell so that
# redirections work; writes hyperfine's JSON (or an equivalent) to JSON.
bench_run() {
  local json=$1 runs=$2
  shift 2
  if command -v hyperfine >/dev/null; then
    local args=()
    while [ $# -gt 0 ]; do
      args+=(-n "$1" "$2")
      shift 2
    done
    hyperfine --warmup 3 --runs "$runs" --style basic --export-json "$json" "${args[@]}" >&2
  else
    echo "hyperfine not found: $runs timed runs per command after 3 warm-up runs" >&2
    python3 - "$json" "$runs" "$@" <<'PY'
import json, subprocess, sys, time
out, runs, rest = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
results = []
for name, cmd in zip(rest[0::2], rest[1::2]):
    for _ in range(3):
        subprocess.run(cmd, shell=True, check=True)
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, shell=True, check=True)
        times.append(time.perf_counter() - t)
    results.append({"command": name, "times": times})
json.dump({"results": results}, open(out, "w"))
PY
  fi
}

# bench_table JSON [OTHER]: one line per command, its median over all runs and its ratio to the
# first command's median; with OTHER (a command name), also its ratio to OTHER's median.
bench_table() {
  python3 - "$@" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
med = {r["command"]: statistics.median(r["times"]) for r in results}
base = results[0]["command"]
other = sys.argv[2] if len(sys.argv) > 2 else None
width = max(len(r["command"]) for r in results)
head = f"{'command':<{width}}  {'median ms':>9}  {'x ' + base:>{len(base) + 2}}"
if other:
    head += f"  {'x ' + other:>{len(other) + 2}}"
print(head)
for r in results:
    name = r["command"]
    line = f"{name:<{width}}  {med[name] * 1000:9.1f}  {med[name] / med[base]:{len(base) + 2}.2f}"
    if other:
        line += f"  {med[name] / med[other]:{len(other) + 2}.2f}"
    print(line)
PY
}

# bench_ratio JSON NAME: the ratio of NAME's median to the first command's, to two places.
bench_ratio() {
  python3 - "$1" "$2" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
med = {r["command"]: statistics.median(r["times"]) for r in results}
print(f"{med[sys.argv[2]] / statistics.median(results[0]['times']):.2f}")
PY
}
