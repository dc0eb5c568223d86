#!/usr/bin/env bash
# Builds the web playground and tests it in headless Chromium: its output must
# equal the built qel-format's and qel-beautifier's byte for byte. Installs
# Chromium, its driver and Selenium (Debian's packages) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/lib/install.sh
source scripts/lib/install.sh
install_missing ci-web chromium chromium-driver python3-selenium

./scripts/build-web.sh

build=build/release
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target qel-beautifier qel-format

# Debian's Selenium belongs to Debian's Python, whatever else is first on PATH.
python=python3
[[ -x /usr/bin/python3 ]] && python=/usr/bin/python3
"$python" tests/web/test_playground.py --page build/web/index.html \
  --format "$build/qel-format" --beautifier "$build/qel-beautifier" \
  --screenshot build/playground.png
