#!/usr/bin/env python3
"""Layout figures of the C files under each folder given: empty lines, the
longest line (columns, tabs at 8), lines over 120 columns, lines with code and
then a comment, and lines that begin with tabs and then a blank outside
comments, literals and preprocessor continuation lines.

Usage: layout_figures.py LABEL=FOLDER...   (one table row per folder)
"""
import os
import sys


def c_files(folder):
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if name.endswith((".c", ".h")):
                yield os.path.join(top, name)


def figures(paths):
    empty = longest = over = code_comment = tab_blank = 0
    for path in paths:
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        in_block = False  # inside a block comment at the start of a line
        continued = False  # the line before ended in a backslash
        for line in text.split("\n"):
            line = line.rstrip("\r")
            if line.strip() == "":
                empty += not in_block
            width = len(line.expandtabs(8))
            longest = max(longest, width)
            over += width > 120
            if not in_block and not continued:
                stripped = line.lstrip("\t")
                if stripped != line and stripped.startswith(" "):
                    tab_blank += 1
            # The line's code and comments, literals skipped.
            i, n, code = 0, len(line), False
            quote = None
            while i < n:
                c = line[i]
                if in_block:
                    end = line.find("*/", i)
                    if end < 0:
                        i = n
                        break
                    in_block = False
                    i = end + 2
                    continue
                if quote:
                    if c == "\\":
                        i += 2
                        continue
                    if c == quote:
                        quote = None
                    i += 1
                    continue
                if line.startswith("/*", i) or line.startswith("//", i):
                    code_comment += code
                    code = False
                    if line.startswith("//", i):
                        break
                    in_block = True
                    i += 2
                    continue
                if c in "\"'":
                    quote = c
                elif not c.isspace():
                    code = True
                i += 1
            continued = line.endswith("\\") and not in_block
    return empty, longest, over, code_comment, tab_blank


def main():
    print("%-28s %8s %8s %8s %10s %10s" % ("", "empty", "longest", ">120", "code+cmt", "tab+blank"))
    for arg in sys.argv[1:]:
        label, _, folder = arg.partition("=")
        row = figures(list(c_files(folder)))
        print("%-28s %8d %8d %8d %10d %10d" % ((label,) + row))


if __name__ == "__main__":
    main()
