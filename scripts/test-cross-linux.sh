#!/usr/bin/env bash
# Cross build for another Linux processor with Debian's cross compiler,
# warnings as errors, then every test under qemu-user. Used by
# scripts/test-aarch64.sh, test-i686.sh, test-s390x.sh and test-riscv64.sh:
#   test-cross-linux.sh TRIPLET QEMU
# Installs what is missing with apt-get where it can; otherwise says why the
# suite was skipped and succeeds (in CI a skip is a failure).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/apt-install.sh"
triplet="$1"
qemu="$2"
arch="${triplet%%-*}"
build="$root/build/$arch"
jobs="$(nproc 2>/dev/null || echo 2)"
packages=("g++-$triplet" qemu-user googletest)

echo "== $arch cross build and tests (qemu-user)"

skip() {
    echo "$arch suite skipped: $1"
    if [[ "${CI:-}" == "true" ]]; then exit 1; fi
    exit 0
}

missing() {
    local what=()
    command -v "$triplet-g++" >/dev/null 2>&1 || what+=("the cross compiler $triplet-g++")
    command -v "$qemu" >/dev/null 2>&1 || what+=("$qemu")
    [[ -f /usr/src/googletest/googletest/src/gtest-all.cc ]] ||
        what+=("the GoogleTest sources in /usr/src/googletest")
    local IFS=,
    echo "${what[*]}"
}

lacking="$(missing)"
if [[ -n "$lacking" ]]; then
    apt_install "${lacking//,/, }" "${packages[@]}"
    lacking="$(missing)"
    [[ -z "$lacking" ]] || skip "still missing ${lacking//,/, } after installing"
fi

cmake -S "$root" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triplet.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGENKWX_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# What the emulator could not do, and the bodies this processor lacks: each
# skip's reason once, with how often it came.
echo "Skipped under $qemu:"
grep -h -A1 ': Skipped$' "$build/Testing/Temporary/LastTest.log" | grep -v -e ': Skipped$' -e '^--$' |
    sort | uniq -c || true
