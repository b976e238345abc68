#!/usr/bin/env bash
# The native build once more with every system extra of the POSIX backend
# switched off (GENKWX_SYSTEM_EXTRAS=OFF), warnings as errors, then every
# test: the portable way is what FUSE file systems, macOS and the BSDs take,
# so it must build and pass on its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/no-extras"
jobs="$(nproc 2>/dev/null || echo 2)"
if [[ $jobs -gt 2 ]]; then jobs=2; fi

echo "== build without system extras (GENKWX_SYSTEM_EXTRAS=OFF) and tests"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGENKWX_WARNINGS_AS_ERRORS=ON \
    -DGENKWX_SYSTEM_EXTRAS=OFF
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
