"""Prints folvex's placed pages through the DVI drivers and compares them, pixel for pixel, with
the same pages of the whole document printed by the same driver.

  driver_pages.py [--folvex BIN] [--dpi N] [--jobs N] [--json FILE] [--layout 'NAME=ARGS']...
                  WORKDIR DOC.dvi:DRIVER ...

DRIVER is dvips (dvips, then Ghostscript) or dvipdfmx (dvipdfmx, then pdftoppm). Each document
is run through the layouts below (or only the --layout ones given), and for every placed page
the number of pixels that differ is counted:
- a sheet of one page at no offset (-i K, -f K, -r, odd and even pages) against page K of the
  whole document, both on the document's paper;
- each cell of a sheet of several pages (two-up, booklet fronts and backs), on paper as large as
  the sheet, against page K of the whole document with every page moved by the cell's offset
  inside the DVI file (dvi_edit.shift_body, keeping forms where the document defines them): the
  same move, made by hand, so that what is left is what folvex adds or loses.
A driver's message (its error stream, Ghostscript's and pdftoppm's output) that printing the whole
document does not give is recorded as a warning of that layout.

The pages each layout places are worked out here from the page count, not read from folvex; an
output whose placements differ (folvex's progress display names the input pages it copies, the
output's push groups their offsets) is reported as an error. A --layout given by hand has no such
expectation and takes its placements from the output. A summary goes to the standard output:
for each document and kind of layout, pages identical / pages placed, "wN" for N runs with new
driver messages, "eN" for N runs that could not be compared in full (a driver stopped, wrong
placements). --table writes a row for every run, --json every detail.
"""

import argparse
import concurrent.futures
import glob
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dvi_edit  # noqa: E402

MM = 186468  # sp, as folvex reads "1mm"
CELL = 148 * MM  # the guide's offset between the two pages of a sheet
SP_PER_BP = 65781.76


# Layouts: name, folvex's options, and the sheets they give: lists of (input page, h, v).
def layouts(n):
    out = []
    for k in range(1, n + 1):
        out.append(("-i %d" % k, ["-i", str(k)], [[(k, 0, 0)]]))
    for k in range(2, n + 1):
        out.append(("-f %d" % k, ["-f", str(k)], [[(j, 0, 0)] for j in range(k, n + 1)]))
    out.append(("-r", ["-r"], [[(j, 0, 0)] for j in range(n, 0, -1)]))
    out.append(("even (-m 2:1)", ["-m", "2:1"], [[(j, 0, 0)] for j in range(2, n + 1, 2)]))
    out.append(("odd (-m 2:0)", ["-m", "2:0"], [[(j, 0, 0)] for j in range(1, n + 1, 2)]))
    # The guide's booklet: h pages in the first half, the page count raised to a multiple of 4.
    h = (n + 3) // 4 * 2
    fronts, backs = [], []
    for s in range(h // 2):
        fronts.append([(p, dx, 0) for p, dx in ((2 * h - 2 * s, 0), (2 * s + 1, CELL)) if p <= n])
        backs.append([(p, dx, 0) for p, dx in ((2 * s + 2, 0), (2 * h - 2 * s - 1, CELL)) if p <= n])
    out.append(("booklet fronts", ["-n", str(h), "-m", "2:-%d,0(148mm,0mm)" % (h + 1)],
                [c for c in fronts if c]))
    out.append(("booklet backs", ["-n", str(h), "-m", "2:1,-%d(148mm,0mm)" % h],
                [c for c in backs if c]))
    out.append(("two-up", ["-m", "2:0,1(148mm,0mm)"],
                [[(p, dx, 0) for p, dx in ((j, 0), (j + 1, CELL)) if p <= n]
                 for j in range(1, n + 1, 2)]))
    return out


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, capture_output=True)


def read_ppm(path):
    data = open(path, "rb").read()
    # P6, width, height, maxval, one blank, the pixels; Ghostscript adds a comment line.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6":
        raise ValueError(path + " is no PPM file")
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def message_lines(text, stem):
    """A driver's messages, without what names the run rather than a fault: page numbers in
    brackets, "in -> out", the byte count, the files' names."""
    lines = set()
    for line in text.decode("latin-1").splitlines():
        line = re.sub(r"\[\d+\]", "", line).replace(stem, "FILE").strip()
        # A message breaks the progress display's "[3]" into "[3" and "]".
        line = re.sub(r"^\]+|\[\d+$", "", line).strip()
        if not line or "->" in line or "bytes written" in line:
            continue
        lines.add(line)
    return lines


