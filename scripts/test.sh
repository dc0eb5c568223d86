#!/usr/bin/env bash
# Builds and runs every test: a normal build, then one with AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=ON -DQEL_BUILD_FUZZ=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_BUILD_TESTS=ON -DQEL_BUILD_FUZZ=ON
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

# Further checks, each in a script of its own.
for check in ci-fuzz ci-package ci-web; do
  echo "== $check"
  "scripts/$check.sh"
done
