#!/usr/bin/env bash
# Windows on ARM64, compiled and linked here (not run: Wine here runs x86-64
# programs only, and the x86-64 .exe is the one tested under it): the Zig
# compiler (scripts/zig.sh) builds for aarch64-windows-gnu with warnings as
# errors the tool with its resources, both libraries and every test program;
# `file` checks that each is an ARM64 Windows executable. Installs what is
# missing with apt-get where it can; otherwise says why it was skipped and
# succeeds (in CI a skip is a failure).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/apt-install.sh"
source "$root/scripts/zig.sh"
jobs="$(nproc 2>/dev/null || echo 2)"
build="$root/build/windows-arm64"

echo "== Windows ARM64 compile and link (Zig $zig_version)"

skip() {
    echo "Windows ARM64 stage skipped: $1"
    if [[ "${CI:-}" == "true" ]]; then exit 1; fi
    exit 0
}

zig_fetch
[[ -f /usr/src/googletest/googletest/src/gtest-all.cc ]] ||
    apt_install "the GoogleTest sources in /usr/src/googletest" googletest

cmake -S "$root" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/zig.cmake" \
    -DGENKWX_ZIG="$zig" -DGENKWX_ZIG_TARGET=aarch64-windows-gnu \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGENKWX_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j "$jobs"
for program in tool/genkwx tests/paths/paths_tests tests/markup/markup_tests \
               tests/markup/writer_corpus_tests tests/tool/tool_tests tests/tool/console_host; do
    description="$(file -b "$build/$program.exe")"
    echo "$program.exe: $description"
    [[ "$description" == "PE32+ executable (console) Aarch64"* ]] ||
        { echo "$program.exe is not an ARM64 Windows console program"; exit 1; }
done
