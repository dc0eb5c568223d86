#!/usr/bin/env bash
# Compile-and-run check of small C programs that hold the constructs real code
# meets (conditionals around heads, bodies and calls; line splices; CR LF line
# ends; labelled bodies; other spellings of "#"). Each program here is
# formatted by the built tool through its dialogue, and for every
# configuration it names (lines "// config: FLAGS") the formatted program must
# compile and print the same and end with the same status as the original.
#
#   run_realc.sh [--mode plain|commented] TOOL [PROGRAM.c ...]
#
# Exit status: 0 when every program behaves the same in every configuration,
# 1 when one does not, 2 on bad usage, 77 without gcc.
set -uo pipefail

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
compile_flags=(-std=gnu17 -O0 -w)
mode=plain
if [[ ${1:-} == --mode ]]; then
  (($# >= 2)) || { echo "usage: $0 [--mode plain|commented] TOOL [PROGRAM.c ...]" >&2; exit 2; }
  mode="$2"; shift 2
fi
[[ $mode == plain || $mode == commented ]] || { echo "bad mode: $mode" >&2; exit 2; }
(($# >= 1)) || { echo "usage: $0 [--mode plain|commented] TOOL [PROGRAM.c ...]" >&2; exit 2; }
tool="$1"; shift
[[ -x $tool ]] || { echo "no tool at $tool" >&2; exit 2; }
tool="$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")"
command -v gcc >/dev/null || { echo "gcc is needed; check skipped" >&2; exit 77; }

programs=("$@")
if ((${#programs[@]} == 0)); then
  programs=("$script_dir"/*.c)
fi
work="$(mktemp -d -t qel-realc.XXXXXX)" || exit 1
trap 'rm -rf "$work"' EXIT

answer="n"
[[ $mode == commented ]] && answer=$'y\nn'
failures=0 checked=0
for program in "${programs[@]}"; do
  name="$(basename "$program")"
  dir="$work/${name%.c}"
  mkdir -p "$dir/before" "$dir/after"
  cp "$program" "$dir/before/p.c"
  printf '%s\n%s\nn\n%s\n' before/p.c after/p.c "$answer" |
    (cd "$dir" && timeout 60 "$tool") >"$dir/console" 2>&1
  status=$?
  if ((status != 0)) || [[ ! -f $dir/after/p.c ]]; then
    echo "FAIL $name: the tool failed (status $status)"; tail -c 1000 "$dir/console"
    checked=$((checked + 1)) failures=$((failures + 1)); continue
  fi
  # A CR LF source comes back with CR LF for every line feed.
  if head -n 1 "$program" | LC_ALL=C grep -q $'\r$'; then
    line_feeds=$(tr -cd '\n' <"$dir/after/p.c" | wc -c)
    crlf_lines=$(LC_ALL=C grep -c $'\r$' "$dir/after/p.c")
    checked=$((checked + 1))
    if ((line_feeds != crlf_lines)); then
      echo "FAIL $name: $((line_feeds - crlf_lines)) of $line_feeds line feeds lack their CR after formatting"
      failures=$((failures + 1))
    else
      echo "ok   $name [CR LF kept]"
    fi
  fi
  configs=()
  while IFS= read -r line; do configs+=("$line"); done < <(
    sed -n 's|^// config:[[:blank:]]*||p' "$program" | tr -d '\r')
  ((${#configs[@]})) || configs=("")
  for config in "${configs[@]}"; do
    read -r -a flags <<<"$config"
    label="$name [${config:-no flags}]"
    checked=$((checked + 1))
    for side in before after; do
      if ! (cd "$dir/$side" && gcc "${compile_flags[@]}" "${flags[@]}" p.c -o prog) \
             >"$dir/$side.cc" 2>&1; then
        echo "FAIL $label: does not compile $side formatting"; head -n 20 "$dir/$side.cc"
        [[ $side == after ]] && diff -u "$dir/before/p.c" "$dir/after/p.c" | head -n 80
        failures=$((failures + 1))
        continue 2
      fi
      (cd "$dir/$side" && timeout 10 ./prog) >"$dir/$side.out" 2>&1 </dev/null
      echo "status $?" >>"$dir/$side.out"
    done
    if ! cmp -s "$dir/before.out" "$dir/after.out"; then
      echo "FAIL $label: behaves differently after formatting"
      diff -u --label before --label after "$dir/before.out" "$dir/after.out"
      diff -u "$dir/before/p.c" "$dir/after/p.c" | head -n 80
      failures=$((failures + 1))
    else
      echo "ok   $label"
    fi
  done
done
echo "compile-and-run check ($mode): $((checked - failures)) of $checked configurations behave the same"
((failures == 0))
