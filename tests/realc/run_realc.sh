#!/usr/bin/env bash
# Compile-and-run check of small C programs that hold the constructs real code
# meets (conditionals around heads, bodies and calls; line splices; CR LF line
# ends; labelled bodies; other spellings of "#"; macros used as statements and
# heads; keywords as macro arguments). Each program here is formatted by the
# built tool, and for every configuration it names (lines "// config: FLAGS")
# the formatted program must compile and print the same and end with the same
# status as the original.
#
#   run_realc.sh [--mode plain|commented] [--format] TOOL [PROGRAM.c ...]
#
#   --mode plain|commented  answer "n" at the comment question, or "y" and no
#                           signature (default: plain)
#   --format                TOOL is qel-format: each program is formatted with
#                           "qel-format -i" (with -c when commented), and a
#                           "qel-format --check" right after must pass
#
# The configurations named must be all that the program's conditionals allow:
# with each set of the macros its "#if" lines name defined (beside the other
# flags of each configuration), a program that compiles must preprocess to
# the text of one configuration named. This depends on the programs alone, so
# only the plain run of the dialogue checks it.
#
# Exit status: 0 when every program behaves the same in every configuration,
# 1 when one does not, 2 on bad usage, 77 without gcc.
set -uo pipefail

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script_path="$script_dir/$(basename "${BASH_SOURCE[0]}")"
# shellcheck source=../lib/checks.sh
source "$script_dir/../lib/checks.sh"
compile_flags=(-std=gnu17 -O0 -w)
# More macros than this make too many sets to try; a program should not need them.
max_macros=8
mode=plain
format=no
while (($#)); do
  case "$1" in
    --mode) (($# >= 2)) || usage; mode="$2"; shift 2 ;;
    --format) format=yes; shift ;;
    -h|--help) usage ;;
    --) shift; break ;;
    -*) echo "unknown option: $1" >&2; usage ;;
    *) break ;;
  esac
done
[[ $mode == plain || $mode == commented ]] || { echo "bad mode: $mode" >&2; exit 2; }
(($# >= 1)) || usage
tool="$1"; shift
tool="$(absolute_tool "$tool")" || exit 2
command -v gcc >/dev/null || { echo "gcc is needed; check skipped" >&2; exit 77; }

programs=("$@")
if ((${#programs[@]} == 0)); then
  programs=("$script_dir"/*.c)
fi
work="$(mktemp -d -t qel-realc.XXXXXX)" || exit 1
trap 'rm -rf "$work"' EXIT

# Formats before/p.c into after/p.c in folder $1; the tool's messages go to
# $1/console.
format_program() {
  if [[ $format == yes ]]; then
    local comments=()
    [[ $mode == commented ]] && comments=(-c)
    cp "$1/before/p.c" "$1/after/p.c"
    (cd "$1" && timeout 60 "$tool" -i "${comments[@]}" after/p.c &&
      timeout 60 "$tool" --check after/p.c) >"$1/console" 2>&1
  else
    printf '%s\n%s\nn\n%s\n' before/p.c after/p.c "$(comment_answer "$mode")" |
      (cd "$1" && timeout 60 "$tool") >"$1/console" 2>&1
  fi
}

# The macros that the conditional lines of a program name, one a line.
tested_macros() {  # $1: the program
  tr -d '\r' <"$1" |
    sed -n -E 's/^[[:blank:]]*(#|%:|\?\?=)[[:blank:]]*(if|ifdef|ifndef|elif)([^[:alnum:]_].*)$/\3/p' |
    sed -E 's|/\*.*\*/||g; s|//.*||' | grep -oE '[A-Za-z_][A-Za-z0-9_]*' |
    grep -vx defined | LC_ALL=C sort -u
}

# The preprocessed text of a program with the flags given, as a checksum;
# nothing when the program does not compile with them.
configuration_sum() {  # $1: the program, then the flags
  local program="$1"; shift
  gcc "${compile_flags[@]}" "$@" -fsyntax-only "$program" >/dev/null 2>&1 || return 0
  gcc "${compile_flags[@]}" "$@" -E -P "$program" 2>/dev/null | cksum
}

# Checks that the configurations named ($2...) cover every set of the tested
# macros; prints what is missing.
configurations_cover() {  # $1: the program, then its configurations
  local program="$1"; shift
  local -a macros=() bases=() flags=()
  local -A named=() seen_base=()
  local config flag base sum set m missing=0
  mapfile -t macros < <(tested_macros "$program")
  if ((${#macros[@]} > max_macros)); then
    echo "  ${#macros[@]} macros tested, at most $max_macros are tried"
    return 1
  fi
  for config in "$@"; do
    read -r -a flags <<<"$config"
    base=""
    for flag in "${flags[@]}"; do
      [[ $flag == -D* || $flag == -U* ]] || base+="$flag "
    done
    [[ -n ${seen_base[x$base]:-} ]] || { seen_base[x$base]=1; bases+=("$base"); }
    sum="$(configuration_sum "$program" "${flags[@]}")"
    [[ -n $sum ]] && named[$sum]=1
  done
  for base in "${bases[@]}"; do
    for ((set = 0; set < (1 << ${#macros[@]}); set++)); do
      read -r -a flags <<<"$base"
      for ((m = 0; m < ${#macros[@]}; m++)); do
        ((set >> m & 1)) && flags+=("-D${macros[m]}")
      done
      sum="$(configuration_sum "$program" "${flags[@]}")"
      if [[ -n $sum && -z ${named[$sum]:-} ]]; then
        echo "  no configuration named gives the text of: ${flags[*]:-no flags}"
        missing=1
      fi
    done
  done
  ((missing == 0))
}

label_mode="$mode"
[[ $format == yes ]] && label_mode="format, $mode"
failures=0 checked=0
for program in "${programs[@]}"; do
  name="$(basename "$program")"
  dir="$work/${name%.c}"
  mkdir -p "$dir/before" "$dir/after"
  cp "$program" "$dir/before/p.c"

  configs=()
  while IFS= read -r line; do configs+=("$line"); done < <(
    sed -n 's|^// config:[[:blank:]]*||p' "$program" | tr -d '\r')
  ((${#configs[@]})) || configs=("")
  if [[ $mode == plain && $format == no ]]; then
    checked=$((checked + 1))
    if ! configurations_cover "$program" "${configs[@]}" >"$dir/cover"; then
      echo "FAIL $name: the configurations named are not all its conditionals allow"
      cat "$dir/cover"
      failures=$((failures + 1))
    fi
  fi

  format_program "$dir"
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
echo "compile-and-run check ($label_mode): $((checked - failures)) of $checked checks hold"
((failures == 0))
