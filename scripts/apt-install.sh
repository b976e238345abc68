# Sourced by the stages that install tools of their own. The caller defines
# skip REASON, which ends its stage.
#   apt_install WHAT PACKAGE...   WHAT says what is missing, for the message
# Installs with apt-get as root, or through sudo where it asks no password.
apt_install() {
    local what="$1"
    shift
    command -v apt-get >/dev/null 2>&1 || skip "missing $what, and no apt-get to install it"
    local as_root=()
    if [[ "$(id -u)" -ne 0 ]]; then
        command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null ||
            skip "missing $what; installing it needs root or sudo"
        as_root=(sudo -n)
    fi
    echo "Installing $*"
    export DEBIAN_FRONTEND=noninteractive
    { "${as_root[@]}" apt-get update &&
      "${as_root[@]}" apt-get install -y --no-install-recommends "$@"; } ||
        skip "apt-get could not install $*"
}
