#!/usr/bin/env bash
# Installs what the test stages need, on Debian with apt-get (as root, or
# through sudo where it asks no password). Where it cannot, it names the
# missing packages in one line. It fails only when the build itself cannot
# run; a stage whose tools are missing says so and is skipped.
set -euo pipefail

# The build and its tests.
required=(cmake g++ make libgtest-dev)
# The other stages: the bash and zsh checks, the sanitizers (clang), the
# Windows build under Wine, the packages with their policy check, and the
# output file on other file systems (FUSE, access lists, inode flags).
optional=(bash zsh clang libclang-rt-14-dev
          g++-mingw-w64-x86-64-posix wine64 googletest
          dpkg-dev file groff-base man-db pkg-config lintian
          bindfs fuse3 acl attr e2fsprogs
          g++-aarch64-linux-gnu g++-i686-linux-gnu g++-s390x-linux-gnu
          g++-riscv64-linux-gnu qemu-user)
# npm, for the Zig compiler of the macOS stage: Debian's package only where no
# other Node.js brings its own (Debian's npm conflicts with those).
command -v npm >/dev/null 2>&1 || optional+=(npm)

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    echo "Set-up: not a Debian system; the tests need CMake, a C++17 compiler, make and GoogleTest (Debian: ${required[*]} ${optional[*]})"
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
missing=("${missing_required[@]}" "${missing_optional[@]}")
[[ ${#missing[@]} -gt 0 ]] || exit 0

if [[ "$(id -u)" -eq 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
else
    echo "Set-up: missing packages; as root run: apt-get install ${missing[*]}"
    [[ ${#missing_required[@]} -eq 0 ]] || exit 1
    exit 0
fi

echo "Set-up: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
# Only what this release of Debian has (libclang-rt-14-dev is bookworm's
# name); the stage that needs a package it lacks is skipped.
available=()
for package in "${missing[@]}"; do
    if apt-cache show "$package" >/dev/null 2>&1; then available+=("$package"); fi
done
if [[ ${#available[@]} -gt 0 ]]; then
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${available[@]}" >/dev/null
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
