#!/usr/bin/env bash
# Real-library check: the C files of real libraries are formatted by the built
# tool, headers included, and every file that compiles as it is must compile
# after formatting to the same code for every function. The trees: zlib,
# libdecnumber, libbacktrace and libiberty from Debian's gcc-12-source (the
# default), and libiberty, bfd and opcodes from binutils-source, libc/string
# and libc/stdlib from newlib-source, and gnulib and readline from gdb-source.
#
#   run_reallibs.sh [options] TOOL [TREE/FILE.c ...]
#
#   --mode plain|commented  answer "n" at the comment question, or "y" and no
#                           signature (default: plain)
#   --format                TOOL is qel-format: each file is formatted with
#                           "qel-format -i" (with -c when commented), and a
#                           "qel-format --check" right after must pass; a file
#                           it refuses fails the check
#   --sweep                 compile each file in several configurations: no
#                           macro defined, then each macro the file tests in
#                           #ifdef, #ifndef or defined(...) defined in turn
#                           (the first 16 it names); a configuration whose
#                           original does not compile is skipped
#   --trees LIST            the trees, separated by commas: names from the
#                           list below, "gcc" for the first four, "debian" for
#                           the next five, "more" for the last two, "all"
#                           (default: gcc)
#   --sample N              at most N C files of each tree, evenly spread in
#                           name order (every file is still formatted)
#   --cache DIR             where the extracted and configured trees are kept
#                           (default: $QEL_REALLIBS_CACHE, else ./reallibs-cache)
#   --log FILE              failing files' reports (default: reallibs-<mode>.log
#                           in the cache folder)
#   --jobs N                files handled at once (default: nproc)
#   --crlf                  give every C file and header CR LF line ends first,
#                           as files written on Windows have them
#   --keep                  keep the scratch folder
#
# Trees: zlib libdecnumber libbacktrace libiberty binutils/libiberty
# binutils/bfd newlib/libc/string newlib/libc/stdlib gdb/gnulib/import
# binutils/opcodes gdb/readline/readline.
#
# Naming files (as zlib/inflate.c) checks only those. Objects are compared by
# objcode.py: disassemblies with jump targets relative to their function,
# data byte for byte, strings without blanks; __LINE__ is pinned to 0 by a
# forced include, since formatting moves lines. A configuration whose
# preprocessed texts, before and after, equal those of one already compared is
# not compiled again. Exit status: 0 when every file that compiled before gives
# the same code after in every configuration, 1 when one does not or the tool
# fails or refuses a file, 2 on bad usage, 77 when the sources cannot be
# obtained (CTest reports a skip).
set -uo pipefail

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script_path="$script_dir/$(basename "${BASH_SOURCE[0]}")"
# shellcheck source=../lib/checks.sh
source "$script_dir/../lib/checks.sh"
objcode="$script_dir/objcode.py"
tested_macros="$script_dir/tested_macros.py"

gcc_trees=(zlib libdecnumber libbacktrace libiberty)
debian_trees=(binutils/libiberty binutils/bfd newlib/libc/string newlib/libc/stdlib gdb/gnulib/import)
# More trees of the same packages, for a developer's run of everything.
more_trees=(binutils/opcodes gdb/readline/readline)
# Optimised as the libraries are built, one section per function and datum so
# that offsets are relative to their function; warnings off (the pinned
# __LINE__ warns).
compile_flags=(-O2 -w -ffunction-sections -fdata-sections)
compile_timeout=120
tool_timeout=60
max_macros=16

