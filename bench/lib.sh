# shellcheck shell=bash
# Shared by the benchmark scripts (sourced, not run): installing what a
# measurement needs, the Release build, the machine's description and reading
# hyperfine's results. Callers set bench_name (for messages) and root.
# shellcheck disable=SC2154

# Debian packages, installed with apt-get when missing (apt-get update once).
bench_sudo=()
[[ $(id -u) -ne 0 ]] && bench_sudo=(sudo)
bench_apt_updated=0
install_packages() {
  local missing=() p
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  ((${#missing[@]})) || return 0
  echo "$bench_name: installing Debian packages: ${missing[*]}"
  if ((!bench_apt_updated)); then
    "${bench_sudo[@]}" apt-get update -q >/dev/null
    bench_apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive "${bench_sudo[@]}" apt-get install -y -q "${missing[@]}" >/dev/null
}

# Configures a Release build with the benchmarks in BUILD and builds TARGETs.
build_release() {
  local build="$1"
  shift
  echo "$bench_name: building (Release) in $build"
  if [[ -f "$build/CMakeCache.txt" ]]; then
    # A build folder of one's own keeps its settings (its tests among them),
    # but the figures are only worth having from a Release build.
    if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt"; then
      echo "$bench_name: $build is not a Release build; give another folder" >&2
      exit 1
    fi
    cmake -S "$root" -B "$build" -DQEL_BUILD_BENCH=ON >/dev/null
  else
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_BENCH=ON \
      -DQEL_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
}

# One line naming the machine and how busy it was, for the report.
describe_machine() {
  local cpu
  cpu="$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)"
  printf 'machine: %s processors, %s; load average %s\n' "$(nproc)" "${cpu:-unknown CPU}" \
    "$(cut -d ' ' -f 1-3 /proc/loadavg 2>/dev/null || echo unknown)"
}

# From hyperfine's CSV, the command NAME's median and fastest wall-clock
# seconds and mean CPU seconds (user + system), tab-separated.
hyperfine_stats() {
  awk -F, -v n="$2" '$1 == n { printf "%s\t%s\t%s", $4, $7, $5 + $6 }' "$1"
}

# Peak resident set in KiB of one run of the shell command CMD, in folder DIR.
peak_kib() {
  (cd "$1" || exit 0; /usr/bin/time -f %M -o "$1/.peak" sh -c "$2" >/dev/null 2>&1 || true)
  tail -n 1 "$1/.peak"
  rm -f "$1/.peak"
}

# Runs the per-pass benchmarks of BUILD (optionally only those matching the
# regular expression FILTER), keeps their JSON in WORK/passes.json and prints
# their table; the passes' own rows carry the target of 600 MB/s.
pass_benchmarks() {
  local build="$1" work="$2" filter="${3:-.}"
  echo
  echo "Each pass alone, in memory (Google Benchmark, 5 repetitions; MB/s = 10^6 input bytes per second):"
  "$build/bench/qel_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_filter="$filter" --benchmark_format=json --benchmark_out="$work/passes.json" \
    >/dev/null 2>"$work/passes.err" || { cat "$work/passes.err" >&2; return 1; }
  jq -r '"corpus: \(.context.corpus) (\(.context.corpus_bytes) bytes)"' "$work/passes.json"
  echo
  printf '| %-30s | %10s | %11s | %10s | %-12s |\n' benchmark "median ms" "median MB/s" "best MB/s" target
  printf '|:-------------------------------|-----------:|------------:|-----------:|:-------------|\n'
  jq -r '.benchmarks[] | select(.aggregate_name == "median" or .aggregate_name == "min")
         | [.run_name, .aggregate_name, .real_time, .in_MiB] | @tsv' "$work/passes.json" |
    awk -F'\t' '{ t[$1, $2] = $3; mib[$1] = $4; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
      END { for (i = 1; i <= n; i++) { b = order[i]; name = b; sub(/^BM_/, "", name); sub(/\/real_time$/, "", name)
              med = mib[b] * 1048576 / t[b, "median"] / 1e3; best = mib[b] * 1048576 / t[b, "min"] / 1e3
              target = ""
              if (name ~ /^(split_statements|insert_braces|indent_code)(_to_string)?$/)
                target = (med >= 600 ? "600: met" : (best >= 600 ? "600: best" : "600: not met"))
              printf "| %-30s | %10.2f | %11.1f | %10.1f | %-12s |\n", name, t[b, "median"], med, best, target } }'
  # A benchmark that stopped on an error has no figure; say so rather than leave it out.
  jq -r '[.benchmarks[] | select(.error_occurred == true) | [.run_name, .error_message]] | unique[] | @tsv' \
    "$work/passes.json" | awk -F'\t' '{ name = $1; sub(/^BM_/, "", name); printf "| %-30s | error: %s |\n", name, $2 }'
}
