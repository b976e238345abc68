#!/usr/bin/env bash
# 64-bit RISC-V: cross build with warnings as errors, every test under
# qemu-riscv64.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/test-cross-linux.sh" riscv64-linux-gnu qemu-riscv64
