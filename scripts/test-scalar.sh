#!/usr/bin/env bash
# The native build once more with the markup writer's vector code switched
# off (GENKWX_SIMD=OFF), warnings as errors, then every test: the scalar body
# is what builds without SSE2 get, so it must build and pass on its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/scalar"
jobs="$(nproc 2>/dev/null || echo 2)"
if [[ $jobs -gt 2 ]]; then jobs=2; fi

echo "== scalar build (GENKWX_SIMD=OFF) and tests"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGENKWX_WARNINGS_AS_ERRORS=ON \
    -DGENKWX_SIMD=OFF
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
