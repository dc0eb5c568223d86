#!/usr/bin/env bash
# Times qel-format where its users meet it and prints each figure beside its
# peer, the ratio and the target:
#   tree   gcc's C torture tree (the 1,592 programs of gcc.c-torture/execute),
#          formatted in place from a fresh unformatted copy each run:
#          qel-format -i (and -j 1) beside astyle -n -r, GNU indent, clang-format -i
#   check  the formatted tree checked: qel-format --check beside astyle --dry-run,
#          each over the tree it formatted itself
#   big    one 100 MiB file: qel-format -i beside the dialogue tool (answers on
#          its standard input) and cp; peak memory at several sizes
#   stdin  a 20 KiB file through standard input beside cat
#   passes the per-pass and in-memory benchmarks (qel_bench)
#
#   bench/run_tree.sh
#
# Settings, all optional, from the environment:
#   QEL_BENCH_PARTS      parts to run                     (default "tree check big stdin passes")
#   QEL_BENCH_RUNS       timed runs per command           (default 10; big 3; stdin 100)
#   QEL_BENCH_BIG        size of the big file in MiB      (default 100)
#   QEL_BENCH_PEAK_SIZES sizes in MiB whose peak memory is measured (default "1 20 BIG")
#   QEL_BENCH_BUILD      build folder; one that exists must be a Release build,
#                        and keeps its other settings     (default build/bench)
#   QEL_BENCH_FORMAT     a qel-format to time instead of the built one
#   QEL_BENCH_KEEP       a folder to keep the raw results in (hyperfine CSV, results.tsv)
#   QEL_BENCH_REPORT     a kept results.tsv: print its table again and stop
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bench_name=run_tree.sh
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="${QEL_BENCH_BUILD:-$root/build/bench}"
read -r -a parts <<<"${QEL_BENCH_PARTS:-tree check big stdin passes}"
big="${QEL_BENCH_BIG:-100}"
read -r -a peak_sizes <<<"${QEL_BENCH_PEAK_SIZES:-1 20 $big}"
wants() { [[ " ${parts[*]} " == *" $1 "* ]]; }

# ---- Report -----------------------------------------------------------------
# results.tsv rows: part, name, median s, fastest s, CPU s, peak KiB (or -),
# bytes (or -). Targets: part, faster command, slower command, least ratio.
targets='tree	qel-format -i	astyle -n -r	4
tree	qel-format -i	indent	10
tree	qel-format -i	clang-format -i	10
tree	qel-format -j 1 -i	astyle -n -r	1
check	qel-format --check	astyle --dry-run	10
big	qel-format -i	dialogue tool	2
stdin	qel-format <file	cat <file	0.6667'

report() {
  echo
  echo "Times: median and fastest wall-clock seconds over the hyperfine runs, mean CPU seconds"
  echo "(user + system); peak = maximum resident set of one run."
  echo
  awk -F'\t' '
    BEGIN {
      printf "| %-6s | %-20s | %9s | %9s | %9s | %9s |\n", "part", "command", "median s", "fastest s", "CPU s", "peak MiB"
      printf "|:-------|:---------------------|----------:|----------:|----------:|----------:|\n"
    }
    $1 == "peak" { printf "| %-6s | %-20s | %9s | %9s | %9s | %9.1f |\n", $1, $2, "", "", "", $6 / 1024; next }
    { printf "| %-6s | %-20s | %9.4f | %9.4f | %9.4f | %9s |\n", $1, $2, $3, $4, $5, "" }' "$1"

  echo
  echo "Against the targets (ratio = slower over faster; medians, [fastest runs]):"
  awk -F'\t' -v targets="$targets" '
    FNR == NR { t[$1, $2] = $3; best[$1, $2] = $4
                if ($1 == "peak") { peaks++; kb[peaks] = $6; bytes[peaks] = $7 }
                next }
    END {
      n = split(targets, rows, "\n")
      for (i = 1; i <= n; i++) {
        split(rows[i], f, "\t"); part = f[1]; fast = f[2]; slow = f[3]; least = f[4]
        if (!((part, fast) in t) || !((part, slow) in t)) continue
        r = t[part, slow] / t[part, fast]; rb = best[part, slow] / best[part, fast]
        if (least == 1)
          goal = "faster"
        else if (least > 1)
          goal = sprintf("at least %gx faster", least)
        else
          goal = sprintf("within %.2gx of it", 1 / least)
        verdict = r >= least ? "met" : (rb >= least ? "met at the fastest runs only" : "NOT met")
        printf "  %-6s %-20s vs %-17s %7.2fx [%6.2fx]  target %-20s %s\n", part, fast, slow, r, rb, goal, verdict
      }
      for (i = 1; i <= peaks; i++) {
        mib = bytes[i] / 1048576; limit = 3 * mib + 16
        printf "  peak   qel-format -i on %5.0f MiB: %7.1f MiB, target at most 3 x size + 16 = %.0f MiB  %s\n",
               mib, kb[i] / 1024, limit, (kb[i] / 1024 <= limit ? "met" : "NOT met")
      }
    }' "$1" /dev/null
}

