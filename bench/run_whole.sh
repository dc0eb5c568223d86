#!/usr/bin/env bash
# Times whole runs of the tool beside cp and two other C formatters, on real C
# (the gcc C torture tests, repeated) of 1, 5, 20 and 100 MiB, and prints a
# table of medians, ratios and peak memory, then the per-pass benchmarks.
#
#   bench/run_whole.sh
#
# Settings, all optional, from the environment:
#   QEL_BENCH_SIZES   sizes in MiB                       (default "1 5 20 100")
#   QEL_BENCH_RUNS    timed runs per command and size    (default 20/10/5/3 by size)
#   QEL_BENCH_PEERS   "0" leaves out GNU indent and Artistic Style
#   QEL_BENCH_PASSES  "0" leaves out the per-pass benchmarks
#   QEL_BENCH_BUILD   build folder; one that exists must be a Release build,
#                     and keeps its other settings       (default build/bench)
#   QEL_BENCH_KEEP    a folder to keep the raw results in (hyperfine CSV, memory)
#   QEL_BENCH_REPORT  a kept results.tsv: print its tables again and stop
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
read -r -a sizes <<<"${QEL_BENCH_SIZES:-1 5 20 100}"
build="${QEL_BENCH_BUILD:-$root/build/bench}"
peers="${QEL_BENCH_PEERS:-1}"
bench_name=run_whole.sh
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

# ---- Report -----------------------------------------------------------------
# Prints the tables from a results file (size, name, median, fastest, CPU, peak KiB).
report() {
  echo
  echo "Whole runs: median and fastest wall-clock seconds over the hyperfine runs, mean CPU seconds"
  echo "(user + system); MB/s = 10^6 source bytes per second at the median; x tool = median over"
  echo "the tool's median without comments; peak = maximum resident set."
  echo
  awk -F'\t' '
    { size[NR] = $1; name[NR] = $2; t[NR] = $3; best[NR] = $4; cpu[NR] = $5; kb[NR] = $6
      if ($2 == "tool") base[$1] = $3 }
    END {
      printf "| %8s | %-13s | %9s | %9s | %9s | %8s | %7s | %8s |\n", "size MiB", "command",
             "median s", "fastest s", "CPU s", "MB/s", "x tool", "peak MiB"
      printf "|---------:|:--------------|----------:|----------:|----------:|---------:|--------:|---------:|\n"
      for (i = 1; i <= NR; i++)
        printf "| %8s | %-13s | %9.4f | %9.4f | %9.4f | %8.1f | %7.2f | %8.1f |\n", size[i], name[i],
               t[i], best[i], cpu[i], size[i] * 1048576 / t[i] / 1e6, t[i] / base[size[i]], kb[i] / 1024
    }' "$1"

  echo
  echo "Against the targets:"
  awk -F'\t' '
    { t[$1, $2] = $3; best[$1, $2] = $4; kb[$1, $2] = $6
      if (!($1 in seen)) { seen[$1] = 1; sizes[++n] = $1 } }
    # Linear growth: the line through the origin that fits best (a constant cost
    # per MiB), and how far each size is from it.
    function line_fit(cmd,   i, sxx, sxy, k, worst, d) {
      for (i = 1; i <= n; i++) { sxx += sizes[i] ^ 2; sxy += sizes[i] * t[sizes[i], cmd] }
      k = sxy / sxx
      printf "  %-13s %.4f s/MiB;", cmd, k
      for (i = 1; i <= n; i++) {
        d = t[sizes[i], cmd] / (k * sizes[i]) - 1
        if ((d < 0 ? -d : d) > worst) worst = d < 0 ? -d : d
        printf " %s MiB %+.1f%%", sizes[i], 100 * d
      }
      printf "; farthest %.1f%% (target within 10%%)\n", 100 * worst
    }
    # Ratios from the medians, and in brackets from the fastest runs.
    function ratio(x, y) { return sprintf("%6.2fx [%.2fx]", t[ref, x] / t[ref, y], best[ref, x] / best[ref, y]) }
    END {
      ref = ((20, "tool") in t) ? 20 : sizes[n]
      printf "  at %s MiB (medians, [fastest runs]):\n", ref
      if ((ref, "indent") in t)
        printf "  tool faster than GNU indent      %s (target at least 5x)\n", ratio("indent", "tool")
      if ((ref, "astyle") in t)
        printf "  tool faster than Artistic Style  %s\n", ratio("astyle", "tool")
      printf "  tool slower than four cp         %s (target within 4x)\n", ratio("tool", "4x-cp")
      printf "  with comments over without       %s (target within 1.5x)\n", ratio("tool+comments", "tool")
      if (n >= 3) { print "  time against size (medians; each size against the best line through zero):"; line_fit("tool"); line_fit("tool+comments") }
      big = sizes[n]
      printf "  peak memory at %s MiB: tool %.1f MiB, with comments %.1f MiB (target under 8 MiB)\n",
             big, kb[big, "tool"] / 1024, kb[big, "tool+comments"] / 1024
    }' "$1"
}

