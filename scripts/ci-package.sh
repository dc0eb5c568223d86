#!/usr/bin/env bash
# Builds the Debian package, checks the manual page and the install rules, and
# runs the package test on the result. Installs what it needs and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v groff >/dev/null || need+=(groff-base)
command -v man >/dev/null || need+=(man-db)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
# shellcheck source=scripts/lib/install.sh
source scripts/lib/install.sh
install_packages ci-package "${need[@]}"

for page in man/qel-beautifier.1 man/qel-format.1 man/git-qel-format.1; do
  warnings="$(groff -man -ww -z "$page" 2>&1)"
  warnings+="$(man --warnings -l "$page" 2>&1 >/dev/null)"
  if [[ -n "$warnings" ]]; then
    echo "ci-package: $page has warnings:" >&2
    echo "$warnings" >&2
    exit 1
  fi
done

build=build/package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# `cmake --install` puts the tools in bin/ and their pages in share/man/man1/.
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/qel-beautifier bin/qel-format bin/git-qel-format share/man/man1/qel-beautifier.1 \
  share/man/man1/qel-format.1 share/man/man1/git-qel-format.1; do
  [[ -f "$prefix/$f" ]] || { echo "ci-package: cmake --install did not install $f" >&2; exit 1; }
done

rm -f "$build"/qel-beautifier_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=("$build"/qel-beautifier_*.deb)
[[ -f "${deb[0]}" ]] || { echo "ci-package: cpack made no package" >&2; exit 1; }
dpkg-deb -c "${deb[0]}"
tests/package_test.sh "${deb[0]}"
