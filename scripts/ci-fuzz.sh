#!/usr/bin/env bash
# CI: every fuzz target for a bounded time (QEL_FUZZ_SECONDS, 60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
QEL_FUZZ_SECONDS="${QEL_FUZZ_SECONDS:-60}" exec ./fuzz/run.sh
