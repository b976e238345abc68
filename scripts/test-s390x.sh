#!/usr/bin/env bash
# 64-bit IBM Z, big-endian: cross build with warnings as errors, every test
# under qemu-s390x. The writer's explicit little-endian loads and the path
# code's byte handling meet a big-endian processor only here.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/test-cross-linux.sh" s390x-linux-gnu qemu-s390x
