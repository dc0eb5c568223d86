#!/usr/bin/env bash
# Replays every saved failing input and groups them by the property they
# break, with the place where it breaks, so that one fault found many times
# shows as one line.
#
#   fuzz/triage.sh [ARTIFACT_FOLDER]     (default build/fuzz/artifacts)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QEL_FUZZ_BUILD:-$root/build/fuzz}"
folder="${1:-$build/artifacts}"
shopt -s nullglob
for artifact in "$folder"/*-crash-* "$folder"/*-timeout-* "$folder"/*-oom-*; do
  name=$(basename "$artifact")
  target=${name%%-crash-*}
  target=${target%%-timeout-*}
  target=${target%%-oom-*}
  report=$("$build/bin/fuzz/${target}_fuzz" "$artifact" 2>&1 || true)
  what=$(grep -m1 -E 'property broken|ERROR: AddressSanitizer|runtime error|ERROR: libFuzzer' <<<"$report" |
    sed -E 's/offset [0-9]+/offset N/; s/==[0-9]+==//' || true)
  where=$(sed -n '/^--- output/,/^---$/p' <<<"$report" | grep -o '.\{0,12\}\[.\].\{0,4\}' | head -1 || true)
  printf '%s | %s | %s\n' "$target" "${what:-passes now}" "$where"
done | sort | uniq -c | sort -rn
