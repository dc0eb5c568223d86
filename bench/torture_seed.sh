#!/usr/bin/env bash
# Extracts the gcc C torture tests (gcc/testsuite/gcc.c-torture/execute) from
# Debian's gcc-12-source into CACHE_DIR once, and prints the folder holding
# them. Prints nothing when the package is not installed, so that callers fall
# back to a generated corpus.
#   torture_seed.sh CACHE_DIR
set -euo pipefail
cache="${1:?usage: torture_seed.sh CACHE_DIR}"
seed="$cache/gcc.c-torture-execute"
if [[ -f "$seed/.complete" ]]; then
  echo "$seed"
  exit 0
fi
tarball="$(dpkg -L gcc-12-source 2>/dev/null | grep -E '/gcc-[0-9.]+(-dfsg)?\.tar\.xz$' | head -n 1 || true)"
if [[ -z "$tarball" || ! -f "$tarball" ]]; then
  echo "torture_seed.sh: gcc-12-source is not installed; the corpus will be generated" >&2
  exit 0
fi
mkdir -p "$cache"
work="$(mktemp -d "$cache/extract.XXXXXX")"
trap 'rm -rf "$work"' EXIT
tar -xJf "$tarball" -C "$work" --wildcards '*/gcc/testsuite/gcc.c-torture/execute/*'
rm -rf "$seed"
mv "$work"/*/gcc/testsuite/gcc.c-torture/execute "$seed"
touch "$seed/.complete"
echo "$seed"
