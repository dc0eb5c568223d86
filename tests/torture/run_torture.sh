#!/usr/bin/env bash
# Real-program check: every program of gcc's C torture "execute" suite that
# compiles and runs cleanly as it is must still compile and behave the same
# (exit status and standard output) after the built tool has formatted it.
#
#   run_torture.sh [options] TOOL [PROGRAM.c ...]
#
#   --mode plain|commented  answer "n" at the comment question, or "y" and no
#                           signature (default: plain)
#   --format                TOOL is qel-format: each program is formatted with
#                           "qel-format -i" (with -c when commented), and a
#                           "qel-format --check" right after must pass
#   --cache DIR             where the extracted suite is kept (default:
#                           $QEL_TORTURE_CACHE, else ./torture-cache)
#   --work DIR              scratch folder for the runs (default: a fresh one
#                           under the cache, removed at the end)
#   --log FILE              failing cases' diffs and compiler messages
#                           (default: torture-<mode>.log in the cache folder)
#   --jobs N                programs checked at once (default: nproc)
#   --known FILE            known-limit list (default: known_limits.txt here)
#   --keep                  keep the scratch folders of failing programs
#
# Naming programs checks only those. Exit status: 0 when every program that
# worked before works after (known limits aside), 1 when one does not, 2 on
# bad usage, 77 when the suite cannot be obtained (CTest reports a skip).
set -uo pipefail

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script_path="$script_dir/$(basename "${BASH_SOURCE[0]}")"
# shellcheck source=../lib/checks.sh
source "$script_dir/../lib/checks.sh"

# Options that make nearly all of the suite compile with a stock gcc: the
# suite's old-style C wants GNU inline rules and warnings off.
compile_flags=(-O0 -w -std=gnu17 -fgnu89-inline)
link_flags=(-lm)
compile_timeout=60
run_timeout=10
tool_timeout=60

# ---- One program (run by the parallel workers) -------------------------------

check_one() {
  local name="$1"
  local stem="${name%.c}"
  local dir="$QEL_T_WORK/$stem"
  rm -rf "$dir"
  mkdir -p "$dir/before" "$dir/after" || { echo "fail-tool $name"; return; }
  cp "$QEL_T_SRC/$name" "$dir/before/p.c"

  # Both builds compile a file called p.c from its own folder, so __FILE__
  # and messages agree; -I keeps the suite's local includes working.
  if ! (cd "$dir/before" && timeout "$compile_timeout" gcc "${compile_flags[@]}" \
          -I"$QEL_T_SRC" p.c -o prog "${link_flags[@]}") >"$dir/before.cc" 2>&1; then
    echo "skip-compile $name"; rm -rf "$dir"; return
  fi
  (cd "$dir/before" && timeout "$run_timeout" ./prog) >"$dir/before.out" 2>/dev/null </dev/null
  local before_status=$?
  if ((before_status != 0)); then
    echo "skip-run $name"; rm -rf "$dir"; return
  fi
  # A program whose output changes from run to run (it prints addresses)
  # tells nothing about the formatting.
  if ! (cd "$dir/before" && timeout "$run_timeout" ./prog) >"$dir/before2.out" 2>/dev/null </dev/null ||
     ! cmp -s "$dir/before.out" "$dir/before2.out"; then
    echo "skip-unstable $name"; rm -rf "$dir"; return
  fi

  local tool_status
  if [[ $QEL_T_FORMAT == yes ]]; then
    local comments=()
    [[ $QEL_T_MODE == commented ]] && comments=(-c)
    cp "$dir/before/p.c" "$dir/after/p.c"
    (cd "$dir" && timeout "$tool_timeout" "$QEL_T_TOOL" -i "${comments[@]}" after/p.c &&
      timeout "$tool_timeout" "$QEL_T_TOOL" --check after/p.c) >"$dir/tool.console" 2>&1
    tool_status=$?
  else
    # Source, destination, "n" at the queue question, then the comment answer.
    printf '%s\n%s\nn\n%s\n' before/p.c after/p.c "$(comment_answer "$QEL_T_MODE")" |
      (cd "$dir" && timeout "$tool_timeout" "$QEL_T_TOOL") >"$dir/tool.console" 2>&1
    tool_status=$?
  fi
  if ((tool_status != 0)) || [[ ! -f $dir/after/p.c ]]; then
    tool_failure_report "$name" "$tool_status" "$dir/tool.console" >"$dir/report"
    echo "fail-tool $name"; return
  fi

  if ! (cd "$dir/after" && timeout "$compile_timeout" gcc "${compile_flags[@]}" \
          -I"$QEL_T_SRC" p.c -o prog "${link_flags[@]}") >"$dir/after.cc" 2>&1; then
    compile_failure_report "$name" "$dir/after.cc" "$dir/before/p.c" "$dir/after/p.c" \
      >"$dir/report"
    echo "fail-compile $name"; return
  fi
  (cd "$dir/after" && timeout "$run_timeout" ./prog) >"$dir/after.out" 2>/dev/null </dev/null
  local after_status=$?
  if ((after_status != before_status)) || ! cmp -s "$dir/before.out" "$dir/after.out"; then
    {
      echo "==== $name: behaves differently (status $before_status before, $after_status after)"
      diff -u --label "output before" --label "output after" "$dir/before.out" "$dir/after.out" | head -n 40
      diff -u --label "before/$name" --label "after/$name" "$dir/before/p.c" "$dir/after/p.c" | head -n 400
      echo
    } >"$dir/report"
    echo "fail-behave $name"; return
  fi
  echo "pass $name"
  rm -rf "$dir"
}