# Include paths, relative to the tree's folder, so both copies compile alike.
tree_flags() {
  case "$1" in
    zlib) echo "-I." ;;
    libdecnumber) echo "-I. -I../cfg/libdecnumber -Ibid -I../include" ;;
    libbacktrace) echo "-DHAVE_CONFIG_H -DSRCDIR=\".\" -I../cfg/libbacktrace -I. -I../include -funwind-tables" ;;
    libiberty) echo "-DHAVE_CONFIG_H -I../cfg/libiberty -I. -I../include" ;;
    binutils/libiberty) echo "-DHAVE_CONFIG_H -I../cfg/libiberty -I. -I../include" ;;
    binutils/bfd) echo "-DHAVE_CONFIG_H -I. -I../cfg/bfd -I../include" ;;
    binutils/opcodes) echo "-DHAVE_CONFIG_H -I. -I../cfg/opcodes -I../cfg/bfd -I../bfd -I../include" ;;
    # newlib is a C library of its own: its headers and gcc's, not the
    # system's, as newlib builds itself.
    newlib/libc/*) echo "-nostdinc -isystem $QEL_R_GCC_INCLUDE -I. -I../include -D_LIBC -fno-builtin" ;;
    gdb/gnulib/import) echo "-DHAVE_CONFIG_H -I. -I../../cfg/gnulib -I../../cfg/gnulib/import" ;;
    gdb/readline/readline) echo "-DHAVE_CONFIG_H -I. -I.. -I../../cfg/readline" ;;
  esac
}

# The tree a file belongs to: the longest tree name its path starts with.
tree_of() {  # $1: the file's path in the copies
  local t best=
  for t in "${gcc_trees[@]}" "${debian_trees[@]}" "${more_trees[@]}"; do
    [[ $1 == "$t"/* && ${#t} -gt ${#best} ]] && best="$t"
  done
  echo "$best"
}

# The Debian package that holds a tree's source.
tree_package() {
  case "$1" in
    binutils/*) echo binutils ;;
    newlib/*) echo newlib ;;
    gdb/*) echo gdb ;;
    *) echo gcc ;;
  esac
}

# ---- Workers --------------------------------------------------------------------

# Formats one file of the "after" copy in place: the dialogue in a scratch
# folder of its own (its scratch files have fixed names), or qel-format -i.
format_one() {
  local rel="$1" dir="$QEL_R_WORK/fmt/${1//\//_}" status
  mkdir -p "$dir" || { echo "fail-tool $rel"; return; }
  if [[ $QEL_R_FORMAT == yes ]]; then
    local comments=()
    [[ $QEL_R_MODE == commented ]] && comments=(-c)
    (cd "$QEL_R_WORK/after" && timeout "$tool_timeout" "$QEL_R_TOOL" -i "${comments[@]}" "$rel" &&
      timeout "$tool_timeout" "$QEL_R_TOOL" --check "$rel") >"$dir/console" 2>&1
    status=$?
    if ((status != 0)); then
      tool_failure_report "$rel" "$status" "$dir/console" >"$QEL_R_WORK/reports/${rel//\//_}"
      echo "fail-tool $rel"; return
    fi
    rm -rf "$dir"; return
  fi
  cp "$QEL_R_WORK/after/$rel" "$dir/f.c"
  printf 'f.c\nout.c\nn\n%s\n' "$(comment_answer "$QEL_R_MODE")" |
    (cd "$dir" && timeout "$tool_timeout" "$QEL_R_TOOL") >"$dir/console" 2>&1
  status=$?
  if ((status != 0)) || [[ ! -f $dir/out.c ]]; then
    tool_failure_report "$rel" "$status" "$dir/console" >"$QEL_R_WORK/reports/${rel//\//_}"
    echo "fail-tool $rel"; return
  fi
  cp "$dir/out.c" "$QEL_R_WORK/after/$rel" && rm -rf "$dir"
}

# Compiles one C file in both copies, in each configuration, and compares the
# objects. Prints a line per configuration ("config STATUS TREE FILE MACRO")
# and one for the file ("file STATUS TREE FILE").
check_one() {
  local rel="$1" tree inner id
  tree="$(tree_of "$rel")"
  inner="${rel#"$tree"/}" id="${rel//\//_}"
  local obj="$QEL_R_WORK/obj" report="$QEL_R_WORK/reports/$id"
  local flags
  read -r -a flags <<<"$(tree_flags "$tree")"
  local configs=("")
  if [[ $QEL_R_SWEEP == yes ]]; then
    while IFS= read -r m; do configs+=("$m"); done < <(
      python3 "$tested_macros" --max "$max_macros" "$QEL_R_WORK/before/$rel")
  fi
  preprocess() {  # $1: before or after, $2: the macro defined, if any
    local define=()
    [[ -n $2 ]] && define=("-D$2")
    (cd "$QEL_R_WORK/$1/$tree" && timeout "$compile_timeout" gcc -E -w "${flags[@]}" "${define[@]}" \
      -include "$QEL_R_WORK/pin_line.h" "$inner" -o "$obj/$id.$1.i") >"$obj/$id.$1.cc" 2>&1
  }
  compile() {  # $1: before or after; the preprocessed text to an object
    timeout "$compile_timeout" gcc "${compile_flags[@]}" "${flags[@]}" -c "$obj/$id.$1.i" \
      -o "$obj/$id.$1.o" >>"$obj/$id.$1.cc" 2>&1
  }
  # Objects of the unformatted text are the same in every run of the check,
  # so they are kept in the cache by the hash of their preprocessed text.
  compile_before() {  # $1: the key of the preprocessed text
    local kept="$QEL_R_OBJECTS/$1"
    if [[ -f $kept.o ]]; then cp "$kept.o" "$obj/$id.before.o"; return 0; fi
    [[ -f $kept.fail ]] && return 1
    compile before
    local status=$?
    if ((status == 0)); then
      cp "$obj/$id.before.o" "$kept.o.$$" && mv "$kept.o.$$" "$kept.o"
      return 0
    fi
    # A compiler that ran out of time may finish another time.
    ((status != 124)) && : >"$kept.fail"
    return 1
  }
  local m label key verdict file_status='' compared=0 diff_shown=no
  declare -A seen=()
  for m in "${configs[@]}"; do
    label="${m:--}"
    if ! preprocess before "$m"; then
      echo "config skip $tree $rel $label"; continue
    fi
    if ! preprocess after "$m"; then
      verdict=fail-compile
    else
      key="$(cat "$obj/$id.before.i" "$obj/$id.after.i" | sha1sum)"
      key="${key%% *}"
      if [[ -n ${seen[$key]:-} ]]; then
        echo "config same-text $tree $rel $label"; continue
      fi
      seen[$key]=1
      local before_key
      before_key="$( (printf '%s\n' "${compile_flags[*]} ${flags[*]}"; cat "$obj/$id.before.i") | sha1sum)"
      if ! compile_before "${before_key%% *}"; then
        echo "config skip $tree $rel $label"; continue
      fi
      if ! compile after; then
        verdict=fail-compile
      elif ! differences="$(python3 "$objcode" compare "$obj/$id.before.o" "$obj/$id.after.o" 2>&1)"; then
        verdict=fail-code
        {
          echo "==== $rel [${m:-no macro defined}]: other code after formatting"
          echo "$differences"
          echo
        } >>"$report"
      else
        verdict=pass
      fi
    fi
    if [[ $verdict == fail-compile ]]; then
      {
        echo "==== $rel [${m:-no macro defined}]: does not compile after formatting"
        head -n 40 "$obj/$id.after.cc"
        [[ $diff_shown == no ]] &&
          diff -u --label "before/$rel" --label "after/$rel" "$QEL_R_WORK/before/$rel" \
            "$QEL_R_WORK/after/$rel" | head -n 400
        echo
      } >>"$report"
      diff_shown=yes
    fi
    echo "config $verdict $tree $rel $label"
    compared=$((compared + 1))
    # The file's verdict: a failure to compile before other code, both before a pass.
    case "$verdict:$file_status" in
      fail-compile:*) file_status=fail-compile ;;
      fail-code:fail-compile) ;;
      fail-code:*) file_status=fail-code ;;
      pass:) file_status=pass ;;
    esac
  done
  rm -f "$obj/$id".*
  if ((compared == 0)); then
    echo "file skip-compile $tree $rel"
  else
    echo "file $file_status $tree $rel"
  fi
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
format=no
sweep=no
tree_list=gcc
sample=0
while (($#)); do
  case "$1" in
    --mode) (($# >= 2)) || usage; mode="$2"; shift 2 ;;
    --cache) (($# >= 2)) || usage; cache="$2"; shift 2 ;;
    --log) (($# >= 2)) || usage; log="$2"; shift 2 ;;
    --jobs) (($# >= 2)) || usage; jobs="$2"; shift 2 ;;
    --trees) (($# >= 2)) || usage; tree_list="$2"; shift 2 ;;
    --sample) (($# >= 2)) || usage; sample="$2"; shift 2 ;;
    --keep) keep=yes; shift ;;
    --crlf) crlf=yes; shift ;;
    --format) format=yes; shift ;;
    --sweep) sweep=yes; shift ;;
    -h|--help) usage ;;
    --) shift; break ;;
    -*) echo "unknown option: $1" >&2; usage ;;
    *) break ;;
  esac
done
(($# >= 1)) || usage
tool="$1"; shift
check_mode_and_jobs "$mode" "$jobs"
[[ $sample =~ ^[0-9]+$ ]] || { echo "bad sample size: $sample" >&2; usage; }
trees=()
IFS=, read -r -a wanted <<<"$tree_list"
for w in "${wanted[@]}"; do
  case "$w" in
    gcc) trees+=("${gcc_trees[@]}") ;;
    debian) trees+=("${debian_trees[@]}") ;;
    more) trees+=("${more_trees[@]}") ;;
    all) trees+=("${gcc_trees[@]}" "${debian_trees[@]}" "${more_trees[@]}") ;;
    *)
      [[ " ${gcc_trees[*]} ${debian_trees[*]} ${more_trees[*]} " == *" $w "* ]] ||
        { echo "no tree $w" >&2; usage; }
      trees+=("$w") ;;
  esac
done
((${#trees[@]})) || usage
tool="$(absolute_tool "$tool")" || exit 2
[[ -n $cache ]] || cache="$PWD/reallibs-cache"
mkdir -p "$cache" && cache="$(cd "$cache" && pwd)"
label="$mode"
[[ $format == yes ]] && label="format-$mode"
[[ $crlf == yes ]] && label="$label-crlf"
[[ -n $log ]] || log="$cache/reallibs-$label.log"
for needed in gcc objdump python3 sha1sum; do
  command -v "$needed" >/dev/null || { echo "$needed is needed; check skipped" >&2; exit 77; }
done

# ---- The sources: install each package once, extract and configure once -------

src="$cache/src"
mkdir -p "$src"

# The helpers configure scripts look for in the folder above them.
configure_helpers=('*/install-sh' '*/config.sub' '*/config.guess' '*/ltmain.sh' '*/missing'
  '*/mkinstalldirs' '*/compile' '*/depcomp' '*/config-ml.in' '*/move-if-change' '*/config.rpath')

