#!/usr/bin/env bash
# The Vim recipe of the README: ":%!qel-format" replaces the buffer with the
# formatted text, byte for byte what qel-format writes (with -c as well).
# Usage: tests/vim_filter_test.sh path/to/qel-format
set -euo pipefail

tool="${1:?usage: $0 path/to/qel-format}"
fail() { echo "vim filter test: $*" >&2; exit 1; }
command -v vim >/dev/null || { echo "vim filter test: vim is not installed" >&2; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")" "$work/bin/qel-format"
export PATH="$work/bin:$PATH" HOME="$work"

source='#include <stdio.h>
int main(){int i;for(i=0;i<3;i++) if(i) printf("%d\n",i); else puts("zero");   
return 0;}'
for filter in 'qel-format' 'qel-format -c'; do
  printf '%s\n' "$source" >"$work/a.c"
  qel-format ${filter#qel-format} <"$work/a.c" >"$work/expected.c"
  # -u NONE: no vimrc or plugins; -i NONE: no viminfo; -Es: silent Ex mode.
  vim -Es -N -u NONE -i NONE -c "%!$filter" -c 'wq' "$work/a.c" </dev/null ||
    fail "vim failed on :%!$filter"
  cmp "$work/expected.c" "$work/a.c" || {
    diff -u "$work/expected.c" "$work/a.c" >&2 || true
    fail ":%!$filter did not give qel-format's text"
  }
done
echo "vim filter test: ok"
