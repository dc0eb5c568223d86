#!/usr/bin/env bash
# Real-library check: the C files of the libraries bundled with gcc's source
# (zlib, libdecnumber, libbacktrace and libiberty, from Debian's
# gcc-12-source) are formatted by the built tool, headers included, and every
# file that compiles as it is must compile after formatting to the same code
# for every function.
#
#   run_reallibs.sh [options] TOOL [TREE/FILE.c ...]
#
#   --mode plain|commented  answer "n" at the comment question, or "y" and no
#                           signature (default: plain)
#   --cache DIR             where the extracted and configured trees are kept
#                           (default: $QEL_REALLIBS_CACHE, else ./reallibs-cache)
#   --log FILE              failing files' reports (default: reallibs-<mode>.log
#                           in the cache folder)
#   --jobs N                files handled at once (default: nproc)
#   --crlf                  give every C file and header CR LF line ends first,
#                           as files written on Windows have them
#   --keep                  keep the scratch folder
#
# Naming files (as zlib/inflate.c) checks only those. Objects are compared by
# objcode.py: disassemblies with jump targets relative to their function,
# data byte for byte, strings without blanks; __LINE__ is pinned to 0 by a
# forced include, since formatting moves lines. Exit status: 0 when every file
# that compiled before gives the same code after, 1 when one does not, 2 on bad
# usage, 77 when the sources cannot be obtained (CTest reports a skip).
set -uo pipefail

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script_path="$script_dir/$(basename "${BASH_SOURCE[0]}")"
# shellcheck source=../lib/checks.sh
source "$script_dir/../lib/checks.sh"
objcode="$script_dir/objcode.py"

trees=(zlib libdecnumber libbacktrace libiberty)
# The trees that need their configure script run for a config.h.
configured=(libdecnumber libbacktrace libiberty)
# Optimised as the libraries are built, one section per function and datum so
# that offsets are relative to their function; warnings off (the pinned
# __LINE__ warns).
compile_flags=(-O2 -w -ffunction-sections -fdata-sections)
compile_timeout=120
tool_timeout=60

# Include paths, relative to the tree's folder, so both copies compile alike.
tree_flags() {
  case "$1" in
    zlib) echo "-I." ;;
    libdecnumber) echo "-I. -I../cfg/libdecnumber -Ibid -I../include" ;;
    libbacktrace) echo "-DHAVE_CONFIG_H -DSRCDIR=\".\" -I../cfg/libbacktrace -I. -I../include -funwind-tables" ;;
    libiberty) echo "-DHAVE_CONFIG_H -I../cfg/libiberty -I. -I../include" ;;
  esac
}

# ---- Workers --------------------------------------------------------------------

# Formats one file of the "after" copy in place, in a scratch folder of its own
# (the tool's scratch files have fixed names).
format_one() {
  local rel="$1" dir="$QEL_R_WORK/fmt/${1//\//_}"
  mkdir -p "$dir" || { echo "fail-tool $rel"; return; }
  cp "$QEL_R_WORK/after/$rel" "$dir/f.c"
  printf 'f.c\nout.c\nn\n%s\n' "$(comment_answer "$QEL_R_MODE")" |
    (cd "$dir" && timeout "$tool_timeout" "$QEL_R_TOOL") >"$dir/console" 2>&1
  local status=$?
  if ((status != 0)) || [[ ! -f $dir/out.c ]]; then
    tool_failure_report "$rel" "$status" "$dir/console" >"$QEL_R_WORK/reports/${rel//\//_}"
    echo "fail-tool $rel"; return
  fi
  cp "$dir/out.c" "$QEL_R_WORK/after/$rel" && rm -rf "$dir"
}

