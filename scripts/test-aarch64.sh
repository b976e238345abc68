#!/usr/bin/env bash
# 64-bit ARM: cross build with warnings as errors, every test under
# qemu-aarch64.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/test-cross-linux.sh" aarch64-linux-gnu qemu-aarch64
