#!/usr/bin/env bash
# The native build once more with every system extra of the POSIX backend
# switched off (GENKWX_SYSTEM_EXTRAS=OFF), then every test: the portable way
# is what FUSE file systems, macOS and the BSDs take, so it must build and
# pass on its own.
exec bash "$(dirname "${BASH_SOURCE[0]}")/test-build.sh" no-extras \
    "build without system extras (GENKWX_SYSTEM_EXTRAS=OFF) and tests"
