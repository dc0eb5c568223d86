#!/usr/bin/env bash
# Checks objcode.py's verdicts on pairs of small programs: layout and the
# blanks of a stringized argument must not count, a changed jump, constant,
# string or moved line (with __LINE__ pinned) must, or must not, as noted.
set -uo pipefail
script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for needed in gcc objdump python3; do
  command -v "$needed" >/dev/null || { echo "$needed is needed; check skipped" >&2; exit 77; }
done
work="$(mktemp -d -t qel-objcode.XXXXXX)" || exit 1
trap 'rm -rf "$work"' EXIT
printf '#undef __LINE__\n#define __LINE__ 0\n' >"$work/pin.h"

base='#include <stdio.h>
#define S(x) #x
const char *tab[] = { "alpha", S(a + b), "gamma" };
static int twice(int v) { return v * 2; }
int f(int a) { int i, n = 0; for (i = 0; i < a; i++) if (i & 1) n += twice(i); else n--;
  puts(S(a * b)); printf("%d\n", __LINE__); return n; }
int g(int a) { return a > 3 ? f(a) : a; }'

# Each row: the verdict expected, a name, and a sed script that makes the
# second program from the first.
rows=(
  'same|layout and blanks|s/; /;\n    /g; s/{ /{\n/g'
  'same|blanks of stringized arguments|s/S(a + b)/S(a+b)/; s/S(a \* b)/S(a  *  b)/'
  'same|lines moved (__LINE__ pinned)|1s/^/\n\n\n/'
  'other|a constant|s/v \* 2/v * 3/'
  'other|the else branch|s/else n--;/else n++;/'
  'other|a string|s/"gamma"/"delta"/'
  'other|a body that takes one more statement|s/if (i \& 1) n += twice(i); else n--;/if (i \& 1) { n += twice(i); n++; } else n--;/'
)
failures=0
printf '%s\n' "$base" >"$work/a.c"
gcc -O2 -w -ffunction-sections -fdata-sections -include "$work/pin.h" -c "$work/a.c" -o "$work/a.o" || exit 1
for row in "${rows[@]}"; do
  IFS='|' read -r expected name script <<<"$row"
  printf '%s\n' "$base" | sed "$script" >"$work/b.c"
  gcc -O2 -w -ffunction-sections -fdata-sections -include "$work/pin.h" -c "$work/b.c" -o "$work/b.o" || exit 1
  if python3 "$script_dir/objcode.py" compare "$work/a.o" "$work/b.o" >"$work/report"; then
    got=same
  else
    got=other
  fi
  if [[ $got == "$expected" ]]; then
    echo "ok   $name: $got"
  else
    echo "FAIL $name: expected $expected, got $got"; cat "$work/report"
    failures=$((failures + 1))
  fi
done
((failures == 0))
