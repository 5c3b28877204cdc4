#!/usr/bin/env python3
"""Runs two folvex binaries on the same inputs and command lines and compares everything a caller
can see: the exit status, the bytes on stdout and stderr, and the output file (or its absence).

    compare_outputs.py OLD NEW WORKDIR INPUT.dvi...

Every input is also damaged in fixed, seeded ways (cut at many places, bytes overwritten, ranges
zeroed), so that the runs that fail are compared as closely as the ones that succeed: which
message wins, and the partial output left behind. Each binary runs in a directory of its own
that holds the same file names, since messages carry the names. Prints one line per difference
and a summary; exits 1 when anything differs.
"""

import multiprocessing
import os
import random
import shutil
import subprocess
import sys

TWO_UP = "2:0,1(5.5in,0in)"
BOOKLET = "4:-3,0(148mm,0mm),1(0mm,210mm),-2(148mm,210mm)"

# Arguments before and after the input name; "OUT" is replaced by the output file name, and
# without it the output goes to stdout.
COMMAND_LINES = [
    ["-q", "IN", "OUT"],
    ["IN", "OUT"],
    ["-q", "IN"],
    ["IN"],
    ["-q", "-r", "IN", "OUT"],
    ["-r", "IN"],
    ["-q", "-m", TWO_UP, "IN", "OUT"],
    ["-m", TWO_UP, "IN", "OUT"],
    ["-q", "-m", BOOKLET, "IN", "OUT"],
    ["-m", "4:1,-2(148mm,0mm)", "IN"],
    ["-q", "-i", "1..3,5", "-x", "2", "IN", "OUT"],
    ["-i", "@2..@3,7", "IN", "OUT"],
    ["-q", "-n", "3", "IN", "OUT"],
    ["-f", "@1", "-l", "(@2)2", "IN", "OUT"],
    ["-q", "-f", "2", "-l", "@-2", "IN"],
    ["-q", "-m", "2:0,0,1,-1(1in,1in)", "-n", "5", "IN", "OUT"],
    ["-q", "-m", "3:2,-0(2cm,0cm),1", "IN", "OUT"],
]
# For the large inputs only the jobs of the benchmark table, to keep the time down.
LARGE_COMMAND_LINES = [
    ["-q", "IN", "OUT"],
    ["-q", "-r", "IN", "OUT"],
    ["-q", "-m", TWO_UP, "IN", "OUT"],
    ["IN", "OUT"],
    ["-q", "-m", BOOKLET, "IN"],
]
LARGE = 8 << 20


