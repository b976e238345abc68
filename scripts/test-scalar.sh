#!/usr/bin/env bash
# The native build once more with the markup writer's vector code switched
# off (GENKWX_SIMD=OFF), then every test: the scalar body is what builds
# without SSE2 get, so it must build and pass on its own.
exec bash "$(dirname "${BASH_SOURCE[0]}")/test-build.sh" scalar "scalar build (GENKWX_SIMD=OFF) and tests"
