#!/usr/bin/env bash
# The static Linux release: genkwx and every test program linked statically
# against musl by the Zig compiler (taken from npm at a pinned version and
# checksum, scripts/zig.sh) for x86-64 and aarch64, warnings as errors; every
# suite run, aarch64's under qemu-aarch64; then the release archive
# genkwx-VERSION-linux-ARCH-static.tar.gz made in build/static-ARCH/, which
# scripts/test-packages.sh unpacks and uses. Installs what is missing with
# apt-get where it can; otherwise says why it was skipped.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$root/scripts/zig.sh"
cd "$root"
stage "static Linux stage" "static Linux release (musl, Zig $zig_version)"
# An archive of an earlier run is never taken for this run's.
rm -f build/static-*/genkwx-*-static.tar.gz
zig_fetch
provide "qemu-user googletest binutils" qemu-aarch64 /usr/src/googletest/googletest/src/gtest-all.cc readelf
for arch in x86_64 aarch64; do
    build="build/static-$arch"
    cmake --preset "static-$arch" -DGENKWX_ZIG="$zig"
    cmake --build --preset "static-$arch" -j "$jobs"
    # Nothing for the system to supply: no program interpreter, no library.
    if readelf -l -d "$build/tool/genkwx" | grep -E 'INTERP|NEEDED'; then
        echo "$arch: genkwx is not statically linked"
        exit 1
    fi
    ctest --preset "static-$arch" -j "$jobs"
    rm -rf "$build"/*.tar.gz "$build/_CPack_Packages"
    (cd "$build" && cpack)
done
