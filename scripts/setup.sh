#!/usr/bin/env bash
# Installs what is needed, on Debian and Ubuntu with apt-get (as root, or
# through sudo where it asks no password); where it cannot, names the missing
# packages in one line.
#   setup.sh build   what the build needs: a C++ compiler, CMake and make.
#                    Fails when they are missing and cannot be installed.
#   setup.sh         that, and what the test stages need. Fails only when the
#                    build itself cannot run; a stage whose tools are missing
#                    says so and is skipped.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
mode="${1:-test}"
# What the build needs, as commands and as Debian's packages.
build_commands=(cmake 'c++|g++|clang++' make)
build_packages=(cmake g++ make)
case "$mode" in
    build)
        lacking="$(missing "${build_commands[@]}")"
        [[ -n "$lacking" ]] || exit 0
        if ! can_install; then
            echo "Set-up: the build needs CMake 3.21 or later, a C++17 compiler and make (missing: $lacking);" \
                 "on Debian or Ubuntu, as root: apt-get install ${build_packages[*]}"
            exit 1
        fi
        echo "Set-up: installing ${build_packages[*]}"
        { apt_get update && apt_get install -y --no-install-recommends "${build_packages[@]}" >/dev/null; } ||
            { echo "Set-up: apt-get could not install ${build_packages[*]}"; exit 1; }
        exit 0
        ;;
    test) ;;
    *) echo "usage: setup.sh [build]" >&2; exit 2 ;;
esac
# The build and its tests.
required=("${build_packages[@]}" libgtest-dev)
# The other stages: the bash and zsh checks, the sanitizers (clang), the
# Windows build under Wine, the packages with their policy check, the output
# file on other file systems (FUSE, access lists, inode flags, loop images of
# ext4, XFS and Btrfs), the cross builds under qemu-user, and git for the
# clean clone of the first-command check, llvm for the Windows ARM64
# resources. A test whose tool is missing skips,
# naming it; scripts/test-hidden-tools.sh proves that.
optional=(bash zsh clang libclang-rt-14-dev
          g++-mingw-w64-x86-64-posix wine64 googletest
          dpkg-dev file groff-base man-db pkg-config lintian
          bindfs fuse3 acl attr e2fsprogs xfsprogs btrfs-progs mount
          g++-aarch64-linux-gnu g++-i686-linux-gnu g++-s390x-linux-gnu
          g++-riscv64-linux-gnu qemu-user git llvm)
# npm, for the Zig compiler of the macOS, Windows ARM64 and static stages:
# Debian's package only where no other Node.js brings its own (Debian's npm
# conflicts with those).
command -v npm >/dev/null 2>&1 || optional+=(npm)
if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    echo "Set-up: not a Debian system; the tests need CMake 3.21 or later, a C++17 compiler, make and GoogleTest (Debian: ${required[*]} ${optional[*]})"
    exit 0
fi
missing_of() {
    local package
    for package in "$@"; do
        [[ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" == installed ]] ||
            echo "$package"
    done
}
mapfile -t missing_required < <(missing_of "${required[@]}")
mapfile -t missing_optional < <(missing_of "${optional[@]}")
to_install=("${missing_required[@]}" "${missing_optional[@]}")
[[ ${#to_install[@]} -gt 0 ]] || exit 0
if ! can_install; then
    echo "Set-up: missing packages; as root run: apt-get install ${to_install[*]}"
    [[ ${#missing_required[@]} -eq 0 ]] || exit 1
    exit 0
fi
echo "Set-up: installing ${to_install[*]}"
# Only what this release of Debian has (libclang-rt-14-dev is bookworm's
# name); the stage that needs a package it lacks is skipped.
apt_get update
available=()
for package in "${to_install[@]}"; do
    if apt-cache show "$package" >/dev/null 2>&1; then available+=("$package"); fi
done
if [[ ${#available[@]} -gt 0 ]]; then
    apt_get install -y --no-install-recommends "${available[@]}" >/dev/null
fi
mapfile -t still_required < <(missing_of "${required[@]}")
mapfile -t still_optional < <(missing_of "${optional[@]}")
if [[ ${#still_required[@]} -gt 0 ]]; then
    echo "Set-up: could not install ${still_required[*]}; the tests need them"
    exit 1
fi
if [[ ${#still_optional[@]} -gt 0 ]]; then
    echo "Set-up: could not install ${still_optional[*]}; the stages that need them are skipped"
fi
