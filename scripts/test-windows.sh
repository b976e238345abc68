#!/usr/bin/env bash
# Windows build with the mingw-w64 cross compiler, warnings as errors, then
# every unit and command-line test under Wine. Installs the cross compiler,
# Wine and the GoogleTest sources with apt-get where it can; otherwise says
# why the Windows suite was skipped.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"
stage "Windows suite" "Windows build and tests (mingw-w64, Wine)"
provide "g++-mingw-w64-x86-64-posix wine64 googletest" \
    x86_64-w64-mingw32-g++-posix 'wine64|wine|/usr/lib/wine/wine64' \
    'wineserver64|wineserver|/usr/lib/wine/wineserver64|/usr/lib/wine/wineserver' \
    /usr/src/googletest/CMakeLists.txt
wine="$(found 'wine64|wine|/usr/lib/wine/wine64')"
wineserver="$(found 'wineserver64|wineserver|/usr/lib/wine/wineserver64|/usr/lib/wine/wineserver')"
# Wine maps file names and the command line through the locale's character
# set: without a UTF-8 locale (env -i, containers) names beyond ASCII are lost.
export LC_ALL=C.UTF-8
cmake --preset windows -DGENKWX_WINE="$wine"
cmake --build --preset windows -j "$jobs"
# A prefix of the build's own, so that no user setting leaks in and CI starts
# fresh. No Mono or Gecko prompts, no debug chatter.
export WINEPREFIX="$root/build/windows/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# One server for the whole run, so that each of the many processes the tests
# start does not pay for starting one.
"$wineserver" -p >/dev/null 2>&1 || true  # or one is running for this prefix already
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot -i >/dev/null 2>&1 || true
ctest --preset windows -j "$jobs"
