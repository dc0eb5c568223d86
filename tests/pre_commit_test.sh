#!/usr/bin/env bash
# The README's pre-commit configurations, run by Debian's pre-commit on
# scratch git repositories: "repo: local" with "language: system" (plain and
# with skeleton comments), and this
# repository (a scratch clone, at a commit) with its hooks qel-format and
# git-qel-format. The first run formats and fails, as pre-commit does when a
# hook changes files; the second passes and changes nothing.
# Usage: tests/pre_commit_test.sh path/to/qel-format (git-qel-format beside it)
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
tool_dir="$(cd "$(dirname "$tool")" && pwd)"
ln -s "$tool_dir/$(basename "$tool")" "$bin/qel-format"
ln -s "$tool_dir/git-qel-format" "$bin/git-qel-format"
export PATH="$bin:$PATH" PRE_COMMIT_HOME="$work/cache" HOME="$work"
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.org \
  GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.org
git config --global init.defaultBranch main
git config --global protocol.file.allow always
git config --global advice.detachedHead false

# The hooks repository: a clone of this one, offline, with the hook
# definition of the work tree committed on top when it differs.
hooks="$work/hooks"
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  git clone -q --no-hardlinks "$source_dir" "$hooks"
else
  mkdir "$hooks"
  git -C "$hooks" init -q
fi
cp "$source_dir/.pre-commit-hooks.yaml" "$hooks/"
git -C "$hooks" add .pre-commit-hooks.yaml
git -C "$hooks" diff --cached --quiet || git -C "$hooks" commit -q -m "hooks of the work tree"
rev="$(git -C "$hooks" rev-parse HEAD)"

# The configurations as the README gives them: the local forms as they stand,
# the repository form with this clone and its commit in place of the
# README's address and commit, and the same with the other hook.
readme_yaml() {
  awk -v want="$1" '
    /^```yaml$/ { inside = 1; block = ""; next }
    /^```$/ { if (inside && index(block, want)) { printf "%s", block; exit } inside = 0; next }
    inside { block = block $0 "\n" }' "$source_dir/README.md"
}
local_config="$(readme_yaml 'repo: local')"
remote_config="$(readme_yaml 'rev:' | sed -e "s|repo: .*|repo: $hooks|" -e "s|rev: .*|rev: $rev|")"
changed_config="$(printf '%s\n' "$remote_config" | sed 's|- id: qel-format.*|- id: git-qel-format|')"
comments_config="$(readme_yaml 'entry: qel-format -c -i')"
[[ $local_config == *'language: system'* ]] || fail "no local form in the README"
[[ $remote_config == *"rev: $rev"* && $remote_config == *'- id: qel-format'* ]] ||
  fail "no repository form in the README"
[[ $comments_config == *'repo: local'* ]] || fail "no local form with comments in the README"

f='int f(int a){if(a) a++; return a;}'
g='int g(int b){while(b) b--; return b;}'

# project NAME CONFIG: a repository with two C files and a text file, the
# configuration committed.
project() {
  local dir="$work/$1"
  mkdir -p "$dir/src"
  printf '%s\n%s\n' "$f" "$g" >"$dir/src/a.c"
  printf 'struct s{int x;};\nint g(void);  \n' >"$dir/src/b.h"
  printf 'not C {if(x) y;}\n' >"$dir/notes.txt"
  printf '%s\n' "$2" >"$dir/.pre-commit-config.yaml"
  git -C "$dir" init -q
  git -C "$dir" add .
  echo "$dir"
}

# twice DIR ARGS...: pre-commit run ARGS fails once, having changed files,
# then passes on the added result and changes nothing.
twice() {
  local dir="$1" status=0
  shift
  (cd "$dir" && pre-commit run "$@") >"$work/first.log" 2>&1 || status=$?
  [[ $status -eq 1 ]] || { cat "$work/first.log" >&2; fail "$dir: first run: status $status, not 1"; }
  grep -q 'files were modified by this hook' "$work/first.log" ||
    { cat "$work/first.log" >&2; fail "$dir: first run does not say the hook changed files"; }
  git -C "$dir" add .
  status=0
  (cd "$dir" && pre-commit run "$@") >"$work/second.log" 2>&1 || status=$?
  [[ $status -eq 0 ]] || { cat "$work/second.log" >&2; fail "$dir: second run: status $status, not 0"; }
  git -C "$dir" diff --quiet || { git -C "$dir" diff --stat >&2; fail "$dir: second run changed files"; }
}

# Whole files: both forms format every C file and nothing else.
for form in local remote; do
  case "$form" in
    local) config="$local_config" ;;
    remote) config="$remote_config" ;;
  esac
  dir="$(project "$form" "$config")"
  expected_a="$(qel-format "$dir/src/a.c")"
  expected_b="$(qel-format "$dir/src/b.h")"
  notes="$(cat "$dir/notes.txt")"
  twice "$dir" --all-files
  [[ "$(cat "$dir/src/a.c")" == "$expected_a" ]] || fail "$form: src/a.c not formatted"
  [[ "$(cat "$dir/src/b.h")" == "$expected_b" ]] || fail "$form: src/b.h not formatted"
  [[ "$(cat "$dir/notes.txt")" == "$notes" ]] || fail "$form: a file that is not C was changed"
done

# Skeleton comments: written once, so the second run passes.
dir="$(project comments "$comments_config")"
expected_a="$(qel-format -c "$dir/src/a.c")"
twice "$dir" --all-files
[[ "$(cat "$dir/src/a.c")" == "$expected_a" ]] || fail "comments: src/a.c not formatted with comments"

# Changed lines only: a commit that changes g formats g, and f keeps its bytes.
dir="$(project changed "$changed_config")"
git -C "$dir" commit -q -m start
g2='int g(int b){while(b>1) b-=2; return b;}'
printf '%s\n%s\n' "$f" "$g2" >"$dir/src/a.c"
git -C "$dir" add src/a.c
twice "$dir"
expected="$f
$(printf '%s\n' "$g2" | qel-format)"
[[ "$(cat "$dir/src/a.c")" == "$expected" ]] || fail "changed lines: not only g formatted"
[[ "$(cat "$dir/src/b.h")" == 'struct s{int x;};'*'int g(void);  ' ]] ||
  fail "changed lines: a file with no change was formatted"
echo "pre-commit test: ok"
