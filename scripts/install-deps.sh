#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine (skips what is there);
# with --build, only what building the two tools needs.
set -euo pipefail
packages=(cmake g++ make libdtl-dev nlohmann-json3-dev)
if [[ "${1:-}" != --build ]]; then
  packages+=(googletest libgtest-dev libgmock-dev patch git pre-commit vim python3)
  # The language server's editors: Neovim's built-in client, Emacs's eglot.
  packages+=(neovim emacs-nox elpa-eglot)
  # The real-program checks: the sources of gcc (its torture suite and bundled
  # libraries), binutils, newlib and gdb.
  packages+=(gcc-12-source binutils-source newlib-source gdb-source)
  # The package test reads the copyright file with Debian's own parser.
  packages+=(python3-debian)
  # The web playground: its build (emscripten) and its browser test.
  packages+=(emscripten libjs-codemirror chromium chromium-driver python3-selenium)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi
