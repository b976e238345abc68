#!/usr/bin/env bash
# The whole test suite once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer. Any report fails the test that caused it: UB
# checks do not recover, and the command-line tests run the instrumented tool.
#
#   SANITIZER_CXX  compiler (default: clang++ when present, else g++)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"
cxx="${SANITIZER_CXX:-$(found 'clang++|g++')}"
stage sanitizers "sanitizer build and tests ($cxx)"
cmake --preset sanitizers -DCMAKE_CXX_COMPILER="$cxx"
cmake --build --preset sanitizers -j "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
ctest --preset sanitizers -j "$jobs"
