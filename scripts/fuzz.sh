#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# a working copy of its seed corpus under build/fuzz, so the committed seeds
# never grow. Fails on any crash, leak, sanitizer report or failed check.
#
#   FUZZ_SECONDS  run time per target (default 60)
#   FUZZ_TARGETS  targets to run (default: writer_fuzzer paths_fuzzer)
#   FUZZ_CXX      compiler (default: the preset's clang++)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"
build="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-60}"

stage fuzz "fuzz build"
# The libraries carry coverage and sanitizer instrumentation too; the targets
# add the fuzzer runtime themselves. Tests are left out: the sanitizer stage
# runs them.
cmake --preset fuzz ${FUZZ_CXX:+"-DCMAKE_CXX_COMPILER=$FUZZ_CXX"}

read -r -a targets <<< "${FUZZ_TARGETS:-writer_fuzzer paths_fuzzer}"
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"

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
