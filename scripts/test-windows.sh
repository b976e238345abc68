#!/usr/bin/env bash
# Windows build with the mingw-w64 cross compiler, warnings as errors, then
# every unit and command-line test under Wine. Installs the cross compiler,
# Wine and the GoogleTest sources with apt-get where it can; otherwise says
# why the Windows suite was skipped and succeeds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/apt-install.sh"
build="$root/build/windows"
jobs="$(nproc 2>/dev/null || echo 2)"
packages=(g++-mingw-w64-x86-64-posix wine64 googletest)

echo "== Windows build and tests (mingw-w64, Wine)"

skip() {
    echo "Windows suite skipped: $1"
    # CI promises the Windows suite on every run: there a skip is a failure.
    if [[ "${CI:-}" == "true" ]]; then exit 1; fi
    exit 0
}

find_tool() {
    local name
    for name in "$@"; do
        if command -v "$name" >/dev/null 2>&1; then
            command -v "$name"
            return 0
        fi
        if [[ -x "/usr/lib/wine/$name" ]]; then
            echo "/usr/lib/wine/$name"
            return 0
        fi
    done
    return 1
}

missing() {
    local what=()
    command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || what+=("the cross compiler x86_64-w64-mingw32-g++-posix")
    find_tool wine64 wine >/dev/null || what+=("wine64")
    find_tool wineserver64 wineserver >/dev/null || what+=("wineserver")
    [[ -f /usr/src/googletest/CMakeLists.txt ]] || what+=("the GoogleTest sources in /usr/src/googletest")
    local IFS=,
    echo "${what[*]}"
}

lacking="$(missing)"
if [[ -n "$lacking" ]]; then
    apt_install "${lacking//,/, }" "${packages[@]}"
    lacking="$(missing)"
    [[ -z "$lacking" ]] || skip "still missing ${lacking//,/, } after installing"
fi

wine="$(find_tool wine64 wine)"
wineserver="$(find_tool wineserver64 wineserver)"

cmake -S "$root" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGENKWX_WARNINGS_AS_ERRORS=ON \
    -DGENKWX_WINE="$wine"
cmake --build "$build" -j "$jobs"

# A prefix of the build's own, so that no user setting leaks in and CI starts
# fresh. No Mono or Gecko prompts, no debug chatter.
export WINEPREFIX="$build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# One server for the whole run, so that each of the many processes the tests
# start does not pay for starting one.
"$wineserver" -p >/dev/null 2>&1 || true  # or one is running for this prefix already
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot -i >/dev/null 2>&1 || true

ctest --test-dir "$build" --output-on-failure -j "$jobs"
