#!/usr/bin/env bash
# Prints the layout figures of real C trees as their source has them, as
# qel-format -i writes them (the tidy form) and as clang-format writes them in
# the nearest peer style:
#   empty lines; the longest line (columns, tabs at 8); lines over 120
#   columns; lines with code and then a comment; lines that begin with tabs
#   and then a blank (outside comments, literals and continued lines).
# Trees: gcc-12-source's zlib, libiberty, libdecnumber and libbacktrace, and
# binutils-source's bfd and binutils.
#
#   bench/layout_figures.sh
#
# Settings, all optional, from the environment:
#   QEL_BENCH_BUILD   build folder; one that exists must be a Release build (default build/bench)
#   QEL_BENCH_FORMAT  a qel-format to measure instead of the built one
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bench_name=layout_figures.sh
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="${QEL_BENCH_BUILD:-$root/build/bench}"

install_packages gcc-12-source binutils-source clang-format python3 xz-utils
if [[ -n "${QEL_BENCH_FORMAT:-}" ]]; then
  format="$QEL_BENCH_FORMAT"
else
  build_release "$build" qel-format
  format="$build/qel-format"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/source"
gcc_tarball="$(ls /usr/src/gcc-12/gcc-*.tar.* | head -n 1)"
binutils_tarball="$(ls /usr/src/binutils/binutils-*.tar.* | head -n 1)"
echo "$bench_name: extracting the trees"
tar -xf "$gcc_tarball" -C "$work/source" --wildcards --no-wildcards-match-slash \
  '*/zlib' '*/libiberty' '*/libdecnumber' '*/libbacktrace'
tar -xf "$binutils_tarball" -C "$work/source" --wildcards --no-wildcards-match-slash \
  '*/bfd' '*/binutils'

# The nearest peer style: Allman braces, tabs of 8, case labels indented, no
# line length limit.
cat >"$work/clang-format-style" <<'EOF'
{BasedOnStyle: LLVM, BreakBeforeBraces: Allman, UseTab: Always, TabWidth: 8, IndentWidth: 8, IndentCaseLabels: true, ColumnLimit: 0}
EOF
style="$(cat "$work/clang-format-style")"

rows=()
for top in "$work"/source/*/; do
  for tree in zlib libiberty libdecnumber libbacktrace bfd binutils; do
    [[ -d "$top$tree" ]] || continue
    for kind in tidy clang-format; do
      mkdir -p "$work/$kind"
      cp -r "$top$tree" "$work/$kind/$tree"
    done
    echo "$bench_name: formatting $tree"
    "$format" -q -i "$work/tidy/$tree" || true
    find "$work/clang-format/$tree" -name '*.[ch]' -print0 |
      xargs -0 -r -n 50 -P "$(nproc)" clang-format -i --style="$style" 2>/dev/null || true
    rows+=("$tree source=$top$tree" "$tree tidy=$work/tidy/$tree"
      "$tree clang-format=$work/clang-format/$tree")
  done
done
echo
python3 "$root/bench/layout_figures.py" "${rows[@]}"
