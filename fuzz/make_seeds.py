#!/usr/bin/env python3
"""Builds the seed corpus from the string literals of the project's tests.

Texts written with the marks of the tests ("·" blank, "→" tab, "↵" line feed)
are turned back into the characters they stand for. Run from anywhere; it
rewrites the files named t-* in corpus/c/ beside this script. The other seeds
there (inputs on which fuzzing once found a fault, cases written by hand) and
the dialogue seeds in corpus/dialogue/ are kept as they are.
"""
import hashlib
import pathlib
import re

here = pathlib.Path(__file__).resolve().parent
tests = here.parent / "tests"
out = here / "corpus" / "c"

literal = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
escapes = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0", "r": "\r"}


def decode(body):
    text = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            nxt = body[i + 1]
            if nxt == "x":
                m = re.match(r"[0-9a-fA-F]{1,2}", body[i + 2:])
                text.append(chr(int(m.group(0), 16)))
                i += 2 + len(m.group(0))
                continue
            if nxt == "u":
                text.append(chr(int(body[i + 2:i + 6], 16)))
                i += 6
                continue
            text.append(escapes.get(nxt, nxt))
            i += 2
            continue
        text.append(c)
        i += 1
    s = "".join(text)
    return s.replace("\u00b7", " ").replace("\u2192", "\t").replace("\u21b5", "\n")


seeds = set()
for path in sorted(tests.glob("*_test.cpp")):
    source = path.read_text(encoding="utf-8")
    for line in source.splitlines():
        if line.lstrip().startswith(("#include", "//", "SCOPED_TRACE")):
            continue
        for m in literal.finditer(line):
            text = decode(m.group(1))
            # Keep what looks like C text: some punctuation and some length.
            if len(text) >= 4 and any(ch in text for ch in ";{}()#/\"'"):
                seeds.add(text.encode("utf-8", "surrogateescape")[:1024])

out.mkdir(parents=True, exist_ok=True)
for old in out.glob("t-*"):
    old.unlink()
for data in sorted(seeds):
    (out / ("t-" + hashlib.sha1(data).hexdigest()[:16])).write_bytes(data)
print(f"{len(seeds)} seeds in {out}")
