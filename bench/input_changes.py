#!/usr/bin/env python3
"""Changes folvex's input while folvex runs, and checks what each run ends with.

    input_changes.py FOLVEX WORKDIR INPUT...

Each run copies one INPUT into a directory of its own, starts `folvex -q LAYOUT input.dvi
out.dvi` on it, and from this process, at a random moment 0 to MAX_DELAY_MS after the start,
makes one change to the file (one of KINDS below). The file as it was before the change and as
it is after are run through the same binary, unchanged, for the two reference outputs. A run
whose change began while folvex was still running "landed"; for those the script counts:

- status 0 with the output of the file before the change, or after it: correct;
- status 0 with any other output: wrong, the failure this script is for;
- status 1, by message;
- a signal.

Runs whose change came after folvex had ended are counted apart (their output must be the
before one). Every wrong output and every signal is kept with its command line in
WORKDIR/kept/RUN/ (before.dvi, after.dvi, out.dvi, command), and printed.

Environment: LANDED (default 1000): runs until that many changes landed; MAX_RUNS (default 6000);
MAX_DELAY_MS (default 30); SEED (default 27); JOBS (default 3) runs at a time; KINDS (default:
all) the kinds of change to make, by name, comma-separated.
"""

import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import threading
import time

LAYOUTS = [
    [],
    ["-r"],
    ["-i", "2..40,100..120"],
    ["-x", "1..3"],
    ["-x", "1..3", "-r"],
    ["-m", "2:0,1(1in,0in)"],
    ["-m", "4:-3,2,1(1in,1in),0"],
    ["-m", "2:1,-4(148mm,0mm)"],
    ["-f", "5", "-l", "300"],
    ["-m", "3:2,0(0in,1in)", "-x", "10..20"],
]


def bops(dvi):
    """The bop positions, first page first, from the postamble's back-pointer chain."""
    end = len(dvi) - 1
    while dvi[end] == 223:
        end -= 1
    post = struct.unpack(">i", dvi[end - 4:end])[0]
    pointers = []
    p = struct.unpack(">i", dvi[post + 1:post + 5])[0]
    while p >= 0:
        pointers.append(p)
        p = struct.unpack(">i", dvi[p + 41:p + 45])[0]
    return pointers[::-1], post


class Input:
    def __init__(self, path):
        self.name = os.path.basename(path)
        self.bytes = open(path, "rb").read()
        self.bops, self.post = bops(self.bytes)

    def page_place(self, rng, margin=0):
        """A random position inside a random page's commands (after its bop)."""
        k = rng.randrange(len(self.bops))
        start = self.bops[k] + 45
        end = self.bops[k + 1] if k + 1 < len(self.bops) else self.post
        return rng.randrange(start, max(start + 1, end - margin))


# Each kind: (name, plan). plan(rng, input, others) gives (apply(path), after_bytes), where
# apply makes the change to the file at path with real system calls, as another program would.
def pwrite_plan(at, data):
    def apply(path):
        fd = os.open(path, os.O_WRONLY)
        os.pwrite(fd, data, at)
        os.close(fd)
    return apply


def plan_page_bytes(rng, inp, others):
    at = inp.page_place(rng, 16)
    data = bytes(rng.randrange(256) for _ in range(16))
    return pwrite_plan(at, data), inp.bytes[:at] + data + inp.bytes[at + 16:]


def plan_font_select(rng, inp, others):
    at = inp.page_place(rng)
    data = bytes([171 + rng.randrange(64)])  # fnt_num_k of a font the file may not define
    return pwrite_plan(at, data), inp.bytes[:at] + data + inp.bytes[at + 1:]


def plan_bop_pointer(rng, inp, others):
    k = rng.randrange(1, len(inp.bops))
    at = inp.bops[k] + 41
    data = struct.pack(">i", inp.bops[rng.randrange(len(inp.bops))])
    return pwrite_plan(at, data), inp.bytes[:at] + data + inp.bytes[at + 4:]


def plan_postamble(rng, inp, others):
    at = rng.randrange(inp.post + 29, len(inp.bytes) - 16)
    data = bytes(rng.randrange(256) for _ in range(8))
    return pwrite_plan(at, data), inp.bytes[:at] + data + inp.bytes[at + 8:]


def plan_cut(rng, inp, others):
    n = rng.randrange(len(inp.bytes))
    return (lambda path: os.truncate(path, n)), inp.bytes[:n]


