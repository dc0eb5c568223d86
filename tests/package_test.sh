#!/usr/bin/env bash
# Checks a built Debian package of the tools: its contents, their manual
# pages, and one run of each tool unpacked into a temporary root.
# Usage: tests/package_test.sh path/to/qel-beautifier_*.deb
set -euo pipefail

deb="${1:?usage: $0 package.deb}"
fail() { echo "package test: $*" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Exactly the two tools and their manual pages, under /usr. The listing is read from a
# file: grep -q on a pipe would stop dpkg-deb with a broken pipe.
dpkg-deb -c "$deb" >"$work/listing"
awk '$1 !~ /^d/ {print $6}' "$work/listing" | sort >"$work/files"
printf '%s\n' ./usr/bin/qel-beautifier ./usr/bin/qel-format ./usr/share/man/man1/qel-beautifier.1 \
  ./usr/share/man/man1/qel-format.1 ./usr/bin/git-qel-format ./usr/share/man/man1/git-qel-format.1 |
  sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "unexpected package contents"
grep -q '^-rwxr-xr-x .* \./usr/bin/qel-beautifier$' "$work/listing" || fail "tool is not executable"
grep -q '^-rwxr-xr-x .* \./usr/bin/qel-format$' "$work/listing" || fail "qel-format is not executable"
grep -q '^-rwxr-xr-x .* \./usr/bin/git-qel-format$' "$work/listing" || fail "git-qel-format is not executable"
[[ "$(dpkg-deb -f "$deb" Package)" == qel-beautifier ]] || fail "wrong package name"

root="$work/root"
dpkg-deb -x "$deb" "$root"
tool="$root/usr/bin/qel-beautifier"
page="$root/usr/share/man/man1/qel-beautifier.1"

# The installed pages render without a single warning.
for page in "$page" "$root/usr/share/man/man1/qel-format.1" "$root/usr/share/man/man1/git-qel-format.1"; do
  warnings="$(groff -man -ww -z "$page" 2>&1)"
  [[ -z "$warnings" ]] || fail "manual page warnings: $warnings"
  man -l "$page" >"$work/page.txt" 2>/dev/null || fail "man cannot render $page"
  grep -q 'EXIT STATUS' "$work/page.txt" || fail "$page does not render"
done

# One batch run: source, destination, no more files, no comments.
run="$work/run"
mkdir "$run"
cat >"$run/in.c" <<'C'
#include <stdio.h>
int main(void){int i;for(i=0;i<3;i++) if(i) printf("%d\n",i); else puts("zero");
return 0;}
C
status=0
(cd "$run" && printf 'in.c\nout.c\nn\nn\n' | "$tool" >"$work/stdout") || status=$?
[[ $status -eq 0 ]] || fail "installed tool exited with status $status"
[[ -s "$run/out.c" ]] || fail "destination not written"
[[ ! -e "$run/~tmpI1" && ! -e "$run/~tmpI2" ]] || fail "scratch files left behind"
grep -q '^out\.c$' "$work/stdout" || fail "report does not list the destination"
# Formatting only moves white space and adds braces: the rest is the source, in order.
strip() { tr -d ' \t\n{}' <"$1"; }
[[ "$(strip "$run/in.c")" == "$(strip "$run/out.c")" ]] || fail "destination changed more than layout"

# qel-format: in place, then --check passes; the same layout-only change.
format="$root/usr/bin/qel-format"
[[ "$("$format" --version)" == "qel-format 1.0" ]] || fail "qel-format --version"
cp "$run/in.c" "$run/fmt.c"
"$format" -i "$run/fmt.c" || fail "installed qel-format -i failed"
"$format" --check "$run/fmt.c" || fail "qel-format --check fails right after -i"
[[ "$(strip "$run/in.c")" == "$(strip "$run/fmt.c")" ]] || fail "qel-format changed more than layout"

# git qel-format runs the qel-format beside it: the changed line only.
if command -v git >/dev/null; then
  repo="$work/repo"
  git init -q "$repo"
  printf 'int a(int x){if(x) x++; return x;}\nint b;\n' >"$repo/a.c"
  git -C "$repo" add a.c
  git -C "$repo" -c user.name=t -c user.email=t@example.org commit -q -m a
  printf 'int a(int x){if(x) x++; return x;}\nint c(int x){if(x) x--; return x;}\n' >"$repo/a.c"
  (cd "$repo" && PATH=/usr/bin:/bin "$root/usr/bin/git-qel-format") || fail "git-qel-format failed"
  [[ "$(head -n 1 "$repo/a.c")" == 'int a(int x){if(x) x++; return x;}' ]] ||
    fail "git-qel-format changed a line that was not changed"
  [[ "$(sed -n 2p "$repo/a.c")" == 'int c(int x)' ]] || fail "git-qel-format did not format the changed line"
fi

echo "package test: $(basename "$deb") ok"
