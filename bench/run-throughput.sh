#!/usr/bin/env bash
# Throughput, start-up time and peak memory of genkwx next to the floor, next
# to dd and next to the sed one-liner a user would otherwise reach for, on
# three shapes of text:
#   headers   the machine's own C headers, repeated to the size asked for;
#   indented  the same lines re-indented with 4 to 32 blanks and tabs each;
#   lines     3-byte lines "x;", the most line ends per byte a text can have.
# Ends with Markdown tables ready for doc/performance.md.
#
# The floor (bench/io_floor.cpp) reads the input in 128 KiB reads and writes
# as many bytes as the markup of that input and mode has: what any converter
# must at least pay. Ratios to it are the tool's own cost; ratios to
# `dd bs=64K` mix in that the markup is larger than its input (3-byte lines
# write 2.7 times their input), so the goals are ratios to the floor.
#
# Each run is timed by bench/timed_run.cpp from wait4: its CPU time (user and
# system) beside its wall time. The ratios are taken of both; on a machine
# that others share, the CPU time's follow their load far less. Where the
# system allows it, the timed runs are real-time (chrt -f), so that a
# neighbour does not take the core in the middle of one.
#
# Everything lives under one build folder, on the disk of the repository, so
# that input and output share a disk and /tmp (often a RAM disk) plays no part.
#
# Environment:
#   GENKWX_BENCH_BUILD     build folder                            (default: <repo>/build/bench)
#   GENKWX_BENCH_MIB       size of each input in MiB               (default: 128)
#   GENKWX_BENCH_REPS      interleaved repetitions                 (default: 31)
#   GENKWX_BENCH_STARTS    start-up runs of each command           (default: 400)
#   GENKWX_BENCH_LF_MIB    size of the line-feed file              (default: 1024; 0 skips it)
#   GENKWX_BENCH_ALT_MIB   size of the alternating blank/tab file  (default: 64; 0 skips it)
#   GENKWX_BENCH_JOBS      build jobs                              (default: 2)
#   GENKWX_BENCH_KERNEL    the one markup kernel the measured build runs (avx2, sse2,
#                          scalar; the build option GENKWX_KERNEL; default: the best
#                          this processor runs). The shipped tool reads no variable.
#   GENKWX_BENCH_BASELINE  another genkwx executable (an earlier build) to time in
#                          the same interleaved runs, for before/after figures
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${GENKWX_BENCH_BUILD:-$root/build/bench}"
size_mib="${GENKWX_BENCH_MIB:-128}"
reps="${GENKWX_BENCH_REPS:-31}"
starts="${GENKWX_BENCH_STARTS:-400}"
lf_mib="${GENKWX_BENCH_LF_MIB:-1024}"
alt_mib="${GENKWX_BENCH_ALT_MIB:-64}"
jobs="${GENKWX_BENCH_JOBS:-2}"
kernel="${GENKWX_BENCH_KERNEL:-}"
baseline="${GENKWX_BENCH_BASELINE:-}"
if [[ -n "$kernel" && -z "${GENKWX_BENCH_BUILD:-}" ]]; then build="$root/build/bench-$kernel"; fi
if [[ -n "$baseline" && ! -x "$baseline" ]]; then
    echo "GENKWX_BENCH_BASELINE: $baseline is not an executable" >&2
    exit 1
fi

host_cxx="${CXX:-c++}"
if ! command -v "$host_cxx" >/dev/null 2>&1; then
    echo "needs a C++ compiler ($host_cxx) for the timer" >&2
    exit 1
fi

echo "== Release build in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DGENKWX_KERNEL="$kernel" \
    -DGENKWX_BUILD_WRITER_CONVERT=ON >/dev/null
cmake --build "$build" --target genkwx writer_convert -j "$jobs" >/dev/null
tool="$build/tool/genkwx"
# The same sources and kernel choice as the tool: it names the kernel that ran.
ran_kernel="$("$build/bench/writer_convert" --selected)"
timer="$build/timed_run"
"$host_cxx" -std=c++17 -O2 -Wall -Wextra -Werror -o "$timer" "$root/bench/timed_run.cpp"
floor="$build/io_floor"
"$host_cxx" -std=c++17 -O2 -Wall -Wextra -Werror -o "$floor" "$root/bench/io_floor.cpp"
realtime=()
if chrt -f 1 true 2>/dev/null; then realtime=(chrt -f 1); fi

work="$build/throughput"
mkdir -p "$work"
out="$work/out"
size_bytes=$((size_mib * 1024 * 1024))

# ---- Inputs.
source "$root/bench/inputs.sh"
make_inputs "$work" "$size_bytes"

