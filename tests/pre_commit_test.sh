#!/usr/bin/env bash
# The pre-commit hook of this repository, run by pre-commit on a scratch git
# repository: the first run formats the C files and fails, as pre-commit does
# when a hook changes files; the second run passes and changes nothing.
# Usage: tests/pre_commit_test.sh path/to/qel-format
set -euo pipefail

tool="${1:?usage: $0 path/to/qel-format}"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fail() { echo "pre-commit test: $*" >&2; exit 1; }
command -v pre-commit >/dev/null || { echo "pre-commit test: pre-commit is not installed" >&2; exit 77; }
command -v git >/dev/null || { echo "pre-commit test: git is not installed" >&2; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bin="$work/bin"
mkdir -p "$bin"
ln -s "$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")" "$bin/qel-format"
export PATH="$bin:$PATH" PRE_COMMIT_HOME="$work/cache" HOME="$work"
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.org \
  GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.org
git config --global init.defaultBranch main
git config --global protocol.file.allow always

# The hooks repository: this repository's hook definition, committed.
hooks="$work/hooks"
mkdir "$hooks"
cp "$source_dir/.pre-commit-hooks.yaml" "$hooks/"
git -C "$hooks" init -q
git -C "$hooks" add .pre-commit-hooks.yaml
git -C "$hooks" commit -q -m hooks
rev="$(git -C "$hooks" rev-parse HEAD)"

project="$work/project"
mkdir -p "$project/src"
printf 'int f(int a){if(a) a++; return a;}\n' >"$project/src/a.c"
printf 'struct s{int x;};\nint g(void);  \n' >"$project/src/b.h"
printf 'not C {if(x) y;}\n' >"$project/notes.txt"
cat >"$project/.pre-commit-config.yaml" <<YAML
repos:
  - repo: $hooks
    rev: $rev
    hooks:
      - id: qel-format
YAML
git -C "$project" init -q
git -C "$project" add .
expected_a="$(qel-format "$project/src/a.c")"
expected_b="$(qel-format "$project/src/b.h")"
notes="$(cat "$project/notes.txt")"

status=0
(cd "$project" && pre-commit run --all-files) >"$work/first.log" 2>&1 || status=$?
[[ $status -eq 1 ]] || { cat "$work/first.log" >&2; fail "first run: status $status, not 1"; }
grep -q 'files were modified by this hook' "$work/first.log" ||
  { cat "$work/first.log" >&2; fail "first run does not say the hook changed files"; }
[[ "$(cat "$project/src/a.c")" == "$expected_a" ]] || fail "src/a.c not formatted"
[[ "$(cat "$project/src/b.h")" == "$expected_b" ]] || fail "src/b.h not formatted"
[[ "$(cat "$project/notes.txt")" == "$notes" ]] || fail "a file that is not C was changed"

git -C "$project" add .
status=0
(cd "$project" && pre-commit run --all-files) >"$work/second.log" 2>&1 || status=$?
[[ $status -eq 0 ]] || { cat "$work/second.log" >&2; fail "second run: status $status, not 0"; }
git -C "$project" diff --quiet || { git -C "$project" diff --stat >&2; fail "second run changed files"; }
echo "pre-commit test: ok"
