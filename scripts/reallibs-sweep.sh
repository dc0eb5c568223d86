#!/usr/bin/env bash
# The whole real-library check, as CI runs only parts of it: every tree (gcc's,
# binutils', newlib's and gdb's), every file in every configuration of the
# sweep, through the dialogue and qel-format, plain and commented. Prints each
# run's summary; the reports of failing files are in the cache folder.
#
#   scripts/reallibs-sweep.sh [BUILD_FOLDER [JOBS]]
#
# BUILD_FOLDER holds the built tools (default: build/release, built first when
# they are missing); JOBS files are handled at once (default: nproc). About 30
# minutes on 8 cores, the first run a minute more to extract and configure.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
build="${1:-build/release}"
jobs="${2:-$(nproc)}"
if [[ ! -x $build/qel-beautifier || ! -x $build/qel-format ]]; then
  ./scripts/install-deps.sh --build || exit 1
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build "$build" -j "$jobs" --target qel-beautifier qel-format || exit 1
fi
check=tests/reallibs/run_reallibs.sh
common=(--trees all --sweep --jobs "$jobs" --cache "$build/reallibs-cache")
status=0
for mode in plain commented; do
  "$check" "${common[@]}" --mode "$mode" "$build/qel-beautifier" || status=1
  "$check" "${common[@]}" --format --mode "$mode" "$build/qel-format" || status=1
done
exit "$status"