# QEL_BENCH_REPORT=results.tsv (from QEL_BENCH_KEEP) prints a kept run again.
if [[ -n "${QEL_BENCH_REPORT:-}" ]]; then
  report "$QEL_BENCH_REPORT"
  exit 0
fi

# ---- What the measurement needs ---------------------------------------------
required=(cmake g++ make hyperfine time jq libbenchmark-dev)
((peers)) && required+=(indent astyle)
install_packages "${required[@]}"
# Real C comes from here; without it the corpus is generated.
install_packages gcc-12-source ||
  echo "run_whole.sh: gcc-12-source could not be installed; using a generated corpus"

# ---- Build ------------------------------------------------------------------
build_release "$build" qel-beautifier qel-bench-corpus qel_bench
tool="$build/qel-beautifier"
corpus_tool="$build/bench/qel-bench-corpus"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'src.c\nout.c\nn\nn\n' >"$work/plain.answers"
printf 'src.c\nout.c\nn\ny\nn\n' >"$work/commented.answers"
results="$work/results.tsv"  # size, name, median, fastest and mean CPU seconds, peak KiB
: >"$results"

default_runs() {
  if (($1 <= 1)); then echo 20; elif (($1 <= 5)); then echo 10; elif (($1 <= 20)); then echo 5; else echo 3; fi
}

names=(tool tool+comments cp 4x-cp)
commands=(
  "'$tool' <plain.answers >/dev/null"
  "'$tool' <commented.answers >/dev/null"
  "cp src.c cp1.c"
  "cp src.c cp1.c && cp cp1.c cp2.c && cp cp2.c cp3.c && cp cp3.c cp4.c"
)
if ((peers)); then
  names+=(indent astyle)
  commands+=("indent src.c -o indent.c 2>/dev/null" "astyle <src.c >astyle.c 2>/dev/null")
fi

# ---- Whole runs -------------------------------------------------------------
for size in "${sizes[@]}"; do
  "$root/bench/make_corpus.sh" "$corpus_tool" "${size}M" "$work/src.c" "$build/bench/cache"
  # A failing tool must not pass for a fast one: only the peers may complain.
  for answers in plain commented; do
    rm -f "$work/out.c"
    if ! (cd "$work" && "$tool" <"$answers.answers" >/dev/null) || [[ ! -s "$work/out.c" ]]; then
      echo "run_whole.sh: the tool failed on the $size MiB corpus ($answers run)" >&2
      exit 1
    fi
  done
  runs="${QEL_BENCH_RUNS:-$(default_runs "$size")}"
  args=()
  for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
  echo "run_whole.sh: $size MiB, $runs runs per command"
  (cd "$work" && hyperfine --style basic --warmup 1 --runs "$runs" --ignore-failure \
    --export-csv "$work/times-$size.csv" "${args[@]}" >"$work/hyperfine-$size.txt" 2>&1)
  for i in "${!names[@]}"; do
    printf '%s\t%s\t%s\t%s\n' "$size" "${names[$i]}" "$(hyperfine_stats "$work/times-$size.csv" "${names[$i]}")" \
      "$(peak_kib "$work" "${commands[$i]}")" >>"$results"
  done
done

report "$results"

if [[ -n "${QEL_BENCH_KEEP:-}" ]]; then
  mkdir -p "$QEL_BENCH_KEEP"
  cp "$results" "$work"/times-*.csv "$work"/hyperfine-*.txt "$QEL_BENCH_KEEP"/
fi

# ---- Each pass alone, in memory ---------------------------------------------
if [[ "${QEL_BENCH_PASSES:-1}" != 0 ]]; then
  pass_benchmarks "$build" "$work"
  if [[ -n "${QEL_BENCH_KEEP:-}" ]]; then cp "$work/passes.json" "$QEL_BENCH_KEEP"/; fi
fi