def damaged(name, data, rng):
    """(name, bytes) of the variants of one input."""
    n = len(data)
    out = []
    # Cut at evenly spread places and at random ones.
    cuts = sorted({int(n * k / 8) for k in range(1, 8)} | {rng.randrange(1, n) for _ in range(8)})
    for c in cuts:
        out.append((f"{name}.cut{c}", data[:c]))
    # The trailer kept, the pages before it cut short: the page walk meets the eof or junk.
    post = data.rfind(bytes([248]), 0, n - 5)  # about where the pages end
    for _ in range(25):
        a = rng.randrange(0, max(1, n // 2))
        b = rng.randrange(a, n)
        out.append((f"{name}.hole{a}-{b}", data[:a] + data[b:]))
    for k in range(60):
        d = bytearray(data)
        for _ in range(rng.choice([1, 1, 2, 5, 20])):
            d[rng.randrange(0, n)] = rng.randrange(0, 256)
        out.append((f"{name}.flip{k}", bytes(d)))
    for k in range(15):
        d = bytearray(data)
        a = rng.randrange(0, n)
        b = min(n, a + rng.randrange(1, 300))
        fill = rng.choice([0, 0xFF, 239, 242, 171, 139, 140])
        d[a:b] = bytes([fill]) * (b - a)
        out.append((f"{name}.fill{fill}-{a}-{b}", bytes(d)))
    # Damage inside page bodies, the trailer and the bop chain left whole: one byte that starts
    # another command (a special whose length runs past the end, a font never defined, a bad
    # opcode, ...) in one page, or in two pages a few apart, so that the earlier fault must win.
    bops = bop_positions(data)
    for k in range(40 if len(bops) > 1 else 0):
        d = bytearray(data)
        first = rng.randrange(len(bops))
        pages = [first]
        if k % 2:
            pages.append(min(len(bops) - 1, first + rng.randrange(1, 5)))
        for i in pages:
            end = bops[i + 1] if i + 1 < len(bops) else post
            a = rng.randrange(bops[i] + 45, max(bops[i] + 46, end))
            d[a] = rng.choice([239, 240, 241, 242, 243, 235, 171 + 63, 139, 250, 128, 132, 146])
        out.append((f"{name}.page{k}", bytes(d)))
    return out


def bop_positions(data):
    """Every page's bop position, from the postamble's last page back along the chain."""
    try:
        post = int.from_bytes(data[data.rindex(b"\x02\xdf\xdf") - 4:][:4], "big")
        p = int.from_bytes(data[post + 1:post + 5], "big", signed=True)
        bops = []
        while p >= 0 and len(bops) < 70000:
            bops.append(p)
            p = int.from_bytes(data[p + 41:p + 45], "big", signed=True)
        return sorted(bops)
    except ValueError:
        return []


def run(binary, args, cwd, stdin_from=None):
    """stdin_from: None, "file" (in.dvi as standard input) or "pipe" (in.dvi through a pipe)."""
    stdin = subprocess.DEVNULL
    data = None
    if stdin_from == "file":
        stdin = open(os.path.join(cwd, "in.dvi"), "rb")
    elif stdin_from == "pipe":
        stdin = None
        with open(os.path.join(cwd, "in.dvi"), "rb") as f:
            data = f.read()
    try:
        extra = {"input": data} if data is not None else {"stdin": stdin}
        p = subprocess.run([binary] + args, cwd=cwd, capture_output=True, timeout=120, **extra)
    finally:
        if stdin_from == "file":
            stdin.close()
    out = None
    if "out.dvi" in args:
        path = os.path.join(cwd, "out.dvi")
        if os.path.exists(path):
            with open(path, "rb") as f:
                out = f.read()
            os.unlink(path)
    return p.returncode, p.stdout, p.stderr, out


def compare_variant(task):
    """Runs both binaries on one variant under its command lines; returns (runs, statuses,
    messages, differences)."""
    old, new, work, vname, vdata, lines, whole = task
    dirs = [(old, os.path.join(work, f"old-{os.getpid()}")),
            (new, os.path.join(work, f"new-{os.getpid()}"))]
    for _, d in dirs:
        if not os.path.isdir(d):
            os.makedirs(d)
            # The input read through standard input: a name the program opens like any file.
            os.symlink("/dev/stdin", os.path.join(d, "stdin.dvi"))
        with open(os.path.join(d, "in.dvi"), "wb") as f:
            f.write(vdata)
    # The undamaged input also through standard input, as a file and as a pipe.
    extra = [(["-q", "stdin.dvi", "OUT"], "file"), (["stdin.dvi"], "pipe")] if whole else []
    statuses, messages, differences = {}, {}, []
    for args, stdin_from in [(a, None) for a in lines] + extra:
        argv = ["in.dvi" if a == "IN" else "out.dvi" if a == "OUT" else a for a in args]
        results = [run(b, argv, d, stdin_from) for b, d in dirs]
        status = results[1][0]
        statuses[status] = statuses.get(status, 0) + 1
        if status != 0:
            last = results[1][2].rstrip(b"\n").split(b"\n")[-1].decode(errors="replace")
            last = last[last.index("!"):] if "!" in last else "(no ! line)"
            if last.startswith("! font "):
                last = "! font N is used but not defined in the postamble"
            messages[last] = messages.get(last, 0) + 1
        if results[0] != results[1]:
            what = [k for k, a, b in zip(("status", "stdout", "stderr", "output"), results[0],
                                         results[1]) if a != b]
            line = f"DIFFERENT {vname}: {' '.join(argv)}: {', '.join(what)}"
            if "stderr" in what:
                line += f"\n  old: {results[0][2][-300:]!r}\n  new: {results[1][2][-300:]!r}"
            differences.append(line)
    return len(lines) + len(extra), statuses, messages, differences


def main():
    old, new, work = (os.path.abspath(a) for a in sys.argv[1:4])
    inputs = sys.argv[4:]
    rng = random.Random(20240611)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tasks = []
    for path in inputs:
        data = open(path, "rb").read()
        base = os.path.splitext(os.path.basename(path))[0]
        lines = LARGE_COMMAND_LINES if len(data) > LARGE else COMMAND_LINES
        tasks.append((old, new, work, base, data, lines, True))
        if len(data) <= LARGE:
            for vname, vdata in damaged(base, data, rng):
                tasks.append((old, new, work, vname, vdata, lines, False))
    runs, statuses, messages, differences = 0, {}, {}, []
    jobs = int(os.environ.get("JOBS", "6"))
    with multiprocessing.Pool(jobs) as pool:
        for n, st, msg, diff in pool.imap_unordered(compare_variant, tasks):
            runs += n
            for k, v in st.items():
                statuses[k] = statuses.get(k, 0) + v
            for k, v in msg.items():
                messages[k] = messages.get(k, 0) + v
            for line in diff:
                print(line, flush=True)
            differences += diff
    print(f"{len(inputs)} inputs, {len(tasks)} variants, {runs} runs compared")
    print("exit statuses: " + ", ".join(f"{s}: {n}" for s, n in sorted(statuses.items())))
    for m, n in sorted(messages.items(), key=lambda x: -x[1]):
        print(f"  {n:6d}  {m}")
    print(f"{len(differences)} runs differ")
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
