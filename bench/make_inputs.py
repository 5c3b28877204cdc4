#!/usr/bin/env python3
"""Writes the DVI inputs of bench/resources.sh into a directory.

    make_inputs.py DIR

tiny.dvi               one page of text
empty-32767.dvi        32767 pages, each a bop and an eop
empty-65535.dvi        65535 such pages: the most a postamble can count
special-50mb.dvi       one page that is a single xxx4 special of 50 MB
special-100mb.dvi      the same, 100 MB
text-20000.dvi         20000 pages of about 1 KB of text each (about 21 MB)
text-40000.dvi         40000 such pages (about 42 MB)

Files that already exist are left alone; each is written under a temporary name first.
"""

import os
import struct
import sys

NUM, DEN, MAG = 25400000, 473628672, 1000
CMR10 = (0x4BF16079, 655360, 655360, b"cmr10")  # checksum, size, design size, name


def font_def(number):
    checksum, size, design, name = CMR10
    return (bytes([243, number]) + struct.pack(">IiiBB", checksum, size, design, 0, len(name))
            + name)


class Dvi:
    """Streams a DVI file page by page, so that a 50 MB special never sits in memory twice."""

    def __init__(self, path):
        self.out = open(path, "wb")
        self.pos = 0
        self.last_bop = -1
        self.pages = 0
        self.fonts = False
        self.put(bytes([247, 2]) + struct.pack(">iii", NUM, DEN, MAG) + bytes([5]) + b"bench")

    def put(self, data):
        self.out.write(data)
        self.pos += len(data)

    def page(self, body=b"", count0=None):
        bop = self.pos
        self.pages += 1
        counts = [self.pages if count0 is None else count0] + [0] * 9
        self.put(bytes([139]) + struct.pack(">10ii", *counts, self.last_bop))
        self.last_bop = bop
        if callable(body):
            body(self)
        else:
            self.put(body)
        self.put(bytes([140]))

    def finish(self):
        post = self.pos
        self.put(bytes([248]) + struct.pack(">iiiiiiHH", self.last_bop, NUM, DEN, MAG,
                                            52099154, 40258437, 1, self.pages))
        if self.fonts:
            self.put(font_def(0))
        self.put(bytes([249]) + struct.pack(">i", post) + bytes([2, 223, 223, 223, 223]))
        while self.pos % 4:
            self.put(bytes([223]))
        self.out.close()


def text_body(words):
    # push, down and right an inch, select font 0, the text, pop.
    return (bytes([141, 160]) + struct.pack(">i", 4736286) + bytes([146])
            + struct.pack(">i", 4736286) + bytes([171]) + words + bytes([142]))


def text_pages(path, pages):
    d = Dvi(path)
    d.fonts = True
    line = b"The quick brown fox jumps over the lazy dog. " * 22  # about 1 KB
    for k in range(pages):
        body = text_body(line)
        if k == 0:
            body = font_def(0) + body
        d.page(body)
    d.finish()


def empty_pages(path, pages):
    d = Dvi(path)
    for _ in range(pages):
        d.page()
    d.finish()


def special_page(path, megabytes):
    length = megabytes << 20
    chunk = b"x" * (1 << 20)

    def body(d):
        d.put(bytes([242]) + struct.pack(">I", length))
        for _ in range(megabytes):
            d.put(chunk)

    d = Dvi(path)
    d.page(body)
    d.finish()


def tiny(path):
    d = Dvi(path)
    d.fonts = True
    d.page(font_def(0) + text_body(b"Hello."))
    d.finish()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    jobs = [
        ("tiny.dvi", lambda p: tiny(p)),
        ("empty-32767.dvi", lambda p: empty_pages(p, 32767)),
        ("empty-65535.dvi", lambda p: empty_pages(p, 65535)),
        ("special-50mb.dvi", lambda p: special_page(p, 50)),
        ("special-100mb.dvi", lambda p: special_page(p, 100)),
        ("text-20000.dvi", lambda p: text_pages(p, 20000)),
        ("text-40000.dvi", lambda p: text_pages(p, 40000)),
    ]
    for name, make in jobs:
        path = os.path.join(out, name)
        if not os.path.exists(path):
            make(path + ".part")
            os.rename(path + ".part", path)
        print(f"{path}: {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
