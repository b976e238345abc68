#!/usr/bin/env bash
# One native build with warnings as errors, then every test:
#   test-build.sh FOLDER TITLE [CMAKE OPTION...]
# builds in build/FOLDER, so that the variants never disturb each other.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/$1"
title="$2"
shift 2
jobs="$(nproc 2>/dev/null || echo 2)"
if [[ $jobs -gt 2 ]]; then jobs=2; fi

echo "== $title"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGENKWX_WARNINGS_AS_ERRORS=ON "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
