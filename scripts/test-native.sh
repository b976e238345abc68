#!/usr/bin/env bash
# Native build with warnings as errors, then every unit and command-line test.
exec bash "$(dirname "${BASH_SOURCE[0]}")/test-build.sh" native "native build and tests"
