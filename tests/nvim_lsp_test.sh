#!/usr/bin/env bash
# Neovim's built-in language server client formats through qel-format --lsp:
# a whole buffer gives the text qel-format writes for the file (qel-format -c
# with the comments asked for by the client), and a range of lines formats
# those lines only, the rest kept byte for byte.
# Usage: tests/nvim_lsp_test.sh path/to/qel-format
set -euo pipefail

tool="$(cd "$(dirname "${1:?usage: $0 path/to/qel-format}")" && pwd)/$(basename "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
fail() { echo "nvim lsp test: $*" >&2; exit 1; }
command -v nvim >/dev/null || { echo "nvim lsp test: nvim is not installed" >&2; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" QEL_FORMAT="$tool"
cd "$work"

# -u NONE: no init file or plugins; -i NONE: no shada; -n: no swap file.
run_nvim() {
  timeout 60 nvim --headless -u NONE -i NONE -n -c "luafile $here/lsp/nvim_format.lua" "$1" \
    </dev/null >"$work/nvim.log" 2>&1 || { cat "$work/nvim.log" >&2; fail "nvim failed on $1"; }
}
same() {
  cmp "$1" "$2" || { diff -u "$1" "$2" >&2 || true; fail "$3"; }
}

first='#include <stdio.h>
int main(void){int i;for(i=0;i<3;i++) if(i) printf("%d\n",i); else puts("😀 zéro");
return 0;}'
# Lines that are settled already, so that the two functions' changes stay apart.
gap='int a0;
int a1;
int a2;
int a3;
int a4;
int a5;
int a6;'
second='int twice(int n){if(n<0) return 0;   
return 2*n;}'

printf '%s\n%s\n%s\n' "$first" "$gap" "$second" >buffer.c
"$tool" <buffer.c >expected.c
run_nvim buffer.c
same expected.c buffer.c "the formatted buffer is not the text qel-format writes"

# The comments asked for by the client.
printf '%s\n%s\n%s\n' "$first" "$gap" "$second" >buffer.c
"$tool" -c <buffer.c >expected.c
QEL_COMMENTS=1 run_nvim buffer.c
same expected.c buffer.c "the buffer formatted with comments is not the text qel-format -c writes"

# Lines 1 to 3: the first function only.
printf '%s\n%s\n%s\n' "$first" "$gap" "$second" >range.c
printf '%s\n' "$first" | "$tool" >expected.c
printf '%s\n%s\n' "$gap" "$second" >>expected.c
QEL_RANGE=1:3 run_nvim range.c
same expected.c range.c "the range formatted more or less than its lines"
echo "nvim lsp test: ok"