for f in "$headers" "$indented" "$lines"; do
    if [[ "$(stat -c %d "$f")" != "$(stat -c %d "$work")" ]]; then
        echo "warning: $f and the output are on different file systems" >&2
    fi
done

# ---- The markup's size of each input and mode, for the floor to write.
declare -A markup_bytes
for shape_mode in headers:plain headers:strict indented:strict lines:strict; do
    case "$shape_mode" in
        headers:*) in="$headers" ;; indented:*) in="$indented" ;; lines:*) in="$lines" ;;
    esac
    flag=()
    if [[ "${shape_mode#*:}" == strict ]]; then flag=(--strict); fi
    rm -f "$out"
    "$tool" "${flag[@]}" "$in" "$out" >/dev/null 2>&1
    markup_bytes[$shape_mode]="$(stat -c %s "$out")"
done
rm -f "$out"

# ---- Timed runs. A job is shape:command. Each run writes a new file; the
# previous one is removed and the disk synced before the clock starts, so no
# run pays for another's write-back.
declare -A input=([headers]="$headers" [indented]="$indented" [lines]="$lines")
declare -A times cpu peak
jobs_list=(headers:dd headers:floor_plain headers:plain headers:floor_strict headers:strict
    headers:stdout headers:sed indented:dd indented:floor_strict indented:strict
    lines:dd lines:floor_strict lines:strict)
if [[ -n "$baseline" ]]; then
    jobs_list+=(headers:base_plain headers:base_strict indented:base_strict lines:base_strict)
fi

# Runs COMMAND under the timer; sets `wall`, `used` (user + system) and `kib`.
timed() {
    local record="$work/record"
    rm -f "$record"
    "${realtime[@]}" "$timer" "$record" "$@" || true
    read -r wall user sys kib <"$record"
    used="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.6f", u + s }')"
}

run_one() {
    local shape="${1%%:*}" command="${1#*:}"
    local in="${input[$shape]}"
    rm -f "$out"
    sync
    case "$command" in
        dd)     timed dd if="$in" of="$out" bs=64K status=none ;;
        floor_plain)  timed "$floor" "$in" "$out" "${markup_bytes[$shape:plain]}" ;;
        floor_strict) timed "$floor" "$in" "$out" "${markup_bytes[$shape:strict]}" ;;
        plain)  timed "$tool" "$in" "$out" >/dev/null 2>&1 ;;
        strict) timed "$tool" --strict "$in" "$out" >/dev/null 2>&1 ;;
        stdout) timed "$tool" "$in" >"$out" 2>/dev/null ;;
        sed)    timed sed 's/[\\}]/\\&/g' "$in" >"$out" ;;
        base_plain)  timed "$baseline" "$in" "$out" >/dev/null 2>&1 ;;
        base_strict) timed "$baseline" --strict "$in" "$out" >/dev/null 2>&1 ;;
    esac
    times[$1]+="$wall "
    cpu[$1]+="$used "
    if [[ -z "${peak[$1]:-}" || "$kib" -gt "${peak[$1]}" ]]; then peak[$1]="$kib"; fi
}

# Warm the page cache so the first runs do not pay for reading the disk.
cat "$headers" "$indented" "$lines" >/dev/null

# A group holds the runs that are compared with each other. Within a
# repetition the runs of a group follow each other, so a ratio is taken over
# a few seconds of the machine's load; the order rotates within each group,
# so that no command always follows the same one.
groups=("headers:dd headers:floor_plain headers:plain headers:floor_strict headers:strict headers:stdout headers:sed"
    "indented:dd indented:floor_strict indented:strict" "lines:dd lines:floor_strict lines:strict")
if [[ -n "$baseline" ]]; then
    groups=("${groups[0]} headers:base_plain headers:base_strict"
        "${groups[1]} indented:base_strict" "${groups[2]} lines:base_strict")
