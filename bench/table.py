#!/usr/bin/env python3
"""Times folvex against `cat IN > OUT` on real inputs, in alternating rounds, and prints a table.

    table.py FOLVEX WORKDIR [INPUT ...]

Each INPUT is a name of a file in WORKDIR (default: book.dvi book10.dvi tiny.dvi sample.dvi).
For each input every job below runs once per round, in an order that rotates from round to
round, so that the machine's slow and fast moments fall on all jobs alike, and writes a file of
its own in WORKDIR (out-N.dvi), overwritten one round later; the table gives each job's median and its
ratio to the median of the cat run with the same kind of output file in the same rounds (and, in
brackets, the median of the ratios taken round by round). Commands are started directly, not
through a shell, and redirections are made by this script, so no shell's start-up is timed.

Environment: ROUNDS (default 21; 3 more warm-up rounds are not counted), CPUS (a CPU list such as
0,1: the runs are pinned to those CPUs, as taskset -c would), JOBS (names of jobs to run, comma
separated; default all), JSON (a file to write every time to).
"""

import json
import os
import re
import statistics
import subprocess
import sys
import time

TWO_UP = "2:0,1(5.5in,0in)"
LAST_TEN = "LAST_TEN"  # replaced by the range of the input's last ten pages
HALF = "HALF"  # replaced by h, half the page count raised to a multiple of 4 (docs/guide.md)
FRONTS = "FRONTS"  # the booklet's fronts and backs, as the guide makes them from h
BACKS = "BACKS"
# name, command before IN OUT (None: cat with its output redirected), output file fresh each run
JOBS = [
    ("cat > existing", None, False),
    ("all pages > existing", ["-q"], False),
    ("two-up > existing", ["-q", "-m", TWO_UP], False),
    ("reverse > existing", ["-q", "-r"], False),
    # In input order with gaps: the pages left out are walked for their colours on the way.
    ("odd pages > existing", ["-q", "-m", "2:0"], False),
    ("booklet fronts > existing", ["-q", "-n", HALF, "-m", FRONTS], False),
    ("booklet backs > existing", ["-q", "-n", HALF, "-m", BACKS], False),
    # The pages before them are walked for their colours only.
    ("last ten pages > existing", ["-q", "-i", LAST_TEN], False),
    ("cat > new", None, True),
    ("all pages > new", ["-q"], True),
]


def argv_for(args, pages):
    """The job's arguments for an input of this many pages."""
    h = (pages + 3) // 4 * 2
    words = {LAST_TEN: f"{max(1, pages - 9)}..{pages}", HALF: str(h),
             FRONTS: f"2:-{h + 1},0(148mm,0mm)", BACKS: f"2:1,-{h}(148mm,0mm)"}
    return [words.get(a, a) for a in args]


def pages_written(args, pages):
    """The pages the job's output holds, for dvitype to find."""
    if LAST_TEN in args:
        return min(pages, 10)
    if HALF in args:
        return (pages + 3) // 4 if pages > 1 else 1
    if "-m" in args:
        return (pages + 1) // 2
    return pages


def run_once(argv, stdout_path, output, fresh):
    """Wall time in seconds of one run; stdout_path is opened for it as a shell's > would. A fresh
    run first removes output, the file the run writes."""
    if fresh:
        try:
            os.unlink(output)
        except FileNotFoundError:
            pass
    start = time.perf_counter()
    fd = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    try:
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, fd, 1),
        ])
    finally:
        os.close(fd)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{' '.join(argv)}: status {status}")
    return elapsed


def check_output(path, pages):
    """dvitype must read the whole output and find the expected number of pages in it."""
    run = subprocess.run(["dvitype", "-output-level=0", path], capture_output=True, text=True)
    text = run.stdout
    if run.returncode != 0 or f"totalpages={pages}" not in text or "Bad DVI" in text:
        sys.exit(f"dvitype rejects {path} (expected {pages} pages):\n{text[-2000:]}")


def page_count(path):
    text = subprocess.run(["dvitype", "-output-level=0", path], capture_output=True,
                          text=True).stdout
    return int(re.search(r"totalpages=(\d+)", text).group(1))


def main():
    folvex, work = sys.argv[1], sys.argv[2]
    inputs = sys.argv[3:] or ["book.dvi", "book10.dvi", "tiny.dvi", "sample.dvi"]
    rounds = int(os.environ.get("ROUNDS", "21"))
    wanted = os.environ.get("JOBS")
    jobs = [j for j in JOBS if not wanted or j[0] in wanted.split(",")]
    if os.environ.get("CPUS"):
        cpus = set()
        for part in os.environ["CPUS"].split(","):
            lo, _, hi = part.partition("-")
            cpus.update(range(int(lo), int(hi or lo) + 1))
        os.sched_setaffinity(0, cpus)
    cat = "/bin/cat"
    everything = {}
    print(f"folvex: {folvex}")
    print(f"rounds: {rounds} (+3 warm-up), CPUs: {os.environ.get('CPUS', 'all')}")
    print()
    print("| input | job | median ms | cat median ms | x cat | (paired) |")
    print("|---|---|---|---|---|---|")
    for name in inputs:
        path = os.path.join(work, name)
        null = os.devnull
        pages = page_count(path)  # as dvitype counts them in the input
        commands = {}
        for n, (job, args, fresh) in enumerate(jobs):
            # A file of its own for each job: what overwriting costs depends on how long ago
            # the file was written, here always one round.
            out = os.path.join(work, f"out-{n}.dvi")
            if args is None:
                commands[job] = ([cat, path], out, out, fresh)
            else:
                argv = argv_for(args, pages)
                commands[job] = ([folvex] + argv + [path, out], null, out, fresh)
                # Each folvex job once, its output read back, before any timing.
                run_once(*commands[job])
                check_output(out, pages_written(args, pages))
        times = {job: [] for job in commands}
        order = list(commands)
        for r in range(rounds + 3):
            k = r % len(order)
            for job in order[k:] + order[:k]:
                t = run_once(*commands[job])
                if r >= 3:
                    times[job].append(t)
        everything[name] = times
        for job, _, fresh in jobs:
            base = "cat > new" if fresh else "cat > existing"
            if job == base or base not in times:
                continue
            med = statistics.median(times[job])
            cmed = statistics.median(times[base])
            paired = statistics.median(a / b for a, b in zip(times[job], times[base]))
            print(f"| {name} ({os.path.getsize(path) / 1e6:.1f} MB) | {job} | {med * 1000:.2f} "
                  f"| {cmed * 1000:.2f} | {med / cmed:.2f} | ({paired:.2f}) |")
        sys.stdout.flush()
    if os.environ.get("JSON"):
        with open(os.environ["JSON"], "w") as f:
            json.dump(everything, f)


if __name__ == "__main__":
    main()
