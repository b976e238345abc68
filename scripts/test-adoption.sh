#!/usr/bin/env bash
# The libraries as another CMake project adopts them, from this tree:
#   - through FetchContent: the libraries alone are built (no tool), the
#     consumer runs, and its install holds its own files only;
#   - the same with GENKWX_INSTALL=ON: the install adds the libraries and
#     their package, still without the tool;
#   - that install found with find_package(genkwx COMPONENTS markup paths);
#     a required unknown component fails, naming it; an optional one does not.
# The consumers are tests/packages/fetchcontent and tests/packages/consumer,
# with the consumer's main.cpp and expected output.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"
stage adoption "libraries adopted by a CMake project: FetchContent, find_package with components"
work="$root/build/adoption"
expected="$root/tests/packages"
rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "adoption check failed: $*" >&2
    exit 1
}

# The files under a folder, relative to it, sorted, on one line.
files_under() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' '); }

# The FetchContent consumer, its sources a link to this tree.
project="$work/fetch"
mkdir -p "$project"
cp "$expected/fetchcontent/CMakeLists.txt" "$expected/consumer/main.cpp" "$project/"
ln -s "$root" "$project/genkwx"

# configure_and_install NAME [CMAKE ARGUMENT...]: builds the consumer in
# $work/NAME, runs it, installs it into $work/NAME-prefix.
configure_and_install() {
    local build="$work/$1" prefix="$work/$1-prefix"
    cmake -S "$project" -B "$build" "${@:2}" >"$work/$1.configure.log" ||
        { cat "$work/$1.configure.log" >&2; fail "$1: configure"; }
    cmake --build "$build" -j "$jobs" >"$work/$1.build.log" ||
        { cat "$work/$1.build.log" >&2; fail "$1: build"; }
    [[ ! -e "$build/_deps/genkwx-build/tool" && ! -e "$build/_deps/genkwx-build/platform" ]] ||
        fail "$1: the tool was configured"
    "$build/consumer" >"$work/$1.out"
    cmp -s "$work/$1.out" "$expected/consumer/expected-output" || fail "$1: consumer output"
    cmake --install "$build" --prefix "$prefix" >/dev/null || fail "$1: install"
}

echo "-- FetchContent, as given"
configure_and_install plain
installed="$(files_under "$work/plain-prefix")"
[[ "$installed" == "bin/consumer " ]] || fail "the consumer's install holds: $installed"

echo "-- FetchContent with GENKWX_INSTALL=ON"
configure_and_install with-install -DGENKWX_INSTALL=ON -DCMAKE_INSTALL_LIBDIR=lib
for file in $(files_under "$work/with-install-prefix"); do
    case "$file" in
        bin/consumer | include/genkwx/*.hpp | lib/libgenkwx_markup.a | lib/libgenkwx_paths.a | \
            lib/cmake/genkwx/*.cmake | lib/pkgconfig/genkwx-markup.pc | lib/pkgconfig/genkwx-paths.pc | \
            share/doc/genkwx/README.md | share/doc/genkwx/LICENSE) ;;
        *) fail "the install with GENKWX_INSTALL=ON holds $file" ;;
    esac
done
[[ -f "$work/with-install-prefix/lib/cmake/genkwx/genkwxConfig.cmake" ]] || fail "no package config installed"

echo "-- find_package with components"
prefix="$work/with-install-prefix"
cmake -S "$expected/consumer" -B "$work/components" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null ||
    fail "find_package(genkwx 1 REQUIRED COMPONENTS markup paths)"
cmake --build "$work/components" >/dev/null || fail "components consumer: build"
"$work/components/consumer" >"$work/components.out"
cmp -s "$work/components.out" "$expected/consumer/expected-output" || fail "components consumer: output"

# find_components NAME ARGUMENTS: a project whose only line is
# find_package(genkwx ARGUMENTS); its configure's status and messages in
# $work/NAME.status and $work/NAME.log.
find_components() {
    mkdir -p "$work/$1"
    printf 'cmake_minimum_required(VERSION 3.21)\nproject(%s LANGUAGES CXX)\nfind_package(genkwx %s)\n%s\n' \
        "$1" "$2" 'message(STATUS "nonesuch found: ${genkwx_nonesuch_FOUND}")' >"$work/$1/CMakeLists.txt"
    set +e
    cmake -S "$work/$1" -B "$work/$1/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/$1.log" 2>&1
    echo $? >"$work/$1.status"
    set -e
}
find_components unknown "REQUIRED COMPONENTS markup nonesuch"
[[ "$(cat "$work/unknown.status")" != 0 ]] || fail "an unknown required component was found"
grep -q "genkwx has no component nonesuch; its components are markup, paths" "$work/unknown.log" ||
    { cat "$work/unknown.log" >&2; fail "an unknown required component: no message naming it"; }
find_components optional "REQUIRED COMPONENTS paths OPTIONAL_COMPONENTS nonesuch"
[[ "$(cat "$work/optional.status")" == 0 ]] ||
    { cat "$work/optional.log" >&2; fail "an unknown optional component failed the search"; }
grep -q "nonesuch found: FALSE" "$work/optional.log" || fail "an unknown optional component counted as found"
echo "adoption checks passed"