if [[ ${1:-} == --worker ]]; then
  shift
  # Messages of the shell about programs that abort stay out of the summary.
  for name in "$@"; do check_one "$name" 2>>"$QEL_T_WORK/workers.err"; done
  exit 0
fi

# ---- Options --------------------------------------------------------------------

mode=plain
cache="${QEL_TORTURE_CACHE:-}"
work=
log=
jobs="$(nproc 2>/dev/null || echo 2)"
known="$script_dir/known_limits.txt"
keep=no
format=no
while (($#)); do
  case "$1" in
    --mode) (($# >= 2)) || usage; mode="$2"; shift 2 ;;
    --cache) (($# >= 2)) || usage; cache="$2"; shift 2 ;;
    --work) (($# >= 2)) || usage; work="$2"; shift 2 ;;
    --log) (($# >= 2)) || usage; log="$2"; shift 2 ;;
    --jobs) (($# >= 2)) || usage; jobs="$2"; shift 2 ;;
    --known) (($# >= 2)) || usage; known="$2"; shift 2 ;;
    --keep) keep=yes; shift ;;
    --format) format=yes; shift ;;
    -h|--help) usage ;;
    --) shift; break ;;
    -*) echo "unknown option: $1" >&2; usage ;;
    *) break ;;
  esac
done
(($# >= 1)) || usage
tool="$1"; shift
check_mode_and_jobs "$mode" "$jobs"
tool="$(absolute_tool "$tool")" || exit 2
[[ -n $cache ]] || cache="$PWD/torture-cache"
mkdir -p "$cache" && cache="$(cd "$cache" && pwd)"
label="$mode"
[[ $format == yes ]] && label="format-$mode"
[[ -n $log ]] || log="$cache/torture-$label.log"
command -v gcc >/dev/null || { echo "gcc is needed" >&2; exit 77; }

# ---- The suite: install the source package once, extract the folder once -------

suite="$cache/execute"
obtain_suite() {
  [[ -f $suite/.complete ]] && return 0
  local tarball tmp
  tarball="$(gcc_source_tarball)" || return 1
  tmp="$(mktemp -d "$cache/extract.XXXXXX")" || return 1
  echo "extracting the torture suite from $tarball" >&2
  # Only the programs at the top of the folder: its subfolders need harnesses.
  tar -xf "$tarball" -C "$tmp" --wildcards --no-wildcards-match-slash \
      '*/gcc/testsuite/gcc.c-torture/execute/*.c' || { rm -rf "$tmp"; return 1; }
  rm -rf "$suite"
  mv "$tmp"/*/gcc/testsuite/gcc.c-torture/execute "$suite" && rm -rf "$tmp" &&
    touch "$suite/.complete"
}
obtain_under_lock "$cache" obtain_suite "the torture suite"

# ---- Known limits: "name.c  # which limit", optionally "commented:name.c" --------

declare -A allowed=()
if [[ -f $known ]]; then
  while IFS= read -r line; do
    line="${line%%#*}"
    read -r entry _ <<<"$line" || true
    [[ -n ${entry:-} ]] || continue
    case "$entry" in
      plain:*|commented:*) [[ ${entry%%:*} == "$mode" ]] && allowed[${entry#*:}]=1 ;;
      *) allowed[$entry]=1 ;;
    esac
  done <"$known"
fi

# ---- Run -----------------------------------------------------------------------

names=()
if (($#)); then
  for n in "$@"; do
    n="$(basename "$n")"
    [[ -f $suite/$n ]] || { echo "no program $n in the suite" >&2; exit 2; }
    names+=("$n")
  done
else
  while IFS= read -r n; do names+=("$n"); done < <(cd "$suite" && find . -maxdepth 1 -name '*.c' -printf '%f\n' | LC_ALL=C sort)
fi
((${#names[@]})) || { echo "no programs found in $suite" >&2; exit 1; }

own_work=no
if [[ -z $work ]]; then
  work="$(mktemp -d "$cache/run-$label.XXXXXX")"
  own_work=yes
fi
mkdir -p "$work"
work="$(cd "$work" && pwd)"
results="$work/results.txt"
: >"$results"

export QEL_T_WORK="$work" QEL_T_SRC="$suite" QEL_T_TOOL="$tool" QEL_T_MODE="$mode" QEL_T_FORMAT="$format"
start=$SECONDS
printf '%s\n' "${names[@]}" |
  xargs -P "$jobs" -n 8 "$script_path" --worker >>"$results"
elapsed=$((SECONDS - start))

declare -A count=()
failed=() failed_known=() known_passed=() fail_tool=() fail_compile=() fail_behave=()
while read -r status name; do
  count[$status]=$((${count[$status]:-0} + 1))
  case "$status" in
    pass) [[ -n ${allowed[$name]:-} ]] && known_passed+=("$name") ;;
    fail-*)
      if [[ -n ${allowed[$name]:-} ]]; then
        failed_known+=("$name")
      else
        failed+=("$name")
        case "$status" in
          fail-tool) fail_tool+=("$name") ;;
          fail-compile) fail_compile+=("$name") ;;
          fail-behave) fail_behave+=("$name") ;;
        esac
      fi ;;
  esac
done < <(LC_ALL=C sort -k2 "$results")

: >"$log"
for name in "${failed[@]}" "${failed_known[@]}"; do
  [[ -f $work/${name%.c}/report ]] && cat "$work/${name%.c}/report" >>"$log"
done

total=${#names[@]}
done_count=$(wc -l <"$results")
skipped=$((${count[skip-compile]:-0} + ${count[skip-run]:-0} + ${count[skip-unstable]:-0}))
echo "torture check ($label), ${elapsed}s with $jobs jobs"
echo "  total:                 $total"
echo "  skipped:               $skipped (before formatting: ${count[skip-compile]:-0} do not compile, ${count[skip-run]:-0} fail or time out, ${count[skip-unstable]:-0} vary from run to run)"
echo "  passed:                ${count[pass]:-0}"
echo -n "  fail to compile after: ${#fail_compile[@]}"; list "${fail_compile[@]}"
echo -n "  behave differently:    ${#fail_behave[@]}"; list "${fail_behave[@]}"
echo -n "  tool failed:           ${#fail_tool[@]}"; list "${fail_tool[@]}"
echo -n "  known limits failing:  ${#failed_known[@]}"; list "${failed_known[@]}"
((${#known_passed[@]})) && { echo -n "  known limits passing:  ${#known_passed[@]}"; list "${known_passed[@]}"; }
((${#failed[@]} + ${#failed_known[@]})) && echo "  diffs in $log"
if [[ $own_work == yes && $keep == no ]]; then
  rm -rf "$work"
elif ((${#failed[@]} + ${#failed_known[@]})); then
  echo "  failing programs' folders kept in $work"
fi

if ((done_count != total)); then
  echo "only $done_count of $total programs were checked" >&2
  exit 1
fi
((${#failed[@]} == 0))