def render(dvi, driver, dpi, paper=None):
    """Prints dvi: the page images (PPM files, in order) and the messages."""
    cwd = os.path.dirname(dvi)
    stem = os.path.splitext(os.path.basename(dvi))[0]
    prefix = os.path.join(cwd, stem + "-page")
    for old in glob.glob(prefix + "-*.ppm"):
        os.remove(old)
    messages = set()
    if driver == "dvips":
        ps = os.path.join(cwd, stem + ".ps")
        args = ["dvips", "-q", "-o", ps]
        if paper:
            args += ["-T", "%.2fbp,%.2fbp" % paper]
        r = run(args + [dvi], cwd)
        messages |= message_lines(r.stderr, stem)
        if r.returncode != 0:
            messages.add("dvips ended with status %d" % r.returncode)
        r = run(["gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=ppmraw", "-r%d" % dpi,
                 "-sOutputFile=" + prefix + "-%03d.ppm", ps], cwd)
        # Of Ghostscript's account of a stop, the error and the operator, not the stacks.
        messages |= {"gs: " + m for m in message_lines(r.stdout + r.stderr, stem)
                     if re.match(r"Error:|\*\*\*\*|.*Unrecoverable error|.*[Ww]arning", m)}
        if r.returncode != 0:
            messages.add("gs ended with status %d" % r.returncode)
    else:
        pdf = os.path.join(cwd, stem + ".pdf")
        args = ["dvipdfmx", "-o", pdf]
        if paper:
            args += ["-p", "%.2fbp,%.2fbp" % paper]
        r = run(args + [dvi], cwd)
        messages |= message_lines(r.stderr, stem)
        if r.returncode != 0:
            messages.add("dvipdfmx ended with status %d" % r.returncode)
        r = run(["pdftoppm", "-r", str(dpi), pdf, prefix], cwd)
        messages |= {"pdftoppm: " + m for m in message_lines(r.stdout + r.stderr, stem)}
    pages = sorted(glob.glob(prefix + "-*.ppm"), key=lambda p: int(p.rsplit("-", 1)[1][:-4]))
    return pages, messages


def paper_of(dvi):
    """The document's paper in bp, as dvipdfmx makes it."""
    work = dvi[:-4] + "-size.pdf"
    run(["dvipdfmx", "-q", "-o", work, dvi], os.path.dirname(dvi))
    info = run(["pdfinfo", work]).stdout.decode("latin-1")
    m = re.search(r"Page size:\s+([\d.]+) x ([\d.]+) pts", info)
    return (float(m.group(1)), float(m.group(2))) if m else (595.28, 841.89)


def differing(a, b, region=None):
    """Pixels that differ between two PPM files, within region (x0, y0, x1, y1) if given."""
    wa, ha, pa = read_ppm(a)
    wb, hb, pb = read_ppm(b)
    if (wa, ha) != (wb, hb):
        return "size %dx%d, not %dx%d" % (wa, ha, wb, hb)
    x0, y0, x1, y1 = region or (0, 0, wa, ha)
    x0, y0, x1, y1 = max(x0, 0), max(y0, 0), min(x1, wa), min(y1, ha)
    count = 0
    for y in range(y0, y1):
        row = 3 * (y * wa)
        sa, sb = pa[row + 3 * x0:row + 3 * x1], pb[row + 3 * x0:row + 3 * x1]
        if sa != sb:
            count += sum(1 for i in range(0, len(sa), 3) if sa[i:i + 3] != sb[i:i + 3])
    return count


def placements(out_dvi, progress):
    """The output's sheets as folvex wrote them: (input page, h, v) for each push group, the
    input pages taken from the progress display in copy order, and the offsets from the moves
    that open the group (which may be the page's own first moves where folvex wrote none). A
    group that draws nothing (no character, no rule) right before another holds the definitions
    folvex writes before a placement, and is no cell."""
    order = [int(k) for k in re.findall(r"\[(\d+)\]", progress)]
    dvi = dvi_edit.Dvi(open(out_dvi, "rb").read())
    sheets = []
    for _, body in dvi.pages:
        cells, depth, start, ended = [], 0, None, None
        for pos, op, n in dvi_edit.commands(body):
            if op == dvi_edit.PUSH:
                if depth == 0:
                    if ended == pos and not cells[-1][3]:
                        cells.pop()  # definitions
                    start, h, v, draws = pos + 1, 0, 0, False
                depth += 1
            elif op == dvi_edit.POP:
                depth -= 1
                if depth == 0:
                    cells.append([None, h, v, draws])
                    ended = pos + n
            elif op < 128 or 128 <= op <= 137:  # set_char, set, set_rule, put, put_rule
                draws = True
            elif depth == 1 and start is not None and pos == start and op in (
                    dvi_edit.RIGHT4, dvi_edit.DOWN4):
                value = int.from_bytes(body[pos + 1:pos + 5], "big", signed=True)
                if op == dvi_edit.RIGHT4:
                    h = value
                else:
                    v = value
                start = pos + n
        sheets.append(cells)
    k = 0
    for cells in sheets:
        for c in cells:
            c[0] = order[k] if k < len(order) else None
            k += 1
    return [[tuple(c[:3]) for c in cells] for cells in sheets], len(order) != k


