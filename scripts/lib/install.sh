# shellcheck shell=bash
# Installing Debian packages a script needs, for the scripts in scripts/.

# Installs the packages named, saying so; nothing when none are named.
install_packages() {  # $1: the script's name for the message, then the packages
  local who="$1"; shift
  (($#)) || return 0
  echo "$who: installing $*"
  local sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "$@"
}

# Installs those of the packages named that are not installed.
install_missing() {  # $1: the script's name for the message, then the packages
  local who="$1" p need=()
  shift
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
  done
  install_packages "$who" "${need[@]}"
}
