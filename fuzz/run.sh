#!/usr/bin/env bash
# Builds the fuzz targets and runs them, one after the other.
#
#   fuzz/run.sh                      every target for QEL_FUZZ_SECONDS (60) each
#   QEL_FUZZ_SECONDS=3600 fuzz/run.sh pipeline dialogue
#                                    the named targets for an hour each
#   QEL_FUZZ_JOBS=8 fuzz/run.sh ...  eight fuzzing processes per target
#   QEL_FUZZ_KEEP_GOING=1 fuzz/run.sh ...
#                                    go on after a failing input (saving each),
#                                    for long runs; fuzz/triage.sh then groups
#                                    what was saved by the property it breaks
#
# Targets: split_statements insert_braces indent_code commenting pipeline
# dialogue batch lsp (QEL_FUZZ_LSP_SECONDS, when set, for lsp alone). Each
# starts from the committed seeds in fuzz/corpus/ and keeps
# what it learns in build/fuzz/corpus/<target>/ (not committed), so a later
# run goes on from there. A failing input is written to build/fuzz/artifacts/;
# replay it with build/fuzz/bin/fuzz/<target>_fuzz <file>. Needs clang (and
# installs it with apt when it is missing).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${QEL_FUZZ_SECONDS:-60}"
jobs="${QEL_FUZZ_JOBS:-1}"
build="${QEL_FUZZ_BUILD:-$root/build/fuzz}"
all=(split_statements insert_braces indent_code commenting pipeline dialogue batch lsp)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")

# clang, and libFuzzer's runtime, which Debian's clang only recommends.
can_fuzz() {
  command -v clang++ >/dev/null 2>&1 &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1
}
if ! can_fuzz; then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q clang libclang-rt-dev
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build/bin" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEL_BUILD_FUZZ=ON -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build/bin" -j "$(nproc)" --target fuzz_targets >/dev/null

mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
  case "$target" in
    dialogue) seeds="$root/fuzz/corpus/dialogue" dict="$root/fuzz/dialogue.dict" ;;
    lsp) seeds="$root/fuzz/corpus/lsp" dict="$root/fuzz/lsp.dict" ;;
    *) seeds="$root/fuzz/corpus/c" dict="$root/fuzz/c.dict" ;;
  esac
  target_seconds="$seconds"
  [[ $target == lsp ]] && target_seconds="${QEL_FUZZ_LSP_SECONDS:-$seconds}"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: ${target_seconds}s"
  # -timeout: an input that takes this long counts as a hang;
  # -rss_limit_mb: one that needs this much memory counts as a leak of it.
  parallel=()
  if [[ ${QEL_FUZZ_KEEP_GOING:-0} == 1 ]]; then
    parallel=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  elif ((jobs > 1)); then
    # Several jobs write their logs (fuzz-N.log) to the build folder.
    parallel=(-jobs="$jobs" -workers="$jobs")
  fi
  if ! (cd "$build" && "$build/bin/fuzz/${target}_fuzz" "$corpus" "$seeds" \
      -max_total_time="$target_seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -dict="$dict" \
      "${parallel[@]}" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/${target}-" 2>"$build/$target.log"); then
    status=1
    echo "   FAILED: see $build/$target.log and $build/artifacts/"
    grep -A20 -m1 'property broken\|ERROR:' "$build/$target.log" || true
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build/$target.log" | sed 's/^/   /' || true
  fi
done
exit "$status"