def compare_document(work, dvi, driver, folvex, dpi, custom):
    name = os.path.splitext(os.path.basename(dvi))[0]
    home = os.path.join(work, "%s-%s" % (name, driver))
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    # The document's own directory holds its header files and pictures.
    for f in os.listdir(os.path.dirname(os.path.abspath(dvi))):
        src = os.path.join(os.path.dirname(os.path.abspath(dvi)), f)
        if os.path.isfile(src) and not f.endswith((".ppm", ".pdf", ".ps")):
            shutil.copy(src, home)
    book = os.path.join(home, "book.dvi")
    shutil.copy(dvi, book)
    doc = dvi_edit.Dvi(open(book, "rb").read())
    n = len(doc.pages)
    m = doc.mag / 1000.0
    paper = paper_of(book)
    whole, whole_messages = render(book, driver, dpi)
    if driver == "dvips":
        # dvips stops repeating a complaint about a special after a few, so each page's own
        # complaints are those of the page printed alone. Ghostscript's are not taken from there:
        # a page alone may lack what another page defines.
        for k in range(1, n + 1):
            r = run(["dvips", "-q", "-pp", str(k), "-o", os.devnull, book], home)
            whole_messages |= message_lines(r.stderr, "book")
    results = []
    refs = {}  # (h, v, paper) -> (page images of the document moved by h, v; messages)

    def reference(h, v, sheet_paper):
        key = (h, v, sheet_paper)
        if key not in refs:
            moved = dvi_edit.Dvi(open(book, "rb").read())
            if (h, v) != (0, 0):
                for page in moved.pages:
                    page[1] = dvi_edit.shift_body(page[1], h, v, keep_forms=True)
                moved.s += 1
            path = os.path.join(home, "moved-%d.dvi" % len(refs))
            open(path, "wb").write(moved.bytes())
            refs[key] = render(path, driver, dpi, sheet_paper)
        return refs[key]

    composites = {}

    def composite(cells, sheet_paper):
        """The sheet as its cells' references make it: each the darker of the pixels, so that a
        page that reaches into its neighbour's cell is seen there too."""
        key = (tuple(cells), sheet_paper)
        if key in composites:
            return composites[key]
        path = os.path.join(home, "sheet-%d.ppm" % len(composites))
        pixels = None
        for page, h, v in cells:
            ref_pages = reference(h, v, sheet_paper)[0]
            if page - 1 >= len(ref_pages):
                return None
            w, ht, p = read_ppm(ref_pages[page - 1])
            pixels = p if pixels is None else bytes(map(min, pixels, p))
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, ht) + pixels)
        composites[key] = path
        return path

    todo = [(c[0], c[1], c[2]) for c in custom] if custom else layouts(n)
    for label, options, expected in todo:
        record = {"document": name, "driver": driver, "layout": label,
                  "options": options, "placed": 0, "identical": 0, "differing": [],
                  "warnings": [], "errors": []}
        results.append(record)
        out = os.path.join(home, "out.dvi")
        if os.path.exists(out):
            os.remove(out)
        r = run([folvex] + options + [book, out], home)
        if r.returncode != 0:
            record["errors"].append("folvex ended with status %d: %s" % (
                r.returncode, r.stderr.decode("latin-1")[-300:]))
            continue
        found, miscounted = placements(out, r.stderr.decode("latin-1"))
        if miscounted:
            record["errors"].append("progress display and output groups disagree")
        if expected is None:
            expected = found
        else:
            # Offsets are written divided by the magnification. The output's own moves cannot be
            # told from a page's first ones, so only its pages are checked against the layout.
            expected = [[(p, round(h * 1000 / doc.mag), v) for p, h, v in s] for s in expected]
            if [[p for p, _, _ in s] for s in found] != [[p for p, _, _ in s] for s in expected]:
                record["errors"].append("placements %s, not %s" % (found, expected))
                continue
            found = expected
        if not found:
            continue  # nothing placed: folvex writes a file of no pages, which drivers refuse
        multi = any(len(s) > 1 or any(h or v for _, h, v in s) for s in expected)
        sheet_paper = None
        if multi:
            sheet_paper = (paper[0] + max(h for s in found for _, h, _ in s) * m / SP_PER_BP,
                           paper[1] + max(v for s in found for _, _, v in s) * m / SP_PER_BP)
        pages, messages = render(out, driver, dpi, sheet_paper)
        known = set(whole_messages)
        if multi:
            # What the paper of the sheet makes the drivers say, the references say too.
            for h, v in {(h, v) for s in found for _, h, v in s}:
                known |= reference(h, v, sheet_paper)[1]
        record["warnings"] = sorted(messages - known)
        for s, cells in enumerate(found):
            for c, (page, h, v) in enumerate(cells):
                record["placed"] += 1
                if s >= len(pages):
                    record["differing"].append([s + 1, c + 1, page, "not printed"])
                    continue
                if not multi:
                    want = whole[page - 1] if page - 1 < len(whole) else None
                    region = None
                else:
                    want = composite(cells, sheet_paper)
                    scale = dpi / 72.0 / SP_PER_BP
                    # The cell's page, up to where the next cell on its row or column begins
                    # when the page is larger than the offset between them.
                    x1 = h * m + paper[0] * SP_PER_BP
                    y1 = v * m + paper[1] * SP_PER_BP
                    for _, oh, ov in cells:
                        if ov == v and h < oh < x1 / m:
                            x1 = oh * m
                        if oh == h and v < ov < y1 / m:
                            y1 = ov * m
                    region = (int(h * m * scale), int(v * m * scale),
                              int(x1 * scale + 0.999), int(y1 * scale + 0.999))
                if want is None:
                    record["differing"].append([s + 1, c + 1, page, "no reference"])
                    continue
                d = differing(pages[s], want, region)
                if d == 0:
                    record["identical"] += 1
                else:
                    record["differing"].append([s + 1, c + 1, page, d])
        if len(pages) != len(found):
            record["errors"].append("%d pages printed, %d sheets" % (len(pages), len(found)))
    return results


