#!/usr/bin/env bash
# Cross build for another Linux processor with Debian's cross compiler,
# warnings as errors, then every test under qemu-user. Used by
# scripts/test-aarch64.sh, test-i686.sh, test-s390x.sh and test-riscv64.sh:
#   test-cross-linux.sh TRIPLET QEMU
# The preset is the triplet's processor. Installs what is missing with
# apt-get where it can; otherwise says why the suite was skipped.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"
triplet="$1"
qemu="$2"
arch="${triplet%%-*}"
stage "$arch suite" "$arch cross build and tests (qemu-user)"
provide "g++-$triplet qemu-user googletest" \
    "$triplet-g++" "$qemu" /usr/src/googletest/googletest/src/gtest-all.cc
cmake --preset "$arch"
cmake --build --preset "$arch" -j "$jobs"
ctest --preset "$arch" -j "$jobs"
# What the emulator could not do, and the bodies this processor lacks: each
# skip's reason once, with how often it came.
echo "Skipped under $qemu:"
grep -h -A1 ': Skipped$' "build/$arch/Testing/Temporary/LastTest.log" | grep -v -e ': Skipped$' -e '^--$' |
    sort | uniq -c || true
