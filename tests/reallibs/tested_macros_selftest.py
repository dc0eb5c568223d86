#!/usr/bin/env python3
"""Checks tested_macros.py on small texts: which names the configuration
sweep defines, in which order, and which it must not take for tested."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tested_macros import tested_macros  # noqa: E402

# Each row: a name, the text, the macros expected in order.
ROWS = [
    ("each kind of test, first appearance first",
     "#ifdef A\n#endif\n#ifndef B\n#endif\n#if defined(C) && defined D || !defined ( E )\n"
     "#elif defined(A) || defined F\n#endif\n#elifdef G\n#elifndef H\n",
     ["A", "B", "C", "D", "E", "F", "G", "H"]),
    ("blanks before and after the hash, and the other spellings of it",
     "  #  ifdef A\n%:ifndef B\n??=if defined(C)\n\t# elif defined (D)\n", ["A", "B", "C", "D"]),
    ("a test continued by splices, plain and trigraph",
     "#if X > 1 \\\n || defined(A) \\\n && defined B\n#if 1 ??/\n || defined(C)\n", ["A", "B", "C"]),
    ("comments, in and around the conditional lines",
     "/* #ifdef NO1 */\n// #ifdef NO2\n#ifdef /* c */ A\n#if 0 /* defined(NO3)\n */ || defined(B)\n"
     "#if defined(C) // defined(NO4)\n", ["A", "B", "C"]),
    ("names that are only used, defined or compared",
     "#define NO1 1\n#if NO2 > 3\n#undef NO3\nint defined_here = defined(NO4);\n"
     "#include \"defined(NO5).h\"\n#error \"defined(NO6)\"\n", []),
    ("CR LF line ends", "#ifdef A\r\n#if defined(B)\r\n#endif\r\n", ["A", "B"]),
]


def main():
    failures = 0
    for name, text, expected in ROWS:
        got = tested_macros(text)
        if got == expected:
            print(f"ok   {name}")
        else:
            print(f"FAIL {name}: expected {expected}, got {got}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