def plan_cut_regrow(rng, inp, others):
    n = rng.randrange(len(inp.bytes))
    size = len(inp.bytes)

    def apply(path):
        os.truncate(path, n)
        os.truncate(path, size)
    return apply, inp.bytes[:n] + bytes(size - n)


def plan_cut_rewrite(rng, inp, others):
    n = rng.randrange(len(inp.bytes))
    rest = inp.bytes[n:]

    def apply(path):
        os.truncate(path, n)
        fd = os.open(path, os.O_WRONLY)
        os.pwrite(fd, rest, n)
        os.close(fd)
    return apply, inp.bytes


def plan_rewrite_same(rng, inp, others):
    at = rng.randrange(len(inp.bytes) - 4096)
    return pwrite_plan(at, inp.bytes[at:at + 4096]), inp.bytes


def plan_replace_rename(rng, inp, others):
    other = rng.choice(others)
    # The file to rename is written before the run starts (see prepare).
    def apply(path):
        os.rename(path + ".new", path)
    apply.prepare = other.bytes
    return apply, other.bytes


def plan_overwrite_other(rng, inp, others):
    other = rng.choice(others)

    def apply(path):
        with open(path, "wb") as f:  # O_TRUNC, then the other file's bytes, as cp writes
            f.write(other.bytes)
    return apply, other.bytes


def plan_append(rng, inp, others):
    data = bytes([223]) * 4

    def apply(path):
        with open(path, "ab") as f:
            f.write(data)
    return apply, inp.bytes + data


KINDS = [
    ("page-bytes", plan_page_bytes),
    ("font-select", plan_font_select),
    ("bop-pointer", plan_bop_pointer),
    ("postamble", plan_postamble),
    ("cut", plan_cut),
    ("cut-regrow", plan_cut_regrow),
    ("cut-rewrite", plan_cut_rewrite),
    ("rewrite-same", plan_rewrite_same),
    ("replace-rename", plan_replace_rename),
    ("overwrite-other", plan_overwrite_other),
    ("append", plan_append),
]


def last_line(text):
    lines = [l for l in text.decode(errors="replace").splitlines() if l.strip()]
    return lines[-1] if lines else ""


def message_of(stderr):
    line = last_line(stderr)
    # A page's "[n" may stand before the message on its line.
    return line[line.index("!"):] if "!" in line else line