# Compiles one C file in both copies and compares the objects.
check_one() {
  local rel="$1" tree="${1%%/*}" inner="${1#*/}" id="${1//\//_}"
  local obj="$QEL_R_WORK/obj" report="$QEL_R_WORK/reports/$id"
  local flags
  read -r -a flags <<<"$(tree_flags "$tree")"
  compile() {  # $1: before or after
    (cd "$QEL_R_WORK/$1/$tree" && timeout "$compile_timeout" gcc "${compile_flags[@]}" \
      -include "$QEL_R_WORK/pin_line.h" "${flags[@]}" -c "$inner" -o "$obj/$id.$1.o") \
      >"$obj/$id.$1.cc" 2>&1
  }
  if ! compile before; then
    echo "skip-compile $rel"; return
  fi
  if ! compile after; then
    compile_failure_report "$rel" "$obj/$id.after.cc" "$QEL_R_WORK/before/$rel" \
      "$QEL_R_WORK/after/$rel" >>"$report"
    echo "fail-compile $rel"; return
  fi
  local differences
  if ! differences="$(python3 "$objcode" compare "$obj/$id.before.o" "$obj/$id.after.o" 2>&1)"; then
    {
      echo "==== $rel: other code after formatting"
      echo "$differences"
      echo
    } >>"$report"
    echo "fail-code $rel"; return
  fi
  rm -f "$obj/$id".*
  echo "pass $rel"
}

if [[ ${1:-} == --format-worker ]]; then
  shift
  for rel in "$@"; do format_one "$rel"; done 2>>"$QEL_R_WORK/workers.err"
  exit 0
fi
if [[ ${1:-} == --check-worker ]]; then
  shift
  for rel in "$@"; do check_one "$rel"; done 2>>"$QEL_R_WORK/workers.err"
  exit 0
fi

# ---- Options --------------------------------------------------------------------

