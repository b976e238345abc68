#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# a working copy of its seed corpus under build/fuzz, so the committed seeds
# never grow. Fails on any crash, leak, sanitizer report or failed check.
#
#   FUZZ_SECONDS  run time per target (default 60)
#   FUZZ_TARGETS  targets to run (default: writer_fuzzer paths_fuzzer)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-60}"
cxx="${FUZZ_CXX:-clang++}"

echo "== fuzz build ($cxx)"
# The libraries carry coverage and sanitizer instrumentation too; the targets
# add the fuzzer runtime themselves. Tests are left out: the sanitizer stage
# runs them.
cmake -S "$root" -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DGENKWX_BUILD_FUZZERS=ON \
    -DGENKWX_HARDENING=OFF \
    -DBUILD_TESTING=OFF

read -r -a targets <<< "${FUZZ_TARGETS:-writer_fuzzer paths_fuzzer}"
cmake --build "$build" -j 2 --target "${targets[@]}"

# Longer inputs let the writer's 1024-byte reads split its runs.
declare -A max_len=([writer_fuzzer]=4096 [paths_fuzzer]=512)

failed=0
summary=()
for t in "${targets[@]}"; do
    name="${t%_fuzzer}"
    corpus="$build/corpus/$name"
    artifacts="$build/artifacts/$name"
    log="$build/$t.log"
    mkdir -p "$corpus" "$artifacts"
    cp -r "$root/fuzz/corpus/$name/." "$corpus/"

    echo "== fuzzing $t for ${seconds}s"
    status=0
    "$build/fuzz/$t" -max_total_time="$seconds" -max_len="${max_len[$t]:-1024}" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    if [[ $status -ne 0 ]]; then
        tail -n 60 "$log"
        echo "!! $t failed (exit $status); reproducer in $artifacts/"
        summary+=("$t: FAILED after ${execs:-?} executions")
        failed=1
    else
        summary+=("$t: ${execs:-?} executions, no failure")
    fi
done

echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
