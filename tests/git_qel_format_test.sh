#!/usr/bin/env bash
# git qel-format run by git on scratch repositories: only the lines a change
# touches are formatted (the other functions keep their bytes), in the work
# tree or the index, whatever the files are called; --diff and --check write
# nothing; statuses as qel-format's.
# Usage: tests/git_qel_format_test.sh path/to/qel-format (git-qel-format beside it)
set -euo pipefail

tool="${1:?usage: $0 path/to/qel-format}"
bin_dir="$(cd "$(dirname "$tool")" && pwd)"
fail() { echo "git qel-format test: $*" >&2; exit 1; }
command -v git >/dev/null || { echo "git qel-format test: git is not installed" >&2; exit 77; }
[[ -x $bin_dir/git-qel-format ]] || fail "no git-qel-format beside $tool"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# git finds the command on PATH; qel-format is the one beside it, not PATH's.
export PATH="$bin_dir:/usr/bin:/bin" HOME="$work" GIT_CONFIG_NOSYSTEM=1 TZ=UTC
git config --global init.defaultBranch main
git config --global user.name test
git config --global user.email test@example.org

f='int f(int a){if(a) a++; return a;}'
g='int g(int b){while(b) b--; return b;}'
g2='int g(int b){while(b>1) b-=2; return b;}'
h='int h(int c){for(;c;) c--; return c;}'
fmt() { printf '%s\n' "$1" | "$tool"; }

# run EXPECTED_STATUS COMMAND...: runs in the repository, output in $work/out, $work/err.
run() {
  local expected="$1" status=0
  shift
  (cd "$repo" && "$@") >"$work/out" 2>"$work/err" || status=$?
  [[ $status -eq $expected ]] || {
    cat "$work/out" "$work/err" >&2
    fail "$*: status $status, not $expected"
  }
}
same() { cmp -s "$1" "$2" || { diff -u "$1" "$2" >&2 || true; fail "$3"; }; }

repo="$work/repo"
mkdir -p "$repo/sub dir"
git -C "$repo" init -q
# Names a shell would split, expand or read as options, and one with a line feed.
# shellcheck disable=SC2016
names=(plain.c "sub dir/two words.c" 'sub dir/$(echo x) `q` "d" '"'s'"'.h' '-n.c' $'line\nfeed.c' 'ünï.c')
for n in "${names[@]}"; do printf '%s\n%s\n%s\n' "$f" "$g" "$h" >"$repo/$n"; done
printf '%s\n' "$g" >"$repo/notes.txt"
printf '%s\n' "$g" >"$repo/gone.c"
git -C "$repo" add -A
git -C "$repo" commit -q -m start

# No change: nothing to do.
run 0 git qel-format
run 0 git qel-format --check
[[ ! -s $work/out ]] || fail "--check lists files when nothing changed"

# A change inside g of every file (and of a file that is not C, and a removal).
for n in "${names[@]}"; do printf '%s\n%s\n%s\n' "$f" "$g2" "$h" >"$repo/$n"; done
printf '%s\n' "$g2" >"$repo/notes.txt"
git -C "$repo" rm -q gone.c
{ printf '%s\n' "$f"; fmt "$g2"; printf '%s\n' "$h"; } >"$work/expected"
cp "$repo/notes.txt" "$work/notes"

run 1 git qel-format --check
printf '%s\n' "${names[@]}" | LC_ALL=C sort >"$work/names"
LC_ALL=C sort "$work/out" >"$work/listed"
# git lists the file with a line feed in its name as two lines here, as --check prints it.
same "$work/names" "$work/listed" "--check does not list every changed C file"
run 1 git qel-format --check --quiet
[[ ! -s $work/out ]] || fail "--check --quiet lists names"

run 0 git qel-format --diff
cp "$work/out" "$work/patch"
# --diff wrote nothing, and its patch gives what the command writes.
for n in "${names[@]}"; do
  [[ "$(sed -n 2p "$repo/$n")" == "$g2" ]] || fail "--diff changed $n"
done
run 1 git qel-format --diff --check
same "$work/patch" "$work/out" "--diff --check prints another diff"
# patch reads no name with a line feed in it: the others' diff.
patch_names=()
for n in "${names[@]}"; do [[ $n == *$'\n'* ]] || patch_names+=("$n"); done
run 0 git qel-format --diff -- "${patch_names[@]}"
cp -r "$repo" "$work/patched"
(cd "$work/patched" && patch -s -p0 <"$work/out") || fail "the diff does not apply with patch -p0"

run 0 git qel-format
[[ ! -s $work/out && ! -s $work/err ]] || fail "in place: unexpected output"
for n in "${names[@]}"; do
  same "$work/expected" "$repo/$n" "$n: not only g formatted, or g not formatted"
  [[ $n == *$'\n'* ]] || same "$repo/$n" "$work/patched/$n" "$n: the diff's result differs from the command's"
