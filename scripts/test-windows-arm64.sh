#!/usr/bin/env bash
# Windows on ARM64, compiled and linked here (not run: Wine here runs x86-64
# programs only, and the x86-64 .exe is the one tested under it): the Zig
# compiler (scripts/zig.sh) builds for aarch64-windows-gnu with warnings as
# errors the tool with its resources, both libraries and every test program;
# `file` checks that each is an ARM64 Windows program. Installs what is
# missing with apt-get where it can; otherwise says why it was skipped.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$root/scripts/zig.sh"
cd "$root"
stage "Windows ARM64 stage" "Windows ARM64 compile and link (Zig $zig_version)"
zig_fetch
provide "googletest file llvm" /usr/src/googletest/googletest/src/gtest-all.cc file llvm-cvtres
cmake --preset windows-arm64 -DGENKWX_ZIG="$zig"
cmake --build --preset windows-arm64 -j "$jobs"
for program in tool/genkwx tests/paths/paths_tests tests/platform/platform_tests tests/markup/markup_tests \
               tests/markup/writer_corpus_tests tests/tool/tool_tests tests/tool/console_host; do
    description="$(file -b "build/windows-arm64/$program.exe")"
    echo "$program.exe: $description"
    [[ "$description" == "PE32+ executable (console) Aarch64"* ]] ||
        { echo "$program.exe is not an ARM64 Windows console program"; exit 1; }
done
