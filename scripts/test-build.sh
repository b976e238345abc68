#!/usr/bin/env bash
# One native build with warnings as errors, then every test:
#   test-build.sh PRESET TITLE
# builds in build/PRESET, so that the variants never disturb each other.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"
stage "$1" "$2"
cmake --preset "$1"
cmake --build --preset "$1" -j "$jobs"
ctest --preset "$1" -j "$jobs"
