"""A small DVI reader and writer for experiments with the DVI drivers, independent of folvex's
own code: a file is read into its preamble, its pages (counts and the commands between bop and
eop) and its postamble, any page may be changed, and the file is written again with every
pointer and count worked out anew.

Run as a program it makes the files the driver comparisons need:
  dvi_edit.py shift IN OUT H V [--pages K,...] [--keep-forms]
      moves the pages (all, or those named, 1-based) by H and V DVI units inside push and pop;
      --keep-forms also undoes the move around each outermost pdf:bxobj ... pdf:exobj, so that
      dvipdfmx defines the form where the document defines it
  dvi_edit.py insert IN OUT K POS HEX
      puts the bytes HEX into page K at byte POS of its body (0 is right after the bop)
  dvi_edit.py specials IN
      lists every special: page, offset in the file, text
"""

import struct
import sys

# Length of each command after its opcode, for those of fixed length; None for the others.
_FIXED = {}
for _op in range(0, 128):
    _FIXED[_op] = 0  # set_char
for _base, _sizes in ((128, (1, 2, 3, 4)), (133, (1, 2, 3, 4))):
    for _i, _n in enumerate(_sizes):
        _FIXED[_base + _i] = _n  # set1-4, put1-4
_FIXED[132] = 8  # set_rule
_FIXED[137] = 8  # put_rule
_FIXED[138] = 0  # nop
_FIXED[141] = 0  # push
_FIXED[142] = 0  # pop
for _first in (143, 148, 153, 157, 162, 167):  # right1, w1, x1, down1, y1, z1
    for _i in range(4):
        _FIXED[_first + _i] = _i + 1
for _op in (147, 152, 161, 166):  # w0, x0, y0, z0
    _FIXED[_op] = 0
for _op in range(171, 235):
    _FIXED[_op] = 0  # fnt_num
for _i in range(4):
    _FIXED[235 + _i] = _i + 1  # fnt1-4
_FIXED[255] = 1  # dir (pTeX), in files whose trailer says 3

PUSH, POP, RIGHT4, DOWN4, XXX1, XXX4, BOP, EOP, POST, POST_POST = (
    141, 142, 146, 160, 239, 242, 139, 140, 248, 249)


def _unsigned(data, pos, n):
    return int.from_bytes(data[pos:pos + n], "big")


def command_length(data, pos):
    """The length of the command at pos, opcode included."""
    op = data[pos]
    if op in _FIXED:
        return 1 + _FIXED[op]
    if 239 <= op <= 242:  # xxx1-4
        n = op - 238
        return 1 + n + _unsigned(data, pos + 1, n)
    if 243 <= op <= 246:  # fnt_def1-4
        n = op - 242
        a, l = data[pos + 1 + n + 12], data[pos + 1 + n + 13]
        return 1 + n + 14 + a + l
    raise ValueError("opcode %d at %d is no page command" % (op, pos))


def commands(body):
    """(offset, opcode, length) of each command of a page body."""
    pos = 0
    while pos < len(body):
        n = command_length(body, pos)
        yield pos, body[pos], n
        pos += n


def special_text(body, pos):
    op = body[pos]
    n = op - 238
    length = _unsigned(body, pos + 1, n)
    return bytes(body[pos + 1 + n:pos + 1 + n + length])


def xxx(text):
    return (bytes([XXX1, len(text)]) + text if len(text) < 256 else
            bytes([XXX4]) + struct.pack(">I", len(text)) + text)


def right4(h):
    return bytes([RIGHT4]) + struct.pack(">i", h)


def down4(v):
    return bytes([DOWN4]) + struct.pack(">i", v)


