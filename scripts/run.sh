#!/usr/bin/env bash
# Builds the tools and starts qel-beautifier in the current folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" --build
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target qel-beautifier qel-format >/dev/null
exec "$root/build/release/qel-beautifier"
