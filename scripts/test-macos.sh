#!/usr/bin/env bash
# macOS, compiled and linked here (not run): the Zig compiler, taken from npm
# at a pinned version and checksum (scripts/zig.sh), builds for arm64 and
# x86_64 macOS with warnings as errors. Built: the tool, both libraries and
# every test program; `file` checks that each program is a Mach-O executable
# for its processor, and the configure checks must have found the macOS bodies
# of the POSIX backend. npm comes from apt-get where missing; without it, or
# when npm cannot fetch Zig, the stage says why it was skipped.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$root/scripts/zig.sh"
cd "$root"
stage "macOS stage" "macOS compile and link (Zig $zig_version)"
zig_fetch
programs=(tool/genkwx tests/paths/paths_tests tests/platform/platform_tests tests/platform/output_file_tests
          tests/platform/output_file_sweep_tests tests/markup/markup_tests tests/markup/writer_corpus_tests
          tests/tool/tool_tests)
declare -A machine=([aarch64]=arm64 [x86_64]=x86_64)
# Every system extra of macOS; the attribute calls through the declarations
# the toolchain file adds to Zig's headers.
extras=(GENKWX_HAVE_F_PREALLOCATE GENKWX_HAVE_FLISTXATTR_OPTIONS GENKWX_HAVE_ACL_EXTENDED
        GENKWX_HAVE_RENAMEATX_NP GENKWX_HAVE_ST_FLAGS)
for arch in aarch64 x86_64; do
    build="$root/build/macos-$arch"
    cmake --preset "macos-$arch" -DGENKWX_ZIG="$zig"
    extras_header="$build/platform/generated/platform/posix/system_extras.hpp"
    for extra in "${extras[@]}"; do
        grep -qx "#define $extra 1" "$extras_header" || { echo "$arch-macos: $extra not found"; exit 1; }
    done
    cmake --build --preset "macos-$arch" -j "$jobs"
    for program in "${programs[@]}"; do
        description="$(file -b "$build/$program")"
        echo "$program: $description"
        [[ "$description" == "Mach-O 64-bit ${machine[$arch]} executable"* ]] ||
            { echo "$program is not a macOS ${machine[$arch]} executable"; exit 1; }
    done
done
