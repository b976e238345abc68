#!/usr/bin/env bash
# 32-bit x86: cross build with warnings as errors (64-bit file offsets and
# times), every test under qemu-i386, the test programs statically linked.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/test-cross-linux.sh" i686-linux-gnu qemu-i386
