#!/usr/bin/env bash
# Emacs's eglot formats a buffer through qel-format --lsp, in batch mode: the
# saved file is the text qel-format writes for it, and with the comments
# asked for in the initialization options, the text qel-format -c writes.
# Usage: tests/eglot_lsp_test.sh path/to/qel-format
set -euo pipefail

tool="$(cd "$(dirname "${1:?usage: $0 path/to/qel-format}")" && pwd)/$(basename "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
fail() { echo "eglot lsp test: $*" >&2; exit 1; }
command -v emacs >/dev/null || { echo "eglot lsp test: emacs is not installed" >&2; exit 77; }
emacs --batch -q --eval "(require 'eglot)" >/dev/null 2>&1 ||
  { echo "eglot lsp test: eglot is not installed" >&2; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work" QEL_FORMAT="$tool"
cd "$work"

cat >buffer.c <<'C'
#include <stdio.h>
/* Lines that change hold characters of two and four UTF-16 code units. */
int main(void){int i;for(i=0;i<3;i++) if(i) printf("é%d\n",i); else puts("😀 zéro");   
return 0;}
C
cp buffer.c source.c
for comments in '' 1; do
  cp source.c buffer.c
  "$tool" ${comments:+-c} <source.c >expected.c
  QEL_COMMENTS="$comments" timeout 60 emacs --batch -q -l "$here/lsp/eglot_format.el" buffer.c \
    </dev/null >emacs.log 2>&1 || { cat emacs.log >&2; fail "emacs failed"; }
  cmp expected.c buffer.c || {
    diff -u expected.c buffer.c >&2 || true
    fail "the formatted buffer is not the text qel-format ${comments:+-c }writes"
  }
done
echo "eglot lsp test: ok"
