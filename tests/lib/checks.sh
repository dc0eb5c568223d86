# shellcheck shell=bash
# Shell functions shared by the real-program checks (tests/torture,
# tests/reallibs, tests/realc); each script sources this file after setting
# script_path to its own path.

# shellcheck disable=SC2154  # script_path is the sourcing script's
# The script's header comment, from its second line to "set -uo", as usage on
# standard error; exit status 2.
usage() { sed -n '2,/^set -uo/p' "$script_path" | sed '$d' | sed 's/^# \{0,1\}//' >&2; exit 2; }

# What the dialogue is answered after the queue question: "n" at the comment
# question, or "y" and no signature.
comment_answer() {  # $1: plain or commented
  if [[ $1 == commented ]]; then printf 'y\nn'; else printf 'n'; fi
}

# The path of a built tool from any folder; exit status 2 when it is not one.
absolute_tool() {  # $1: the tool as named
  [[ -x $1 ]] || { echo "no tool at $1" >&2; exit 2; }
  echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
}

# Checks the options the parallel checks share: mode and job count.
check_mode_and_jobs() {  # $1: mode, $2: job count
  [[ $1 == plain || $1 == commented ]] || { echo "bad mode: $1" >&2; usage; }
  [[ $2 =~ ^[1-9][0-9]*$ ]] || { echo "bad job count: $2" >&2; usage; }
}

# Installs a Debian package when it is missing.
install_package() {  # $1: the package
  dpkg -s "$1" >/dev/null 2>&1 && return 0
  local sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  echo "installing $1" >&2
  "${sudo_cmd[@]}" apt-get update -q >&2 &&
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "$1" >&2
}

# Installs a Debian source package when it is missing and prints the path of
# the tarball it holds whose path matches the pattern.
package_tarball() {  # $1: the package, $2: an extended regular expression
  install_package "$1" || return 1
  local tarball
  tarball="$(dpkg -L "$1" | grep -E "$2" | head -n 1)"
  [[ -n $tarball && -f $tarball ]] || { echo "no source tarball in $1" >&2; return 1; }
  echo "$tarball"
}

# The gcc source tarball of Debian's gcc-12-source, installed when missing.
gcc_source_tarball() {
  package_tarball gcc-12-source '/gcc-[0-9][^/]*\.tar\.[a-z0-9]+$'
}

# Runs the function that fills the cache while holding the cache's lock: both
# modes may start at once under "ctest -j", and one installs and extracts.
# Exit status 77 (CTest reports a skip) when it fails.
obtain_under_lock() {  # $1: cache folder, $2: function, $3: what it obtains
  exec 9>"$1/.lock"
  command -v flock >/dev/null && flock 9
  if ! "$2"; then
    echo "$3 could not be obtained; check skipped" >&2
    exit 77
  fi
  exec 9>&-
}

# Each argument after a blank, then a line feed.
list() { (($#)) && printf ' %s' "$@"; echo; }

# A failing run's report: the end of what the tool printed.
tool_failure_report() {  # $1: name, $2: the tool's status, $3: its console text
  echo "==== $1: the tool failed (status $2)"
  tail -c 2000 "$3"
  echo
}

# A file that no longer compiles: the compiler's first messages, then the diff
# of the formatting.
compile_failure_report() {  # $1: name, $2: compiler messages, $3: before, $4: after
  echo "==== $1: does not compile after formatting"
  head -n 40 "$2"
  diff -u --label "before/$1" --label "after/$1" "$3" "$4" | head -n 400
  echo
}