if [[ -n "${QEL_BENCH_REPORT:-}" ]]; then
  report "$QEL_BENCH_REPORT"
  exit 0
fi

# ---- What the measurement needs ---------------------------------------------
install_packages cmake g++ make hyperfine time jq libbenchmark-dev gcc-12-source
wants tree && install_packages astyle indent clang-format
wants check && install_packages astyle

if [[ -n "${QEL_BENCH_FORMAT:-}" ]]; then
  build_release "$build" qel-beautifier qel-bench-corpus
  fmt="$(cd "$(dirname "$QEL_BENCH_FORMAT")" && pwd)/$(basename "$QEL_BENCH_FORMAT")"
else
  build_release "$build" qel-format qel-beautifier qel-bench-corpus
  fmt="$(find "$build" -name qel-format -type f -perm -u+x | head -n 1)"
fi
wants passes && build_release "$build" qel_bench
[[ -x $fmt ]] || { echo "$bench_name: no qel-format built in $build" >&2; exit 1; }
tool="$build/qel-beautifier"
corpus_tool="$build/bench/qel-bench-corpus"
seed="$("$root/bench/torture_seed.sh" "$build/bench/cache")"
[[ -n $seed ]] || { echo "$bench_name: the gcc torture tests are needed (gcc-12-source)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
results="$work/results.tsv"
: >"$results"
describe_machine | tee "$work/machine.txt"

# Times the named commands with hyperfine in the work folder and appends
# their rows to the results: time_part PART RUNS PREPARE NAME COMMAND...
time_part() {
  local part="$1" runs="$2" prepare="$3" args=() names=() i
  shift 3
  while (($#)); do names+=("$1"); args+=(-n "$1" "$2"); shift 2; done
  echo "$bench_name: $part, $runs runs per command"
  (cd "$work" && hyperfine --style basic --warmup 1 --runs "$runs" --ignore-failure \
    ${prepare:+--prepare "$prepare"} --export-csv "$work/times-$part.csv" "${args[@]}" \
    >"$work/hyperfine-$part.txt" 2>&1) ||
    { cat "$work/hyperfine-$part.txt" >&2; return 1; }
  for i in "${!names[@]}"; do
    printf '%s\t%s\t%s\t-\t-\n' "$part" "${names[$i]}" \
      "$(hyperfine_stats "$work/times-$part.csv" "${names[$i]}")" >>"$results"
  done
}

# A timed qel-format must have done its job: a fast failure is no figure.
must() {
  local what="$1"
  shift
  if ! (cd "$work" && "$@" >"$work/must.out" 2>&1); then
    echo "$bench_name: $what failed:" >&2
    head -n 20 "$work/must.out" >&2
    exit 1
  fi
}

# ---- The tree -----------------------------------------------------------------
# The programs at the top of the suite's folder, as the real-program check
# takes them: the subfolders need their own harnesses.
if wants tree || wants check; then
  mkdir "$work/pristine"
  find "$seed" -maxdepth 1 -name '*.c' -exec cp -t "$work/pristine" {} +
  echo "$bench_name: tree of $(find "$work/pristine" -name '*.c' | wc -l) files," \
    "$(du -sb "$work/pristine" | cut -f 1) bytes"
fi
# Each run starts from the unformatted copy, its pages written out so that no
# tool pays for the copy's writeback.
fresh='rm -rf tree && cp -r pristine tree && sync -f pristine'
if wants tree; then
  must "qel-format -i on the tree" sh -c "$fresh && '$fmt' -i tree"
  time_part tree "${QEL_BENCH_RUNS:-10}" "$fresh" \
    "qel-format -i" "'$fmt' -i tree" \
    "qel-format -j 1 -i" "'$fmt' -j 1 -i tree" \
    "astyle -n -r" "astyle -n -r 'tree/*.c' >/dev/null 2>&1" \
    "indent" "find tree -name '*.c' -exec indent {} + 2>/dev/null" \
    "clang-format -i" "find tree -name '*.c' -exec clang-format -i {} + 2>/dev/null"
fi

if wants check; then
  cp -r "$work/pristine" "$work/formatted"
  must "qel-format -i on the tree" "$fmt" -i formatted
  must "qel-format --check right after -i" "$fmt" --check formatted
  cp -r "$work/pristine" "$work/astyled"
  (cd "$work" && astyle -n -r 'astyled/*.c' >/dev/null 2>&1)
  time_part check "${QEL_BENCH_RUNS:-10}" "" \
    "qel-format --check" "'$fmt' --check formatted" \
    "astyle --dry-run" "astyle --dry-run -r 'astyled/*.c' >/dev/null 2>&1"
fi

# ---- One big file ---------------------------------------------------------------
if wants big; then
  "$root/bench/make_corpus.sh" "$corpus_tool" "${big}M" "$work/big.c" "$build/bench/cache"
  printf 'big.c\nout.c\nn\nn\n' >"$work/answers"
  must "qel-format -i on the big file" sh -c "cp big.c inplace.c && '$fmt' -i inplace.c"
  # The dialogue tool's answers: source, destination, no queue, no comments.
  time_part big "${QEL_BENCH_RUNS:-3}" "cp big.c inplace.c && sync -f big.c" \
    "qel-format -i" "'$fmt' -i inplace.c" \
    "dialogue tool" "'$tool' <answers >/dev/null" \
    "cp" "cp big.c copy.c"
  rm -f "$work"/{big,inplace,out,copy}.c
fi
if wants big; then
  for size in "${peak_sizes[@]}"; do
    "$root/bench/make_corpus.sh" "$corpus_tool" "${size}M" "$work/peak.c" "$build/bench/cache"
    bytes="$(stat -c %s "$work/peak.c")"  # before -i rewrites it
    printf 'peak\tqel-format -i %s MiB\t0\t0\t0\t%s\t%s\n' "$size" \
      "$(peak_kib "$work" "'$fmt' -i peak.c")" "$bytes" >>"$results"
    rm -f "$work/peak.c"
  done
fi

# ---- A small file through standard input ------------------------------------------
if wants stdin; then
  "$root/bench/make_corpus.sh" "$corpus_tool" 20K "$work/small.c" "$build/bench/cache"
  must "qel-format on standard input" sh -c "'$fmt' <small.c"
  time_part stdin "${QEL_BENCH_RUNS:-100}" "" \
    "qel-format <file" "'$fmt' <small.c >/dev/null" \
    "cat <file" "cat <small.c >/dev/null"
fi

report "$results"
if [[ -n "${QEL_BENCH_KEEP:-}" ]]; then
  mkdir -p "$QEL_BENCH_KEEP"
  cp "$results" "$work/machine.txt" "$work"/times-*.csv "$work"/hyperfine-*.txt "$QEL_BENCH_KEEP"/
fi

# ---- Each pass alone, in memory ---------------------------------------------------
if wants passes; then
  pass_benchmarks "$build" "$work"
  if [[ -n "${QEL_BENCH_KEEP:-}" ]]; then cp "$work/passes.json" "$QEL_BENCH_KEEP"/; fi
fi