class Dvi:
    def __init__(self, data):
        data = bytes(data)
        if data[0] != 247:
            raise ValueError("no preamble")
        k = data[14]
        self.preamble = data[:15 + k]
        # The trailer: post_post, q, id, then 223s.
        end = len(data) - 1
        while data[end] == 223:
            end -= 1
        self.identifier = data[end]
        post = _unsigned(data, end - 4, 4)
        if data[post] != POST:
            raise ValueError("no postamble at %d" % post)
        (self.num, self.den, self.mag, self.l, self.u, self.s) = struct.unpack(
            ">IIIIIH", data[post + 5:post + 27])
        self.fontdefs = data[post + 29:end - 5]
        # Pages, in file order, from the bop after the preamble on.
        self.pages = []  # [counts (10 ints), bytearray body]
        pos = len(self.preamble)
        while data[pos] != POST:
            if data[pos] == 138:  # nop between pages
                pos += 1
                continue
            if data[pos] != BOP:
                raise ValueError("no bop at %d" % pos)
            counts = list(struct.unpack(">10i", data[pos + 1:pos + 41]))
            start = pos = pos + 45
            while data[pos] != EOP:
                pos += command_length(data, pos)
            self.pages.append([counts, bytearray(data[start:pos])])
            pos += 1

    def bytes(self):
        out = bytearray(self.preamble)
        last = -1
        for counts, body in self.pages:
            bop = len(out)
            out += bytes([BOP]) + struct.pack(">10ii", *counts, last) + body + bytes([EOP])
            last = bop
        post = len(out)
        out += bytes([POST]) + struct.pack(">iIIIIIHH", last, self.num, self.den, self.mag,
                                           self.l, self.u, self.s, len(self.pages))
        out += self.fontdefs
        out += bytes([POST_POST]) + struct.pack(">I", post) + bytes([self.identifier])
        out += bytes([223]) * (4 + (-(len(out) + 4)) % 4)
        return bytes(out)


def is_form_start(text):
    t = text.lstrip(b" \t\r\n")
    return t.startswith(b"pdf:") and t[4:].lstrip(b" \t\r\n").startswith(b"bxobj")


def is_form_end(text):
    t = text.lstrip(b" \t\r\n")
    return t.startswith(b"pdf:") and t[4:].lstrip(b" \t\r\n").startswith(b"exobj")


def shift_body(body, h, v, keep_forms=False):
    """The page body moved by h and v inside push and pop. With keep_forms, the moves are undone
    from each outermost pdf:bxobj to its pdf:exobj and made again after it, so that the form is
    defined at the DVI position it has on the unmoved page and what follows stays where it was."""
    out = bytearray([PUSH]) + right4(h) + down4(v)
    depth = 0
    for pos, op, n in commands(body):
        if XXX1 <= op <= XXX4:
            text = special_text(body, pos)
            if keep_forms and is_form_start(text):
                if depth == 0:
                    out += right4(-h) + down4(-v)
                depth += 1
            elif keep_forms and is_form_end(text) and depth > 0:
                depth -= 1
                if depth == 0:
                    out += body[pos:pos + n] + right4(h) + down4(v)
                    continue
        out += body[pos:pos + n]
    return out + bytes([POP])


def main(argv):
    if len(argv) >= 5 and argv[0] == "shift":
        dvi = Dvi(open(argv[1], "rb").read())
        h, v = int(argv[3]), int(argv[4])
        pages = range(1, len(dvi.pages) + 1)
        keep = "--keep-forms" in argv
        if "--pages" in argv:
            pages = [int(k) for k in argv[argv.index("--pages") + 1].split(",")]
        for k in pages:
            dvi.pages[k - 1][1] = shift_body(dvi.pages[k - 1][1], h, v, keep)
        dvi.s += 1
        open(argv[2], "wb").write(dvi.bytes())
    elif len(argv) == 6 and argv[0] == "insert":
        dvi = Dvi(open(argv[1], "rb").read())
        body = dvi.pages[int(argv[3]) - 1][1]
        pos = int(argv[4])
        body[pos:pos] = bytes.fromhex(argv[5])
        dvi.s += 2
        open(argv[2], "wb").write(dvi.bytes())
    elif len(argv) == 2 and argv[0] == "specials":
        dvi = Dvi(open(argv[1], "rb").read())
        for k, (counts, body) in enumerate(dvi.pages, 1):
            for pos, op, n in commands(body):
                if XXX1 <= op <= XXX4:
                    print(k, pos, special_text(body, pos).decode("latin-1"))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