# Runs a configure script in cfg/NAME of an extracted top folder.
configure_in() {  # $1: top folder, $2: the name under cfg/, $3: the script, relative to the top
  mkdir -p "$1/cfg/$2"
  echo "configuring $2" >&2
  (cd "$1/cfg/$2" && "../../$3" "${@:4}" >configure.log 2>&1) ||
    { echo "configure of $2 failed; its files will not compile" >&2; return 1; }
}

# Each package's trees, extracted into a scratch folder whose top it prints.
extract() {  # $1: tarball, $2: scratch folder, then the patterns
  tar -xf "$1" -C "$2" --wildcards --no-wildcards-match-slash "${@:3}" || return 1
  local tops=("$2"/*/)
  echo "${tops[0]%/}"
}
obtain_gcc() {
  local tarball tmp top t
  tarball="$(gcc_source_tarball)" || return 1
  tmp="$(mktemp -d "$cache/extract.XXXXXX")" || return 1
  echo "extracting ${gcc_trees[*]} from $tarball" >&2
  local patterns=('*/include')
  for t in "${gcc_trees[@]}"; do patterns+=("*/$t"); done
  top="$(extract "$tarball" "$tmp" "${patterns[@]}" "${configure_helpers[@]}")" || { rm -rf "$tmp"; return 1; }
  for t in libdecnumber libbacktrace libiberty; do configure_in "$top" "$t" "$t/configure"; done
  rm -rf "${gcc_trees[@]/#/$src/}" "$src/include" "$src/cfg"
  for t in "${gcc_trees[@]}" include cfg; do mv "$top/$t" "$src/" || return 1; done
  rm -rf "$tmp"
}
obtain_binutils() {
  local tarball tmp top
  tarball="$(package_tarball binutils-source '/binutils-[0-9][^/]*\.tar\.[a-z0-9]+$')" || return 1
  tmp="$(mktemp -d "$cache/extract.XXXXXX")" || return 1
  echo "extracting libiberty and bfd from $tarball" >&2
  top="$(extract "$tarball" "$tmp" '*/libiberty' '*/bfd' '*/opcodes' '*/include' '*/config' \
    "${configure_helpers[@]}")" || { rm -rf "$tmp"; return 1; }
  configure_in "$top" libiberty libiberty/configure
  # bfd for every target, as its users build it, and the headers its make
  # generates.
  configure_in "$top" bfd bfd/configure --enable-targets=all &&
    make -C "$top/cfg/bfd" bfd.h bfdver.h elf32-target.h elf64-target.h targmatch.h \
      >"$top/cfg/bfd/make.log" 2>&1
  configure_in "$top" opcodes opcodes/configure --enable-targets=all
  rm -rf "$src/binutils" && mkdir -p "$src/binutils" &&
    mv "$top/libiberty" "$top/bfd" "$top/opcodes" "$top/include" "$top/cfg" "$src/binutils/" &&
    rm -rf "$tmp"
}
obtain_newlib() {
  local tarball tmp top
  tarball="$(package_tarball newlib-source '/newlib-[0-9][^/]*\.tar\.[a-z0-9]+$')" || return 1
  tmp="$(mktemp -d "$cache/extract.XXXXXX")" || return 1
  echo "extracting libc/string and libc/stdlib from $tarball" >&2
  # ctype and locale hold private headers that string and stdlib include.
  top="$(extract "$tarball" "$tmp" '*/newlib/libc/string' '*/newlib/libc/stdlib' \
    '*/newlib/libc/include' '*/newlib/libc/ctype' '*/newlib/libc/locale')" || { rm -rf "$tmp"; return 1; }
  rm -rf "$src/newlib" && mv "$top/newlib" "$src/" && rm -rf "$tmp"
}
obtain_gdb() {
  local tarball tmp top
  tarball="$(package_tarball gdb-source '/gdb\.tar\.[a-z0-9]+$')" || return 1
  tmp="$(mktemp -d "$cache/extract.XXXXXX")" || return 1
  echo "extracting gnulib from $tarball" >&2
  top="$(extract "$tarball" "$tmp" '*/gnulib' '*/readline' '*/config' "${configure_helpers[@]}")" ||
    { rm -rf "$tmp"; return 1; }
  # The headers gnulib's make generates for this system.
  if configure_in "$top" gnulib gnulib/configure; then
    local built=()
    # shellcheck disable=SC2016  # make expands it
    read -r -a built <<<"$(printf 'qel-print:\n\t@echo $(BUILT_SOURCES)\n' |
      make -s -C "$top/cfg/gnulib/import" -f Makefile -f - qel-print)"
    make -C "$top/cfg/gnulib/import" "${built[@]}" >"$top/cfg/gnulib/make.log" 2>&1 ||
      echo "gnulib's headers could not be made; its files will not compile" >&2
  fi
  configure_in "$top" readline readline/readline/configure
  rm -rf "$src/gdb" && mkdir -p "$src/gdb" && mv "$top/gnulib" "$top/readline" "$top/cfg" "$src/gdb/" &&
    rm -rf "$tmp"
}
obtain_sources() {
  local p t packages=()
  for t in "${trees[@]}"; do
    p="$(tree_package "$t")"
    [[ " ${packages[*]} " == *" $p "* ]] || packages+=("$p")
  done
  for p in "${packages[@]}"; do
    # The marker holds the version of the package's layout, so a changed
    # layout extracts again.
    local version=1
    [[ $p == binutils || $p == gdb ]] && version=2
    [[ -f $src/.complete-$p && $(<"$src/.complete-$p") == "$version" ]] && continue
    "obtain_$p" || return 1
    echo "$version" >"$src/.complete-$p"
  done
}
obtain_under_lock "$cache" obtain_sources "the library sources"

