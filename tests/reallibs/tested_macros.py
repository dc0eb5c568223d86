#!/usr/bin/env python3
"""Prints the macros a C file tests in its conditional lines, one a line, in
the order they first appear: the names after #ifdef, #ifndef, #elifdef and
#elifndef, and the names in defined(NAME) or defined NAME on #if and #elif
lines. The '%:' and '??=' spellings of '#' count, comments and line splices
are read as the preprocessor reads them.

    tested_macros.py [--max N] FILE
"""
import re
import sys

DIRECTIVE = re.compile(r"^[ \t]*(?:#|%:|\?\?=)[ \t]*(\w+)(.*)$")
NAME = re.compile(r"[A-Za-z_]\w*")
DEFINED = re.compile(r"\bdefined\b\s*(?:\(\s*([A-Za-z_]\w*)\s*\)|([A-Za-z_]\w*))")
# Comments, and literals (so that a comment opener inside a string is none).
COMMENT_OR_LITERAL = re.compile(
    r'/\*.*?\*/|//[^\n]*|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def logical_text(text):
    text = text.replace("\r\n", "\n").replace("??/\n", "\\\n")
    text = re.sub(r"\\[ \t]*\n", "", text)

    def drop(m):
        s = m.group(0)
        # A comment is one blank, even across lines: a conditional line
        # goes on past a comment's line feeds.
        return " " if s.startswith("/") else s
    return COMMENT_OR_LITERAL.sub(drop, text)


def tested_macros(text):
    seen = []
    for line in logical_text(text).split("\n"):
        m = DIRECTIVE.match(line)
        if not m:
            continue
        word, rest = m.group(1), m.group(2)
        names = []
        if word in ("ifdef", "ifndef", "elifdef", "elifndef"):
            n = NAME.search(rest)
            if n:
                names.append(n.group(0))
        elif word in ("if", "elif"):
            names += [a or b for a, b in DEFINED.findall(rest)]
        for n in names:
            if n not in seen:
                seen.append(n)
    return seen


def main(argv):
    limit = None
    if len(argv) >= 2 and argv[0] == "--max":
        limit = int(argv[1])
        argv = argv[2:]
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[0], encoding="latin-1") as f:
        names = tested_macros(f.read())
    for n in names[:limit]:
        print(n)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
