#!/usr/bin/env bash
# CI: every fuzz target for a bounded time (QEL_FUZZ_SECONDS, 60 by default;
# the language server's reader, a small state machine, 30).
set -euo pipefail
cd "$(dirname "$0")/.."
QEL_FUZZ_SECONDS="${QEL_FUZZ_SECONDS:-60}" QEL_FUZZ_LSP_SECONDS="${QEL_FUZZ_LSP_SECONDS:-30}" \
  exec ./fuzz/run.sh