class References:
    """The output and status of folvex on an unchanged file, by its bytes and the layout."""

    def __init__(self, folvex, workdir):
        self.folvex, self.dir = folvex, os.path.join(workdir, "references")
        os.makedirs(self.dir, exist_ok=True)
        self.cache, self.lock = {}, threading.Lock()

    def get(self, data, layout):
        key = (hashlib.sha256(data).hexdigest(), tuple(layout))
        with self.lock:
            if key in self.cache:
                return self.cache[key]
        d = os.path.join(self.dir, "%s-%d" % (key[0][:16], threading.get_ident()))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "in.dvi"), "wb") as f:
            f.write(data)
        out = os.path.join(d, "out.dvi")
        if os.path.exists(out):
            os.remove(out)
        r = subprocess.run([self.folvex, "-q", *layout, "in.dvi", "out.dvi"], cwd=d,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        result = (r.returncode, open(out, "rb").read() if r.returncode == 0 else None,
                  message_of(r.stderr))
        shutil.rmtree(d)
        with self.lock:
            if len(self.cache) > 400:
                self.cache.clear()
            self.cache[key] = result
        return result


def main():
    folvex, workdir, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    inputs = [Input(n) for n in names]
    chosen = os.environ.get("KINDS")
    plans = [k for k in KINDS if not chosen or k[0] in chosen.split(",")]
    if not plans:
        sys.exit("input_changes.py: KINDS names none of " + ", ".join(k for k, _ in KINDS))
    landed_target = int(os.environ.get("LANDED", "1000"))
    max_runs = int(os.environ.get("MAX_RUNS", "6000"))
    max_delay = float(os.environ.get("MAX_DELAY_MS", "30")) / 1000
    jobs = int(os.environ.get("JOBS", "3"))
    rng_all = random.Random(int(os.environ.get("SEED", "27")))
    refs = References(folvex, workdir)
    lock = threading.Lock()
    counts = {"runs": 0, "landed": 0, "after_run": 0}
    table = {}  # (kind, outcome) -> count, landed runs only
    by_input = {}
    problems = []

    def count(kind, inp, outcome):
        table[(kind, outcome)] = table.get((kind, outcome), 0) + 1
        by_input[(inp, outcome)] = by_input.get((inp, outcome), 0) + 1

    def worker(slot):
        d = os.path.join(workdir, "run-%d" % slot)
        os.makedirs(d, exist_ok=True)
        path = os.path.join(d, "input.dvi")
        out = os.path.join(d, "out.dvi")
        while True:
            with lock:
                if counts["landed"] >= landed_target or counts["runs"] >= max_runs:
                    return
                counts["runs"] += 1
                run = counts["runs"]
                seed = rng_all.randrange(1 << 30)
            rng = random.Random(seed)
            inp = rng.choice(inputs)
            layout = rng.choice(LAYOUTS)
            kind, plan = rng.choice(plans)
            apply, after = plan(rng, inp, [i for i in inputs if i is not inp] or inputs)
            delay = rng.uniform(0, max_delay)
            with open(path, "wb") as f:
                f.write(inp.bytes)
            if hasattr(apply, "prepare"):
                with open(path + ".new", "wb") as f:
                    f.write(apply.prepare)
            if os.path.exists(out):
                os.remove(out)
            command = [folvex, "-q", *layout, "input.dvi", "out.dvi"]
            proc = subprocess.Popen(command, cwd=d, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
            start = time.perf_counter()
            while time.perf_counter() - start < delay:
                if delay - (time.perf_counter() - start) > 0.002:
                    time.sleep(0.001)
            running = proc.poll() is None
            apply(path)
            try:
                _, stderr = proc.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                proc.kill()
                _, stderr = proc.communicate()
            status = proc.returncode
            before_ref = refs.get(inp.bytes, layout)
            after_ref = refs.get(after, layout)
            if status == 0:
                got = open(out, "rb").read()
                if before_ref[0] == 0 and got == before_ref[1]:
                    outcome = "0 before"
                elif after_ref[0] == 0 and got == after_ref[1]:
                    outcome = "0 after"
                else:
                    outcome = "0 WRONG"
            elif status < 0:
                outcome = "signal %d" % -status
            else:
                outcome = "%d %s" % (status, message_of(stderr))
            with lock:
                if running:
                    counts["landed"] += 1
                    count(kind, inp.name, outcome)
                else:
                    # The file folvex read was the one before the change, as it was.
                    counts["after_run"] += 1
                    expected = "0 before" if before_ref[0] == 0 else "%d %s" % before_ref[::2]
                    if outcome != expected:
                        count(kind + " (after the run)", inp.name, outcome)
                if outcome == "0 WRONG" or outcome.startswith("signal"):
                    keep = os.path.join(workdir, "kept", str(run))
                    os.makedirs(keep, exist_ok=True)
                    with open(os.path.join(keep, "before.dvi"), "wb") as f:
                        f.write(inp.bytes)
                    with open(os.path.join(keep, "after.dvi"), "wb") as f:
                        f.write(after)
                    if os.path.exists(out):
                        shutil.copy(out, os.path.join(keep, "out.dvi"))
                    line = "%s; %s %.1f ms after the start; %s; before: %d, after: %d %s" % (
                        " ".join(command[1:]), kind, delay * 1000, outcome, before_ref[0],
                        after_ref[0], after_ref[2])
                    with open(os.path.join(keep, "command"), "w") as f:
                        f.write(line + "\n")
                    problems.append("run %d (%s): %s" % (run, inp.name, line))
                    print("run %d (%s): %s" % (run, inp.name, line), flush=True)
                if counts["runs"] % 500 == 0:
                    print("%d runs, %d landed" % (counts["runs"], counts["landed"]), flush=True)

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    print()
    print("%d runs: %d changes landed while folvex ran, %d after it had ended" % (
        counts["runs"], counts["landed"], counts["after_run"]))
    outcomes = sorted({o for (_, o) in table})
    kinds = [k for k, _ in KINDS] + sorted({k for (k, _) in table if "(after" in k})
    print()
    width = max(len(o) for o in outcomes) if outcomes else 10
    for o in outcomes:
        row = [(k, table.get((k, o), 0)) for k in kinds if table.get((k, o), 0)]
        print("%-*s %6d   %s" % (width, o, sum(n for _, n in row),
                                 ", ".join("%s %d" % (k, n) for k, n in row)))
    print()
    for name in sorted({i for (i, _) in by_input}):
        row = sorted((o, n) for (i, o), n in by_input.items() if i == name)
        print("%s: %s" % (name, ", ".join("%s: %d" % (o, n) for o, n in row)))
    wrong = sum(n for (k, o), n in table.items() if o == "0 WRONG" and "(after" not in k)
    print()
    print("status 0 with an output of no state of the file, changes that landed: %d" % wrong)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
