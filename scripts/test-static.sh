#!/usr/bin/env bash
# The static Linux release: genkwx and every test program linked statically
# against musl by the Zig compiler (taken from npm at a pinned version and
# checksum, scripts/zig.sh) for x86-64 and aarch64, warnings as errors; every
# suite run, aarch64's under qemu-aarch64; then the release archive
# genkwx-VERSION-linux-ARCH-static.tar.gz made in build/static-ARCH/, which
# scripts/test-packages.sh unpacks and uses. Installs what is missing with
# apt-get where it can; otherwise says why it was skipped and succeeds (in CI
# a skip is a failure).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/apt-install.sh"
source "$root/scripts/zig.sh"
jobs="$(nproc 2>/dev/null || echo 2)"

echo "== static Linux release (musl, Zig $zig_version)"

skip() {
    echo "static Linux stage skipped: $1"
    if [[ "${CI:-}" == "true" ]]; then exit 1; fi
    exit 0
}

zig_fetch
command -v qemu-aarch64 >/dev/null 2>&1 || apt_install qemu-aarch64 qemu-user
[[ -f /usr/src/googletest/googletest/src/gtest-all.cc ]] ||
    apt_install "the GoogleTest sources in /usr/src/googletest" googletest

for arch in x86_64 aarch64; do
    build="$root/build/static-$arch"
    cmake -S "$root" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/zig.cmake" \
        -DGENKWX_ZIG="$zig" -DGENKWX_ZIG_TARGET="$arch-linux-musl" \
        -DCMAKE_BUILD_TYPE=Release \
        -DGENKWX_WARNINGS_AS_ERRORS=ON
    cmake --build "$build" -j "$jobs"
    # Nothing for the system to supply: no program interpreter, no library.
    if readelf -l -d "$build/tool/genkwx" | grep -E 'INTERP|NEEDED'; then
        echo "$arch: genkwx is not statically linked"
        exit 1
    fi
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
    rm -rf "$build"/*.tar.gz "$build/_CPack_Packages"
    (cd "$build" && cpack)
done