# ---- Run -----------------------------------------------------------------------

list_files() {  # $1: c or h
  local t
  for t in "${trees[@]}"; do
    (cd "$src" && find "$t" -maxdepth 2 -name "*.$1" -type f | LC_ALL=C sort)
  done
}
# At most $sample of a tree's C files, evenly spread.
sampled() {
  if ((sample == 0)); then cat; return; fi
  awk -v n="$sample" '{ f[NR] = $0 } END { if (NR <= n) { for (i = 1; i <= NR; i++) print f[i]; exit }
    for (i = 0; i < n; i++) print f[int(i * NR / n) + 1] }'
}
names=()
if (($#)); then
  for n in "$@"; do
    [[ -f $src/$n && $n == *.c && -n $(tree_of "$n") ]] || { echo "no C file $n in the trees" >&2; exit 2; }
    names+=("$n")
  done
else
  for t in "${trees[@]}"; do
    while IFS= read -r n; do names+=("$n"); done < <(
      cd "$src" && find "$t" -maxdepth 2 -name '*.c' -type f | LC_ALL=C sort | sampled)
  done
fi
((${#names[@]})) || { echo "no C files found in $src" >&2; exit 1; }

work="$(mktemp -d "$cache/run-$label.XXXXXX")" || exit 1
[[ $keep == no ]] && trap 'rm -rf "$work"' EXIT
mkdir -p "$work/before" "$work/after" "$work/obj" "$work/reports" "$work/fmt" "$cache/objects"
# The folders the trees need: the gcc trees with gcc's headers and config
# folder, the other packages whole.
copies=()
for t in "${trees[@]}"; do
  p="$(tree_package "$t")"
  if [[ $p == gcc ]]; then
    copies+=("$t")
    [[ " ${copies[*]} " == *" include "* ]] || copies+=(include cfg)
  else
    [[ " ${copies[*]} " == *" $p "* ]] || copies+=("$p")
  fi
done
for t in "${copies[@]}"; do
  cp -r "$src/$t" "$work/before/" && cp -r "$src/$t" "$work/after/" ||
    { echo "cannot copy $t" >&2; exit 1; }
done
if [[ $crlf == yes ]]; then
  # Both copies: gcc reads CR LF as line ends, so the objects must still agree.
  while IFS= read -r rel; do
    sed -i 's/$/\r/' "$work/before/$rel" "$work/after/$rel" || exit 1
  done < <(list_files c; list_files h)
fi
mode_name="$mode"
[[ $format == yes ]] && mode_name="qel-format, $mode_name"
[[ $crlf == yes ]] && mode_name="$mode_name, CR LF"
[[ $sweep == yes ]] && mode_name="$mode_name, configuration sweep"
printf '#undef __LINE__\n#define __LINE__ 0\n' >"$work/pin_line.h"

export QEL_R_WORK="$work" QEL_R_TOOL="$tool" QEL_R_MODE="$mode" QEL_R_FORMAT="$format"
export QEL_R_SWEEP="$sweep" QEL_R_OBJECTS="$cache/objects"
QEL_R_GCC_INCLUDE="$(gcc -print-file-name=include)"
export QEL_R_GCC_INCLUDE
start=$SECONDS
results="$work/results.txt"
# Every C file and header of the trees is formatted, so that the headers'
# formatting is checked by every file that includes them.
{ list_files c; list_files h; } |
  xargs -P "$jobs" -n 4 "$script_path" --format-worker >"$results"
# A sweep's files take very different times, so they are handed out one by one.
per_worker=2
[[ $sweep == yes ]] && per_worker=1
printf '%s\n' "${names[@]}" |
  xargs -P "$jobs" -n "$per_worker" "$script_path" --check-worker >>"$results"
elapsed=$((SECONDS - start))

: >"$log"
cat "$work"/reports/* >>"$log" 2>/dev/null
echo "real-library check ($mode_name), ${elapsed}s with $jobs jobs"
# The summary: a table per tree, then the files that failed.
awk -v trees="${trees[*]}" '
  function add(k) { n[k]++ }
  $1 == "fail-tool" { tool[++nt] = $2; next }
  $1 == "file" { add($3 " files"); add($3 " " $2); add("all files"); add("all " $2)
                 if ($2 != "pass" && $2 != "skip-compile") bad[++nb] = $2 " " $4; next }
  $1 == "config" { add($3 " c-" $2); add("all c-" $2); next }
  END {
    k = split(trees, t, " "); t[++k] = "all"
    printf "  %-22s %6s %7s %7s %7s %7s %7s %7s\n", "tree", "files", "skipped", "configs", "skipped", "dup", "equal", "differ"
    for (i = 1; i <= k; i++) {
      if (i == k && k == 2) break
      c = t[i]
      printf "  %-22s %6d %7d %7d %7d %7d %7d %7d\n", c, n[c " files"], n[c " skip-compile"],
        n[c " c-pass"] + n[c " c-fail-code"] + n[c " c-fail-compile"] + n[c " c-skip"] + n[c " c-same-text"],
        n[c " c-skip"], n[c " c-same-text"], n[c " c-pass"], n[c " c-fail-code"] + n[c " c-fail-compile"]
    }
    printf "  files with the same code in every configuration: %d of %d compiled\n",
      n["all pass"], n["all files"] - n["all skip-compile"]
    printf "  files and headers the tool failed on or refused: %d\n", nt
    for (i = 1; i <= nb; i++) print "  " bad[i]
    for (i = 1; i <= nt; i++) print "  fail-tool " tool[i]
  }' < <(LC_ALL=C sort -k2 "$results")
# "configs" counts every configuration tried: those skipped (the original does
# not compile), those whose preprocessed texts equal an earlier one's ("dup"),
# and those compared.
failures=$(grep -c -E '^(file fail-|fail-tool)' "$results")
checked=$(grep -c '^file ' "$results")
((failures)) && echo "  reports in $log"
[[ $keep == yes ]] && echo "  scratch folder kept in $work"
((checked == ${#names[@]})) ||
  { echo "only $checked of ${#names[@]} files were checked" >&2; exit 1; }
((failures == 0))
