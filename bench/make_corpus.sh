#!/usr/bin/env bash
# Writes a corpus of SIZE bytes (or with K or M) to OUTPUT from the gcc C
# torture tests, extracted once into CACHE_DIR, or generated C without them.
#   make_corpus.sh CORPUS_TOOL SIZE OUTPUT CACHE_DIR
set -euo pipefail
tool="$1" size="$2" output="$3" cache="$4"
seed="$("$(dirname "$0")/torture_seed.sh" "$cache")"
"$tool" "$size" "$output" ${seed:+"$seed"}
