#!/usr/bin/env python3
"""Prints an object file's code and data in a form that two compilations of
the same program share when only the layout of the source differs, or tells
which functions of two object files differ.

    objcode.py show FILE.o
    objcode.py compare BEFORE.o AFTER.o   (status 1 and a report when they differ)

Objects are expected from -ffunction-sections -fdata-sections, so that every
function has a section of its own and jump targets are relative to it. The
bytes of string sections are compared string by string without blanks, since a
stringized macro argument takes the spacing of the formatted text; references
into them are named by string number and position instead of offset.
"""
import re
import struct
import subprocess
import sys


def read_sections(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise SystemExit(f"{path}: not a 64-bit little-endian ELF object")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = []
    for i in range(shnum):
        name, typ, flags, _addr, off, size, _link, _info, _align, _ent = struct.unpack_from(
            "<IIQQQQIIQQ", data, shoff + i * shentsize)
        headers.append((name, typ, flags, off, size))
    names_off = headers[shstrndx][3]
    sections = []
    for name, typ, flags, off, size in headers:
        end = data.index(b"\0", names_off + name)
        sname = data[names_off + name:end].decode("latin-1")
        body = b"" if typ == 8 else data[off:off + size]  # SHT_NOBITS holds no bytes
        sections.append((sname, typ, size, body))
    return sections


STRINGS = r"\.rodata(?:\.[\w.]*?)?\.str\d+\.\d+"


def is_strings(name):
    return re.fullmatch(STRINGS, name) is not None


class StringTable:
    """Strings of one mergeable string section, by start offset."""

    def __init__(self, body):
        self.starts = []
        self.strings = []
        pos = 0
        while pos < len(body):
            end = body.find(b"\0", pos)
            if end < 0:
                end = len(body)
            self.starts.append(pos)
            self.strings.append(body[pos:end])
            pos = end + 1

    def place(self, off):
        """String number and count of non-blank bytes before OFF in it."""
        for i in range(len(self.starts) - 1, -1, -1):
            if self.starts[i] <= off:
                inner = self.strings[i][:off - self.starts[i]]
                return f"str{i}@{len(inner.replace(b' ', b''))}"
        return f"before-str0{off}"


def show(path):
    sections = read_sections(path)
    tables = {n: StringTable(b) for n, t, s, b in sections if is_strings(n)}
    ref = re.compile("(" + STRINGS + r")(?:([+-])0x([0-9a-f]+))?")

    def name_refs(text):
        def repl(m):
            off = int(m.group(3), 16) if m.group(3) else 0
            if m.group(2) == "-":
                off = -off
            table = tables.get(m.group(1))
            return f"{m.group(1)}:{table.place(off)}" if table else m.group(0)
        return ref.sub(repl, text)

    out = []
    # Code: addresses are offsets in the function's own section; the
    # "<symbol+offset>" notes objdump adds are guesses from nearby symbols.
    dis = subprocess.run(["objdump", "-dr", "-w", "--no-show-raw-insn", path],
                         check=True, capture_output=True, text=True).stdout
    for line in dis.splitlines()[2:]:
        if line.startswith("Disassembly of section"):
            out.append("== code " + line.split()[-1].rstrip(":"))
            continue
        line = re.sub(r"\s*<[^>]*>(?=\s|$)", "", line) if not re.match(r"^[0-9a-f]+ <", line) else line
        out.append(name_refs(line.rstrip()))
    # Relocations of data sections (code sections' are in the listing above).
    rel = subprocess.run(["objdump", "-r", "-w", path],
                         check=True, capture_output=True, text=True).stdout
    current = None
    for line in rel.splitlines():
        m = re.match(r"RELOCATION RECORDS FOR \[(.*)\]:", line)
        if m:
            current = m.group(1)
            if not current.startswith(".text"):
                out.append("== relocations " + current)
            continue
        if current and not current.startswith(".text") and line.strip() and not line.startswith("OFFSET"):
            out.append(name_refs(line.rstrip()))
    # Data: every other section with contents, bytes exactly; strings without blanks.
    for name, typ, size, body in sections:
        if not name or name.startswith(".text") or typ in (2, 3, 4, 9):  # symtab, strtab, rela, rel
            continue
        if is_strings(name):
            out.append(f"== strings {name}")
            for i, s in enumerate(tables[name].strings):
                out.append(f"str{i} {s.replace(b' ', b'')!r}")
        elif typ == 8:
            out.append(f"== zeroed {name} {size}")
        else:
            out.append(f"== data {name} {size}")
            for pos in range(0, len(body), 32):
                out.append(body[pos:pos + 32].hex())
    return out


def blocks(lines):
    result, name = {}, None
    order = []
    for line in lines:
        if line.startswith("== "):
            name = line[3:]
            order.append(name)
            result[name] = []
        elif name is not None:
            result[name].append(line)
    return order, result


def compare(before, after):
    order_b, b = blocks(show(before))
    order_a, a = blocks(show(after))
    differ = [n for n in order_b if a.get(n) != b[n]] + [n for n in order_a if n not in b]
    if not differ and order_a == order_b:
        return 0
    if not differ:
        print("sections in another order")
    for n in differ:
        print(f"differs: {n}")
    import difflib
    for n in differ[:3]:
        for line in list(difflib.unified_diff(b.get(n, []), a.get(n, []), "before " + n, "after " + n,
                                             lineterm="", n=2))[:40]:
            print(line)
    return 1


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "show":
        print("\n".join(show(sys.argv[2])))
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