done
same "$work/notes" "$repo/notes.txt" "a file that is not C was changed"
run 0 git qel-format --check

# From a folder below the top, with a path: only that file; names stay the top's.
git -C "$repo" commit -q -a -m formatted
for n in plain.c "sub dir/two words.c"; do printf '%s\n%s\n%s\n' "$f" "$g" "$h" >"$repo/$n"; done
repo="$repo/sub dir" run 1 git qel-format --check 'two words.c'
[[ "$(cat "$work/out")" == "sub dir/two words.c" ]] || fail "a path does not limit the files"
repo="$repo/sub dir" run 0 git qel-format -- 'two words.c'
[[ "$(sed -n 2p "$repo/plain.c")" == "$g" ]] || fail "a file outside the path was formatted"

# A commit further back: the lines changed since then, not only since HEAD.
git -C "$repo" checkout -q -- .
h2='int h(int c){for(;c>1;) c-=2; return c;}'
{ printf '%s\n' "$f"; fmt "$g2"; printf '%s\n' "$h2"; } >"$repo/plain.c"
git -C "$repo" commit -q -a -m h
run 0 git qel-format -- plain.c
run 0 git qel-format HEAD~1 -- plain.c
{ printf '%s\n' "$f"; fmt "$g2"; fmt "$h2"; } >"$work/expected"
same "$work/expected" "$repo/plain.c" "HEAD~1: h not formatted"

# --staged: the index's lines; a file whose work tree differs from its index
# is left alone.
git -C "$repo" checkout -q -- .
printf '%s\n%s\n%s\n' "$f" "$g2" "$h2" >"$repo/plain.c"
printf '%s\n%s\n%s\n' "$f" "$g2" "$h" >"$repo/-n.c"
git -C "$repo" add plain.c -- -n.c
printf '%s\n%s\n%s\n' "$f" "$g2" "$f" >"$repo/-n.c"
printf '%s\n%s\n%s\n' "$g2" "$g2" "$h" >"$repo/sub dir/two words.c"
cp "$repo/-n.c" "$work/unstaged"
run 0 git qel-format --staged --diff
for n in plain.c -n.c; do
  grep -q "^--- $n" "$work/out" || fail "--staged --diff does not show $n"
done
grep -q 'two words' "$work/out" && fail "--staged --diff shows a file with nothing staged"
# The index's text: the unstaged last line is not in its diff.
grep -qxF " $h" "$work/out" || fail "--staged --diff is not of the index's text"
run 1 git qel-format --staged
grep -q '^git-qel-format: -n.c: has changes that are not staged; left as it is$' "$work/err" ||
  fail "no message for a file with unstaged changes"
same "$work/unstaged" "$repo/-n.c" "a file with unstaged changes was rewritten"
{ printf '%s\n' "$f"; fmt "$g2"; printf '%s\n' "$h2"; } >"$work/expected"
same "$work/expected" "$repo/plain.c" "--staged did not format the staged lines"

# A repository without a commit: every staged line.
fresh="$work/fresh"
mkdir "$fresh"
git -C "$fresh" init -q
printf '%s\n' "$f" >"$fresh/a.c"
git -C "$fresh" add a.c
repo="$fresh" run 0 git qel-format --staged
fmt "$f" >"$work/expected"
same "$work/expected" "$fresh/a.c" "the first commit's files are not formatted"

# Statuses: a file qel-format refuses, a usage error, no work tree.
# Nested deeper than qel-format takes.
deep="$(printf '%1001s' '' | tr ' ' '(')1$(printf '%1001s' '' | tr ' ' ')')"
printf 'int x = %s;\n' "$deep" >"$repo/plain.c"
run 1 git qel-format -- plain.c
grep -q '^qel-format: plain.c: ' "$work/err" || fail "no message for a refused file"
run 2 git qel-format --bogus
grep -q "^git-qel-format: unrecognized option '--bogus'" "$work/err" || fail "no usage message"
repo="$work" run 2 git qel-format
grep -q 'not inside a git work tree' "$work/err" || fail "no message outside a work tree"
# git itself answers "git qel-format --help" with the manual page.
run 0 git qel-format -h
grep -q '^Usage: git qel-format' "$work/out" || fail "-h"
run 0 git-qel-format --help
grep -q '^Usage: git qel-format' "$work/out" || fail "--help"
run 0 git qel-format --version
[[ "$(cat "$work/out")" == "git-qel-format $("$tool" --version | sed 's/^qel-format //')" ]] ||
  fail "--version: $(cat "$work/out")"
echo "git qel-format test: ok"
