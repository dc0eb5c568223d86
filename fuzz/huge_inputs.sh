#!/usr/bin/env bash
# Measures time and peak memory on huge inputs, to show that the tool streams:
#   - C sources of 64 MiB, 256 MiB and 1 GiB through the whole tool (peak
#     memory must not grow with the size), and with commenting, whose list
#     of comment points does grow with the number of keywords;
#   - one line of 100 MiB with no line feed;
#   - a million nested braces (through the passes that keep depth stacks; the
#     indented text of that many levels would hold 10^12 tabs, so the
#     whole tool gets 10000 levels), and a million nested conditionals;
#   - a word of a million letters, and one of a hundred million.
#
#   fuzz/huge_inputs.sh            all of it (needs about 6 GiB of disk)
#   QEL_HUGE_MAX_MIB=256 fuzz/huge_inputs.sh
#                                  sources up to 256 MiB only
#   QEL_HUGE_DIR=/big/disk fuzz/huge_inputs.sh
#                                  work folder (default: under TMPDIR)
#
# Prints a table: input, what ran, seconds, MiB/s, peak resident memory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QEL_HUGE_BUILD:-$root/build/huge}"
max_mib="${QEL_HUGE_MAX_MIB:-1024}"

if [[ ! -x /usr/bin/time ]]; then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q time
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF \
  -DQEL_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target qel-beautifier qel_pass_filter >/dev/null
tool="$build/qel-beautifier"
filter="$build/fuzz/qel_pass_filter"

if [[ -n ${QEL_HUGE_DIR:-} ]]; then
  work="$(mktemp -d -p "$QEL_HUGE_DIR" qel-huge-XXXXXX)"
else
  work="$(mktemp -d -t qel-huge-XXXXXX)"
fi
trap 'rm -rf "$work"' EXIT
cd "$work"

printf '| Input | Run | Seconds | MiB/s | Peak memory (MiB) |\n'
printf '|---|---|---|---|---|\n'

# measure LABEL RUN INPUT_FILE COMMAND...: runs COMMAND with /usr/bin/time.
measure() {
  local label="$1" run="$2" input="$3"
  shift 3
  local stats="$work/time.txt"
  local status=0
  /usr/bin/time -v -o "$stats" "$@" || status=$?
  local rss_kib wall secs mib
  rss_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$stats")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$stats")
  # h:mm:ss or m:ss.ss
  secs=$(awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }' <<<"$wall")
  mib=$(awk -v b="$(stat -c %s "$input")" -v s="$secs" 'BEGIN { printf "%.0f", (s > 0 ? b / 1048576 / s : 0) }')
  printf '| %s | %s | %.2f | %s | %.1f |\n' "$label" "$run" "$secs" "$mib" "$(awk -v k="$rss_kib" 'BEGIN { print k / 1024 }')"
  if ((status != 0)); then
    echo "   exit status $status" >&2
    return 1
  fi
}

# whole LABEL FILE [commented]: the whole tool on FILE, echo thrown away.
whole() {
  if [[ ${3:-} == commented ]]; then
    printf '%s\nout.c\nn\ny\nn\n' "$2" >dialogue.txt
    measure "$1" "whole tool, commented" "$2" sh -c "'$tool' <dialogue.txt >/dev/null"
  else
    printf '%s\nout.c\nn\nn\n' "$2" >dialogue.txt
    measure "$1" "whole tool" "$2" sh -c "'$tool' <dialogue.txt >/dev/null"
  fi
  rm -f out.c
}

# filter LABEL FILE PASS...: the passes one after another through pipes.
filter() {
  local label="$1" file="$2"
  shift 2
  local pass
  for pass in "$@"; do
    measure "$label" "$pass pass alone" "$file" sh -c "'$filter' $pass <'$file' >/dev/null"
  done
}

# A C source of about MIB mebibytes: a function repeated.
make_source() {
  local mib="$1" out="$2"
  {
    printf '#include <stdio.h>\n'
    for ((i = 0; i < 160; i++)); do
      printf 'static int f%d(int n) {\n\tint i, s = 0;\n\tfor (i = 0; i < n; i++) if (i %% 3) s += i; else s -= "a;{"[i %% 3];\n' "$i"
      printf '\tswitch (n) { case 1: s++; break; default: s--; }\n\twhile (s > 100) s /= 2; /* keep it small */\n\treturn s;\n}\n'
    done
  } >block.c
  # About 64 KiB per block; repeat it up to the size.
  local block_bytes reps
  block_bytes=$(stat -c %s block.c)
  reps=$(((mib * 1048576 + block_bytes - 1) / block_bytes))
  for ((i = 0; i < reps; i++)); do cat block.c; done >"$out"
}

for mib in 64 256 1024; do
  ((mib > max_mib)) && continue
  make_source "$mib" "src$mib.c"
  whole "C source, $mib MiB" "src$mib.c"
  # The comment points of the whole file are listed before any is written.
  whole "C source, $mib MiB" "src$mib.c" commented
  if ((mib == max_mib)); then
    filter "C source, $mib MiB" "src$mib.c" split braces indent comment
  fi
  rm -f "src$mib.c"
done

# One line of 100 MiB: no line feed, nothing that breaks a line.
head -c $((100 * 1048576)) < <(yes 'x = y + 1, ' | tr -d '\n') >line.c
whole "one line, 100 MiB" line.c
rm -f line.c

# A million nested braces with nothing between them.
{ head -c 1000000 < <(yes '{' | tr -d '\n'); head -c 1000000 < <(yes '}' | tr -d '\n'); } >nested.c
filter "10^6 nested braces" nested.c split braces indent
# As the first pass leaves them: each brace on a line of its own.
"$filter" split <nested.c >nested_split.c
filter "10^6 nested braces, one a line" nested_split.c braces
rm -f nested.c nested_split.c
{ head -c 10000 < <(yes '{' | tr -d '\n'); head -c 10000 < <(yes '}' | tr -d '\n'); } >nested.c
whole "10000 nested braces" nested.c
rm -f nested.c
# A million nested conditionals: the deeper ones are ordinary lines to every
# pass, so the whole tool's memory stays flat.
{ yes '#if 1' | head -n 1000000; echo 'x;'; yes '#endif' | head -n 1000000; } >nested.c
whole "10^6 nested #if" nested.c
rm -f nested.c

# One word of a million letters, and one of a hundred million: the memory
# must be the same.
for letters in 1000000 100000000; do
  { printf 'int '; head -c "$letters" < <(yes a | tr -d '\n'); printf ';\nfor (;;) x();\n'; } >word.c
  whole "a word of $letters letters" word.c
  filter "a word of $letters letters" word.c split braces indent comment
  rm -f word.c
done