mode=plain
cache="${QEL_REALLIBS_CACHE:-}"
log=
jobs="$(nproc 2>/dev/null || echo 2)"
keep=no
crlf=no
while (($#)); do
  case "$1" in
    --mode) (($# >= 2)) || usage; mode="$2"; shift 2 ;;
    --cache) (($# >= 2)) || usage; cache="$2"; shift 2 ;;
    --log) (($# >= 2)) || usage; log="$2"; shift 2 ;;
    --jobs) (($# >= 2)) || usage; jobs="$2"; shift 2 ;;
    --keep) keep=yes; shift ;;
    --crlf) crlf=yes; shift ;;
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
[[ -n $cache ]] || cache="$PWD/reallibs-cache"
mkdir -p "$cache" && cache="$(cd "$cache" && pwd)"
[[ -n $log ]] || log="$cache/reallibs-$mode$([[ $crlf == yes ]] && echo -crlf).log"
for needed in gcc objdump python3; do
  command -v "$needed" >/dev/null || { echo "$needed is needed; check skipped" >&2; exit 77; }
done

# ---- The sources: install the package once, extract and configure once ---------

src="$cache/src"
obtain_sources() {
  # The marker names the trees, so a changed list extracts again.
  [[ -f $src/.complete && $(<"$src/.complete") == "${trees[*]}" ]] && return 0
  local tarball tmp
  tarball="$(gcc_source_tarball)" || return 1
  tmp="$(mktemp -d "$cache/extract.XXXXXX")" || return 1
  echo "extracting ${trees[*]} from $tarball" >&2
  # The trees, gcc's shared headers, and the helpers their configure scripts
  # look for in the folder above them.
  local patterns=(include)
  for t in "${trees[@]}"; do patterns+=("$t"); done
  tar -xf "$tarball" -C "$tmp" --wildcards --no-wildcards-match-slash \
      "${patterns[@]/#/*/}" '*/install-sh' '*/config.sub' '*/config.guess' '*/ltmain.sh' \
      '*/missing' '*/mkinstalldirs' '*/compile' '*/depcomp' '*/config-ml.in' ||
    { rm -rf "$tmp"; return 1; }
  local tops=("$tmp"/*/) top
  top="${tops[0]}"
  # config.h and friends of the trees that are configured.
  mkdir -p "$top/cfg"
  for t in "${configured[@]}"; do
    mkdir -p "$top/cfg/$t"
    echo "configuring $t" >&2
    (cd "$top/cfg/$t" && "../../$t/configure" >configure.log 2>&1) ||
      echo "configure of $t failed; its files will not compile" >&2
  done
  rm -rf "$src"
  mv "$top" "$src" && rm -rf "$tmp" && echo "${trees[*]}" >"$src/.complete"
}
obtain_under_lock "$cache" obtain_sources "the library sources"

# ---- Run -----------------------------------------------------------------------

list_files() {  # $1: c or h
  local t
  for t in "${trees[@]}"; do
    (cd "$src" && find "$t" -maxdepth 2 -name "*.$1" -type f | LC_ALL=C sort)
  done
}
names=()
if (($#)); then
  for n in "$@"; do
    [[ -f $src/$n && $n == *.c ]] || { echo "no C file $n in the trees" >&2; exit 2; }
    names+=("$n")
  done
else
  while IFS= read -r n; do names+=("$n"); done < <(list_files c)
fi
((${#names[@]})) || { echo "no C files found in $src" >&2; exit 1; }

work="$(mktemp -d "$cache/run-$mode.XXXXXX")" || exit 1
[[ $keep == no ]] && trap 'rm -rf "$work"' EXIT
mkdir -p "$work/before" "$work/after" "$work/obj" "$work/reports" "$work/fmt"
for t in "${trees[@]}" include cfg; do
  cp -r "$src/$t" "$work/before/" && cp -r "$src/$t" "$work/after/" ||
    { echo "cannot copy $t" >&2; exit 1; }
done
ln -s before/cfg "$work/cfg"
if [[ $crlf == yes ]]; then
  # Both copies: gcc reads CR LF as line ends, so the objects must still agree.
  while IFS= read -r rel; do
    sed -i 's/$/\r/' "$work/before/$rel" "$work/after/$rel" || exit 1
  done < <(list_files c; list_files h)
  mode_name="$mode, CR LF"
else
  mode_name="$mode"
fi
printf '#undef __LINE__\n#define __LINE__ 0\n' >"$work/pin_line.h"

export QEL_R_WORK="$work" QEL_R_TOOL="$tool" QEL_R_MODE="$mode"
start=$SECONDS
results="$work/results.txt"
# Every C file and header of the trees is formatted, so that the headers'
# formatting is checked by every file that includes them.
{ list_files c; list_files h; } |
  xargs -P "$jobs" -n 4 "$script_path" --format-worker >"$results"
printf '%s\n' "${names[@]}" |
  xargs -P "$jobs" -n 2 "$script_path" --check-worker >>"$results"
elapsed=$((SECONDS - start))

declare -A count=()
failed=() tool_failed=() fc=() fd=()
while read -r status name; do
  count[$status]=$((${count[$status]:-0} + 1))
  case "$status" in
    fail-tool) tool_failed+=("$name") ;;
    fail-compile) failed+=("$name"); fc+=("$name") ;;
    fail-*) failed+=("$name"); fd+=("$name") ;;
  esac
done < <(LC_ALL=C sort -k2 "$results")
: >"$log"
cat "$work"/reports/* >>"$log" 2>/dev/null

checked=$((${count[pass]:-0} + ${count[fail-compile]:-0} + ${count[fail-code]:-0}))
echo "real-library check ($mode_name), ${elapsed}s with $jobs jobs"
echo "  C files:               ${#names[@]}"
echo "  skipped:               ${count[skip-compile]:-0} (do not compile on their own before formatting)"
echo "  same code after:       ${count[pass]:-0} of $checked"
echo -n "  fail to compile after: ${#fc[@]}"; list "${fc[@]}"
echo -n "  other code after:      ${#fd[@]}"; list "${fd[@]}"
echo -n "  tool failed:           ${#tool_failed[@]}"; list "${tool_failed[@]}"
((${#failed[@]} + ${#tool_failed[@]})) && echo "  reports in $log"
[[ $keep == yes ]] && echo "  scratch folder kept in $work"
((checked + ${count[skip-compile]:-0} == ${#names[@]})) ||
  { echo "only $((checked + ${count[skip-compile]:-0})) of ${#names[@]} files were checked" >&2; exit 1; }
((${#failed[@]} + ${#tool_failed[@]} == 0))
