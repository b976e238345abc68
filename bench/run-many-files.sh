#!/usr/bin/env bash
# The many-files form (`genkwx --output-dir`) next to its floor and next to
# the per-file recipe the README used to give, on the machine's own C
# headers (5,000 by default, copied under the build folder in their layout),
# and its peak memory on 20,000 names. Ends with a Markdown table.
#
# The floor (bench/many_files_floor.cpp) is one process that reads each file
# in 128 KiB reads and writes as many bytes as its markup has into a new file
# of the same layout: what converting many files in one process must at
# least pay. The recipe is `find | xargs -0 -P 4 -n 1 sh -c '... genkwx ...'`,
# one process per file (and a shell). Each run is timed by bench/timed_run.cpp
# from wait4 (a command's CPU time includes the processes it waited for);
# the runs are interleaved and the medians taken. The goals are on CPU time,
# which a machine others share moves far less than wall time; the ratio of
# --jobs 2 to --jobs 1 is on wall time and needs an idle machine of two or
# more processors to mean anything.
#
# Environment:
#   GENKWX_BENCH_BUILD   build folder              (default: <repo>/build/bench)
#   GENKWX_BENCH_FILES   how many headers          (default: 5000)
#   GENKWX_BENCH_REPS    interleaved repetitions   (default: 5)
#   GENKWX_BENCH_JOBS    build jobs                (default: 2)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${GENKWX_BENCH_BUILD:-$root/build/bench}"
files="${GENKWX_BENCH_FILES:-5000}"
reps="${GENKWX_BENCH_REPS:-5}"
jobs="${GENKWX_BENCH_JOBS:-2}"
host_cxx="${CXX:-c++}"

echo "== Release build in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target genkwx -j "$jobs" >/dev/null
tool="$build/tool/genkwx"
timer="$build/timed_run"
"$host_cxx" -std=c++17 -O2 -Wall -Wextra -Werror -o "$timer" "$root/bench/timed_run.cpp"
floor="$build/many_files_floor"
"$host_cxx" -std=c++17 -O2 -Wall -Wextra -Werror -o "$floor" "$root/bench/many_files_floor.cpp"

work="$build/many-files"
rm -rf "$work"
mkdir -p "$work/in"
cd "$work"

# ---- Inputs: the first headers in byte order, copied in their layout.
echo "== $files headers from /usr/include"
# `head` leaves early: the pipes' writers end by SIGPIPE, which is no failure.
set +o pipefail
(cd /usr/include && find . -type f -name '*.h' -print0 | LC_ALL=C sort -z | head -z -n "$files" |
    tar --null -T - -cf -) | tar -xf - -C "$work/in"
(cd "$work" && find in -type f -print0 | LC_ALL=C sort -z) >list
count="$(tr -cd '\0' <list | wc -c)"
bytes="$(find in -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')"

# The markup's size of each file, for the floor to write.
"$tool" --quiet --output-dir sizes --files0-from list 2>/dev/null
while IFS= read -r -d '' name; do
    printf '%s\0%s\0' "$name" "$(stat -c %s "sizes/$name.kwx")"
done <list >floor-list
rm -rf sizes

# 20,000 names for the memory figure: the headers in four folders.
mkdir -p many
for copy in 1 2 3 4; do cp -r in "many/$copy"; done
find many -type f -print0 | LC_ALL=C sort -z | head -z -n 20000 >many-list
many_count="$(tr -cd '\0' <many-list | wc -c)"
set -o pipefail

recipe() {
    find in -type f -print0 | xargs -0 -P 4 -n 1 sh -c '
        why=$(genkwx --strict -- "$1" "$1.kwx" 2>&1 >/dev/null) && exit 0
        name=$(printf %s "$1" | tr "\1-\37\177" "?")
        printf "%s: %s\n" "$name" "$(printf "%s\n" "$why" | tail -n 1)" >&2
        exit 1' sh
}
export -f recipe

declare -A wall cpu peak
timed() {
    local what="$1"
    shift
    rm -rf out record
    find in -name '*.kwx' -delete
    sync
    "$timer" record "$@" >/dev/null 2>&1 || true
    read -r w u s k <record
    wall[$what]+="$w "
    cpu[$what]+="$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.6f", u + s }') "
    peak[$what]+="$k "
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "== $reps interleaved runs"
for ((r = 1; r <= reps; r++)); do
    timed floor "$floor" floor-list out
    timed jobs1 "$tool" --strict --quiet -j 1 --output-dir out --files0-from list
    timed jobs2 "$tool" --strict --quiet -j 2 --output-dir out --files0-from list
    timed plain1 "$tool" --quiet -j 1 --output-dir out --files0-from list
    # The recipe costs a hundred times more: once is enough to tell.
    if ((r == 1)); then timed recipe env PATH="$(dirname "$tool"):$PATH" bash -c recipe; fi
done
timed many "$tool" --strict --quiet -j 2 --output-dir out --files0-from many-list

declare -A W C P
for what in floor jobs1 jobs2 plain1 recipe many; do
    W[$what]="$(median <<<"${wall[$what]}")"
    C[$what]="$(median <<<"${cpu[$what]}")"
    P[$what]="$(median <<<"${peak[$what]}")"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo
echo "$count files, $bytes bytes; processors: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| run | wall s | CPU s | peak KiB | CPU / floor |"
echo "|---|---:|---:|---:|---:|"
for what in floor plain1 jobs1 jobs2 recipe; do
    echo "| $what | ${W[$what]} | ${C[$what]} | ${P[$what]} | $(ratio "${C[$what]}" "${C[floor]}") |"
done
echo
echo "- CPU, --strict -j 1 / floor: $(ratio "${C[jobs1]}" "${C[floor]}") (goal at most 1.5)"
echo "- CPU, per-file recipe / --strict -j 1: $(ratio "${C[recipe]}" "${C[jobs1]}") (goal at least 30)"
echo "- wall, -j 2 / -j 1: $(ratio "${W[jobs2]}" "${W[jobs1]}") (goal at most 0.65 on an idle machine)"
echo "- peak memory, $many_count names (-j 2): ${P[many]} KiB (goal under 32768)"