def table(results):
    lines = ["| document | driver | layout | placed | identical | differing (sheet.cell: page, pixels) | new warnings |",
             "|---|---|---|---|---|---|---|"]
    for r in results:
        diff = "; ".join("%d.%d: p%s, %s" % tuple(d) for d in r["differing"])
        warn = "; ".join(r["warnings"] + ["ERROR " + e for e in r["errors"]])
        lines.append("| %s | %s | %s | %d | %d | %s | %s |" % (
            r["document"], r["driver"], r["layout"], r["placed"], r["identical"], diff or "-",
            (warn[:300] + ("..." if len(warn) > 300 else "")) or "-"))
    return "\n".join(lines)


def summary(results):
    """One row for each document and driver, one column for each kind of layout (all -i K
    together, all -f K): identical/placed pages, and the runs with new driver messages."""
    kinds = []
    rows = {}
    for r in results:
        kind = re.sub(r"^(-[if]) \d+$", r"\1 K", r["layout"])
        if kind not in kinds:
            kinds.append(kind)
        cell = rows.setdefault((r["document"], r["driver"]), {}).setdefault(kind, [0, 0, 0, 0])
        cell[0] += r["identical"]
        cell[1] += r["placed"]
        cell[2] += bool(r["warnings"])
        cell[3] += bool(r["errors"])
    lines = ["| document | driver | " + " | ".join(kinds) + " |", "|---|---|" + "---|" * len(kinds)]
    for (doc, driver), cells in rows.items():
        shown = []
        for k in kinds:
            i, p, w, e = cells.get(k, [0, 0, 0, 0])
            shown.append("%d/%d%s%s" % (i, p, " w%d" % w if w else "", " e%d" % e if e else ""))
        lines.append("| %s | %s | %s |" % (doc, driver, " | ".join(shown)))
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--folvex", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "build", "folvex"))
    p.add_argument("--dpi", type=int, default=50)
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    p.add_argument("--json")
    p.add_argument("--table", help="the table of every run, to this file")
    p.add_argument("--layout", action="append", default=[],
                   help="NAME=ARGS: a folvex command line of your own, split at blanks")
    p.add_argument("work")
    p.add_argument("documents", nargs="+", metavar="DOC.dvi:DRIVER")
    a = p.parse_args()
    folvex = os.path.abspath(a.folvex)
    custom = [(l.split("=", 1)[0], l.split("=", 1)[1].split(), None) for l in a.layout]
    jobs = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=a.jobs) as pool:
        for spec in a.documents:
            dvi, driver = spec.rsplit(":", 1)
            jobs.append(pool.submit(compare_document, os.path.abspath(a.work),
                                    os.path.abspath(dvi), driver, folvex, a.dpi, custom))
        results = [r for j in jobs for r in j.result()]
    if a.json:
        json.dump(results, open(a.json, "w"), indent=1)
    if a.table:
        open(a.table, "w").write(table(results) + "\n")
    print(summary(results))


if __name__ == "__main__":
    main()
