#!/usr/bin/env bash
# The whole test suite once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer. Any report fails the test that caused it: UB
# checks do not recover, and the command-line tests run the instrumented tool.
#
#   SANITIZER_CXX  compiler (default: clang++ when present, else g++)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/sanitizers"
jobs="$(nproc 2>/dev/null || echo 2)"
if [[ $jobs -gt 2 ]]; then jobs=2; fi

if [[ -n "${SANITIZER_CXX:-}" ]]; then
    cxx="$SANITIZER_CXX"
elif command -v clang++ >/dev/null 2>&1; then
    cxx=clang++
else
    cxx=g++
fi
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"

echo "== sanitizer build and tests ($cxx)"
cmake -S "$root" -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DGENKWX_HARDENING=OFF
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
