#!/usr/bin/env bash
# Instructions per input byte that each markup kernel of an AArch64 build
# executes, counted under qemu-aarch64. An emulator's time says nothing about
# a processor; the count of executed instructions is exact and repeatable,
# though it weighs every instruction alike (a 16-byte compare as one, a load
# as one, whatever it costs on a real core). The shapes are bench/inputs.sh's.
# Each figure is the difference between converting the input twice and once
# in one process, over its size: the conversion alone, without start-up or
# reading the file. Ends with a Markdown table ready for doc/performance.md.
#
# Environment:
#   GENKWX_COUNT_BUILD    build folder               (default: <repo>/build/count-aarch64)
#   GENKWX_COUNT_KIB      size of each input in KiB  (default: 1024)
#   GENKWX_COUNT_KERNELS  kernels to count           (default: neon scalar)
#   GENKWX_COUNT_JOBS     build jobs                 (default: 2)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${GENKWX_COUNT_BUILD:-$root/build/count-aarch64}"
kib="${GENKWX_COUNT_KIB:-1024}"
read -r -a kernels <<< "${GENKWX_COUNT_KERNELS:-neon scalar}"
jobs="${GENKWX_COUNT_JOBS:-2}"
triplet=aarch64-linux-gnu
qemu=qemu-aarch64
host_cxx="${CXX:-c++}"

for tool in "$triplet-g++" "$qemu" "$host_cxx"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "needs $tool (apt-get install g++-$triplet qemu-user g++)" >&2
        exit 1
    fi
done

echo "== Release cross build in $build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triplet.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DGENKWX_BUILD_WRITER_CONVERT=ON >/dev/null
cmake --build "$build" --target writer_convert -j "$jobs" >/dev/null
convert="$build/bench/writer_convert"

# The counting plugin is loaded into qemu, so it is built for this machine.
plugin="$build/qemu_instruction_count.so"
"$host_cxx" -std=c++17 -O2 -shared -fPIC -fvisibility=hidden -Wall -Wextra -Werror \
    -o "$plugin" "$root/bench/qemu_instruction_count.cpp"

work="$build/count"
mkdir -p "$work"
size_bytes=$((kib * 1024))
# ---- Inputs, the shapes run-throughput.sh times.
source "$root/bench/inputs.sh"
make_inputs "$work" "$size_bytes"

# ---- Counts.
executed() {  # kernel mode file times
    local log="$work/qemu.log"
    rm -f "$log"
    "$qemu" -L "/usr/$triplet" -plugin "$plugin" -d plugin -D "$log" "$convert" "$@" >/dev/null
    sed -n 's/^instructions //p' "$log"
}

per_byte() {  # kernel mode file
    local once twice
    once="$(executed "$1" "$2" "$3" 1)"
    twice="$(executed "$1" "$2" "$3" 2)"
    if [[ -z "$once" || -z "$twice" ]]; then
        echo "no count from $qemu for $1 $2 $3 (see $work/qemu.log)" >&2
        exit 1
    fi
    awk -v a="$once" -v b="$twice" -v n="$size_bytes" 'BEGIN { printf "%.2f", (b - a) / n }'
}

rows=("C headers, plain:plain:$headers" "C headers, --strict:strict:$headers"
    "deep indentation, --strict:strict:$indented" "3-byte lines, --strict:strict:$lines")

echo
echo "Executed instructions per input byte under $qemu, ${kib} KiB inputs:"
echo
header="| shape |"
rule="|---|"
for k in "${kernels[@]}"; do header+=" $k |"; rule+="---|"; done
echo "$header"
echo "$rule"
for row in "${rows[@]}"; do
    IFS=: read -r label mode file <<< "$row"
    line="| $label |"
    for k in "${kernels[@]}"; do line+=" $(per_byte "$k" "$mode" "$file") |"; done
    echo "$line"
done