fi
echo "== $reps interleaved repetitions of ${#jobs_list[@]} runs"
for ((r = 0; r < reps; ++r)); do
    for ((g = 0; g < ${#groups[@]}; ++g)); do
        read -ra group <<<"${groups[(g + r) % ${#groups[@]}]}"
        for ((i = 0; i < ${#group[@]}; ++i)); do
            run_one "${group[(i + r) % ${#group[@]}]}"
        done
    done
    printf '.'
done
echo
rm -f "$out"

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
declare -A med med_cpu
for j in "${jobs_list[@]}"; do
    med[$j]="$(median <<<"${times[$j]}")"
    med_cpu[$j]="$(median <<<"${cpu[$j]}")"
done

printf '\n%-16s %10s %10s %10s %12s\n' run "median s" "CPU s" "MiB/s" "peak RSS KiB"
for j in "${jobs_list[@]}"; do
    printf '%-16s %10.3f %10.3f %10.0f %12s\n' "$j" "${med[$j]}" "${med_cpu[$j]}" \
        "$(awk -v s="${med[$j]}" -v m="$size_mib" 'BEGIN { print m / s }')" "${peak[$j]}"
done

# The median of the ratios within each repetition, which follows the
# machine's load less than a ratio of medians does, and their range, which
# shows how much that load moved them. ratio_of LIST_A LIST_B.
ratio_of() {
    local a b
    read -ra a <<<"$1"
    read -ra b <<<"$2"
    local each=""
    for ((k = 0; k < ${#a[@]}; ++k)); do
        each+="$(awk -v x="${a[k]}" -v y="${b[k]}" 'BEGIN { print x / y }') "
    done
    local sorted
    sorted="$(tr ' ' '\n' <<<"$each" | grep -v '^$' | sort -g | tr '\n' ' ')"
    awk -v each="$sorted" 'BEGIN {
        n = split(each, v, " ")
        printf "%.2f (%.2f–%.2f)", v[int((n + 1) / 2)], v[1], v[n]
    }'
}
# By CPU time, and by wall time.
ratio() { ratio_of "${cpu[$1]}" "${cpu[$2]}"; }
wall_ratio() { ratio_of "${times[$1]}" "${times[$2]}"; }

# ---- Start-up: a run on an empty file, next to dd on an empty file. Single
# runs alternate, so both commands see the same load; the medians of many
# runs then leave out the runs that a neighbour's burst slowed down.
empty="$work/empty"
: >"$empty"
starts_dir="$work/starts"
rm -rf "$starts_dir"
mkdir -p "$starts_dir"
echo "== start-up: $starts runs of each, alternating"
start_dd="" start_tool="" start_base="" cpu_dd="" cpu_tool=""
us() { awk -v s="$1" 'BEGIN { printf "%d", s * 1e6 }'; }
for ((i = 0; i < starts; ++i)); do
    timed dd if="$empty" of="$starts_dir/d$i" status=none
    start_dd+="$(us "$wall") "
    cpu_dd+="$(us "$used") "
    timed "$tool" "$empty" "$starts_dir/g$i" >/dev/null 2>&1
    start_tool+="$(us "$wall") "
    cpu_tool+="$(us "$used") "
    if [[ -n "$baseline" ]]; then
        timed "$baseline" "$empty" "$starts_dir/b$i" >/dev/null 2>&1
        start_base+="$(us "$wall") "
    fi
    # Out of the clock, so that the folder stays small.
    if ((i % 50 == 49)); then rm -f "$starts_dir"/*; fi
done
rm -rf "$starts_dir"
start_dd_us="$(median <<<"$start_dd")"
start_tool_us="$(median <<<"$start_tool")"
quartiles() { tr ' ' '\n' | grep -v '^$' | sort -n |
    awk '{ v[NR] = $1 } END { printf "%d–%d", v[int(NR / 4) + 1], v[int(3 * NR / 4)] }'; }
printf 'start-up median: dd %s µs (quartiles %s), genkwx %s µs (quartiles %s)\n' \
    "$start_dd_us" "$(quartiles <<<"$start_dd")" "$start_tool_us" "$(quartiles <<<"$start_tool")"
start_ratio="$(awk -v a="$start_tool_us" -v b="$start_dd_us" 'BEGIN { printf "%.2f", a / b }')"
# CPU time of a start is a few hundred µs, near the accounting's grain: the
# ratio of the sums over all runs.
sum() { tr ' ' '\n' | awk '{ t += $1 } END { print t }'; }
start_cpu_ratio="$(awk -v a="$(sum <<<"$cpu_tool")" -v b="$(sum <<<"$cpu_dd")" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"

# ---- Cheap correctness checks: without strict mode the markup is exactly
# what the sed one-liner makes; strict 3-byte lines have a size known ahead.
failed=0
"$tool" "$headers" "$out" >/dev/null 2>&1
sed 's/[\\}]/\\&/g' "$headers" >"$out.sed"
if ! cmp -s "$out" "$out.sed"; then
    echo "plain output differs from sed output" >&2
    failed=1
fi
rm -f "$out" "$out.sed"
"$tool" --strict "$lines" "$out" >/dev/null 2>&1
# Header line, then "x;", the marker "\x{n}" and the line feed for each line.
expected=$((21 + 8 * (size_bytes / 3) + size_bytes % 3))
got="$(stat -c %s "$out")"
rm -f "$out"
if [[ "$got" -ne "$expected" ]]; then
    echo "strict output of the 3-byte lines has $got bytes, expected $expected" >&2
    failed=1
fi

# ---- Peak memory on the inputs that push the run storage hardest.
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
corpus_kib=0
for j in "${jobs_list[@]}"; do
    case "$j" in *:plain | *:strict | *:stdout)
        if [[ "${peak[$j]}" -gt "$corpus_kib" ]]; then corpus_kib="${peak[$j]}"; fi ;;
    esac
done

# Runs a strict conversion under a cap on its address space, so that a run
# storage gone wrong fails here instead of starving the machine; prints the
# peak in KiB, or "over" when the run did not finish.
peak_strict() {
    local in="$1" cap_kib="$2" kib
    rm -f "$out"
    rm -f "$work/rss"
    if (ulimit -v "$cap_kib" && "$timer" "$work/rss" "$tool" --strict "$in" "$out") \
        >/dev/null 2>&1; then
        read -r _ _ _ kib <"$work/rss"
        echo "$kib"
    else
        echo over
    fi
}

lf_row="" alt_row=""
if [[ "$lf_mib" -gt 0 ]]; then
    lf="$work/linefeeds.txt"
    head -c $((lf_mib * 1024 * 1024)) /dev/zero | tr '\0' '\n' >"$lf"
    lf_kib="$(peak_strict "$lf" $((1024 * 1024)))"
    # Header, the marker with one n per line feed, then the line feeds.
    expected=$((21 + 3 + lf_mib * 1024 * 1024 + 1 + lf_mib * 1024 * 1024))
    got="$(stat -c %s "$out" 2>/dev/null || echo 0)"
    rm -f "$lf" "$out"
    if [[ "$lf_kib" != over && "$got" -ne "$expected" ]]; then
        echo "line-feed output has $got bytes, expected $expected" >&2
        failed=1
    fi
    lf_row="$lf_mib MiB of line feeds|$lf_kib|$((16 * 1024))|$((1024 * 1024))"
fi
if [[ "$alt_mib" -gt 0 ]]; then
    # A line break, then blank and tab alternating: a run that changes at
    # every byte. Its storage may cost a bit per byte, plus a constant.
    alt="$work/alternating.txt"
    set +o pipefail
    { printf 'x\n'; yes $' \t' | tr -d '\n' | head -c $((alt_mib * 1024 * 1024)); } >"$alt"
    set -o pipefail
    alt_limit=$((alt_mib * 1024 / 8 + 16 * 1024))
    alt_cap=$((4 * alt_limit + 64 * 1024))
    alt_kib="$(peak_strict "$alt" "$alt_cap")"
    rm -f "$alt" "$out"
    alt_row="$alt_mib MiB of blank/tab after a line break|$alt_kib|$alt_limit|$alt_cap"
fi
rm -f "$work/rss"

# ---- The tables, ready for doc/performance.md. Goals are judged by CPU time.
met() { awk -v v="$1" -v lim="$2" -v op="$3" 'BEGIN {
    if (v == "over") { print " (not met)"; exit }
    ok = (op == "le") ? v + 0 <= lim : v + 0 >= lim; print ok ? "" : " (not met)" }'; }
row() { # label, CPU-time text, wall-time text, value to judge, goal text, limit, le|ge
    printf '| %s | %s | %s | %s%s |\n' "$1" "$2" "$3" "$5" "$(met "$4" "$6" "$7")"; }
memory_row() { # label|KiB or "over"|limit KiB|cap KiB
    local label kib limit cap shown
    IFS='|' read -r label kib limit cap <<<"$1"
    if [[ "$kib" == over ]]; then
        shown="over $(mib "$cap") MiB (stopped)"
    else
        shown="$(mib "$kib") MiB"
    fi
    row "peak memory, $label, \`--strict\`" "$shown" "" "$kib" "≤ $(mib "$limit") MiB" "$limit" le
}

sed_plain="$(ratio headers:sed headers:plain)"
stdout_file="$(ratio headers:stdout headers:plain)"

echo
echo "Kernel: $ran_kernel${kernel:+ (pinned)}."
echo "Measured on $(nproc) CPUs ($(LC_ALL=C lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)),"
echo "$(uname -sr), output on $(df --output=fstype "$work" | tail -1); ${size_mib} MiB inputs,"
echo "medians of the ratios in $reps interleaved repetitions (their range in brackets)${realtime[*]:+, runs under ${realtime[*]}},"
echo "start-up medians of $starts alternating runs; dd copied the headers at" \
    "$(awk -v s="${med[headers:dd]}" -v m="$size_mib" 'BEGIN { printf "%.0f", m / s }') MiB/s."
echo
# One row per input: the tool, the floor and dd, each against the others.
# shape_row LABEL SHAPE TOOL_COMMAND FLOOR_COMMAND GOAL
shape_row() {
    local by_floor
    by_floor="$(ratio "$2:$3" "$2:$4")"
    printf '| %s | %s | %s | %s | %s | %s%s |\n' "$1" "$by_floor" "$(ratio "$2:$3" "$2:dd")" \
        "$(ratio "$2:$4" "$2:dd")" "$(wall_ratio "$2:$3" "$2:$4")" "≤ $5" "$(met "${by_floor%% *}" "$5" le)"
}
echo "| input | genkwx ÷ floor | genkwx ÷ \`dd bs=64K\` | floor ÷ \`dd\` | genkwx ÷ floor, wall time | goal (÷ floor, CPU time) |"
echo "|---|---|---|---|---|---|"
shape_row "plain, C headers" headers plain floor_plain 1.1
shape_row "\`--strict\`, C headers" headers strict floor_strict 1.5
shape_row "\`--strict\`, deep indentation" indented strict floor_strict 1.5
shape_row "\`--strict\`, 3-byte lines" lines strict floor_strict 1.4
echo
echo "| comparison | CPU time | wall time | goal |"
echo "|---|---|---|---|"
row "start-up / \`dd\`, empty file" "$start_cpu_ratio" "$start_ratio ($start_tool_us / $start_dd_us µs)" "$start_cpu_ratio" "≤ 1.1" 1.1 le
row "\`sed 's/[\\\\}]/\\\\&/g'\` / plain, C headers" "$sed_plain" "$(wall_ratio headers:sed headers:plain)" "${sed_plain%% *}" "≥ 8" 8 ge
printf '| standard output / file, plain | %s | %s | ≈ 1 |\n' "$stdout_file" "$(wall_ratio headers:stdout headers:plain)"
row "peak memory, the three inputs" "$(mib "$corpus_kib") MiB" "" "$corpus_kib" "≤ 16 MiB" $((16 * 1024)) le
if [[ -n "$lf_row" ]]; then memory_row "$lf_row"; fi
if [[ -n "$alt_row" ]]; then memory_row "$alt_row"; fi

if [[ -n "$baseline" ]]; then
    base_start="$(median <<<"$start_base")"
    echo
    echo "Baseline $baseline in the same runs:"
    echo
    echo "| comparison (CPU time) | baseline | measured |"
    echo "|---|---|---|"
    printf '| plain ÷ floor, C headers | %s | %s |\n' "$(ratio headers:base_plain headers:floor_plain)" "$(ratio headers:plain headers:floor_plain)"
    printf '| strict ÷ floor, C headers | %s | %s |\n' "$(ratio headers:base_strict headers:floor_strict)" "$(ratio headers:strict headers:floor_strict)"
    printf '| strict ÷ floor, deep indentation | %s | %s |\n' "$(ratio indented:base_strict indented:floor_strict)" "$(ratio indented:strict indented:floor_strict)"
    printf '| strict ÷ floor, 3-byte lines | %s | %s |\n' "$(ratio lines:base_strict lines:floor_strict)" "$(ratio lines:strict lines:floor_strict)"
    printf '| plain ÷ dd, C headers | %s | %s |\n' "$(ratio headers:base_plain headers:dd)" "$(ratio headers:plain headers:dd)"
    printf '| strict ÷ dd, C headers | %s | %s |\n' "$(ratio headers:base_strict headers:dd)" "$(ratio headers:strict headers:dd)"
    printf '| strict ÷ dd, deep indentation | %s | %s |\n' "$(ratio indented:base_strict indented:dd)" "$(ratio indented:strict indented:dd)"
    printf '| strict ÷ dd, 3-byte lines | %s | %s |\n' "$(ratio lines:base_strict lines:dd)" "$(ratio lines:strict lines:dd)"
    printf '| start-up / dd, empty file | %s | %s |\n' \
        "$(awk -v a="$base_start" -v b="$start_dd_us" 'BEGIN { printf "%.2f", a / b }')" "$start_ratio"
    printf '| peak memory, the three inputs (KiB) | %s | %s |\n' \
        "$(printf '%s\n' "${peak[headers:base_plain]}" "${peak[headers:base_strict]}" "${peak[indented:base_strict]}" "${peak[lines:base_strict]}" | sort -n | tail -1)" "$corpus_kib"
fi

exit "$failed"
