#!/usr/bin/env bash
# Builds the tool and starts it in the current folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target qel-beautifier >/dev/null
exec "$root/build/release/qel-beautifier"
