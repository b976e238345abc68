# Sourced by the set-up and the stage scripts: what they all do alike.
#   stage NAME TITLE      starts a stage: prints "== TITLE"; NAME opens its skip message
#   skip REASON           ends the stage with "NAME skipped: REASON" (in CI, CI=true, a failure)
#   found CHECK           prints where CHECK is; fails if it is nowhere
#   missing CHECK...      prints the CHECKs not found, comma-separated
#   provide PACKAGES CHECK...  installs the packages (a blank-separated list)
#                         when a CHECK is missing; skips the stage if it cannot
#   can_install           fails where apt-get may not be run as root
#   apt_get ARGUMENT...   runs apt-get as root, quietly, asking nothing
# A CHECK is a command name or an absolute path, or alternatives joined by |.
# Every build folder is build/PRESET, as CMakePresets.json names it.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Two jobs at most: the command-line tests start many processes and mount
# file systems, and the CI machine has two cores.
jobs="$(nproc 2>/dev/null || echo 2)"
if [[ $jobs -gt 2 ]]; then jobs=2; fi
stage_name=stage

stage() {
    stage_name="$1"
    echo "== $2"
}

skip() {
    echo "$stage_name skipped: $1"
    # CI promises every stage on every run: there a skip is a failure.
    if [[ "${CI:-}" == "true" ]]; then exit 1; fi
    exit 0
}

found() {
    local alternative
    local IFS='|'
    for alternative in $1; do
        if [[ "$alternative" == /* ]]; then
            [[ -e "$alternative" ]] && { echo "$alternative"; return 0; }
        elif command -v "$alternative" >/dev/null 2>&1; then
            command -v "$alternative"
            return 0
        fi
    done
    return 1
}

missing() {
    local check lacking=""
    for check in "$@"; do
        found "$check" >/dev/null || lacking+="${lacking:+, }${check//|/ or }"
    done
    echo "$lacking"
}

can_install() {
    command -v apt-get >/dev/null 2>&1 && command -v dpkg-query >/dev/null 2>&1 || return 1
    if [[ "$(id -u)" -eq 0 ]]; then
        as_root=()
    elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        as_root=(sudo -n)
    else
        return 1
    fi
}

# Through env, since sudo drops the caller's environment: a package that asks
# a question (tzdata) must not wait for an answer.
apt_get() {
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -qq "$@"
}

provide() {
    local packages lacking
    read -r -a packages <<<"$1"
    shift
    lacking="$(missing "$@")"
    [[ -n "$lacking" ]] || return 0
    can_install || skip "missing $lacking; installing ${packages[*]} needs apt-get as root or sudo"
    echo "Installing ${packages[*]}"
    { apt_get update && apt_get install -y --no-install-recommends "${packages[@]}" >/dev/null; } || skip "apt-get could not install ${packages[*]}"
    lacking="$(missing "$@")"
    [[ -z "$lacking" ]] || skip "still missing $lacking after installing ${packages[*]}"
}
