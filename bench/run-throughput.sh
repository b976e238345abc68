#!/usr/bin/env bash
# Throughput and peak memory of genkwx next to the I/O floor (dd) and next to
# the sed one-liner a user would otherwise reach for.
#
# Everything lives under one build folder, on the disk of the repository, so
# that input and output share a disk and /tmp (often a RAM disk) plays no part.
#
# Environment:
#   GENKWX_BENCH_BUILD   build folder               (default: <repo>/build/bench)
#   GENKWX_BENCH_MIB     corpus size in MiB         (default: 256)
#   GENKWX_BENCH_REPS    interleaved repetitions    (default: 7)
#   GENKWX_BENCH_LF_MIB  size of the line-feed file (default: 1024; 0 skips it)
#   GENKWX_BENCH_JOBS    build jobs                 (default: 2)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${GENKWX_BENCH_BUILD:-$root/build/bench}"
corpus_mib="${GENKWX_BENCH_MIB:-256}"
reps="${GENKWX_BENCH_REPS:-7}"
lf_mib="${GENKWX_BENCH_LF_MIB:-1024}"
jobs="${GENKWX_BENCH_JOBS:-2}"

gnu_time=/usr/bin/time
if ! "$gnu_time" -f %M -o /dev/null true 2>/dev/null; then
    echo "needs GNU time at $gnu_time (for peak memory)" >&2
    exit 1
fi

echo "== Release build in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target genkwx -j "$jobs" >/dev/null
tool="$build/tool/genkwx"

work="$build/throughput"
mkdir -p "$work"
corpus="$work/corpus.h"
out="$work/out"

# ---- Corpus: the machine's own C headers, repeated to the size asked for.
corpus_bytes=$((corpus_mib * 1024 * 1024))
if [[ ! -f "$corpus" ]] || [[ "$(stat -c %s "$corpus")" -ne "$corpus_bytes" ]]; then
    echo "== building a ${corpus_mib} MiB corpus from /usr/include"
    base="$work/headers.h"
    find /usr/include -type f -name '*.h' -print0 | LC_ALL=C sort -z |
        xargs -0 cat >"$base"
    if [[ ! -s "$base" ]]; then
        echo "no headers found under /usr/include" >&2
        exit 1
    fi
    : >"$corpus.part"
    while [[ "$(stat -c %s "$corpus.part")" -lt "$corpus_bytes" ]]; do
        cat "$base" >>"$corpus.part"
    done
    head -c "$corpus_bytes" "$corpus.part" >"$corpus"
    rm -f "$corpus.part" "$base"
fi

if [[ "$(stat -c %d "$corpus")" != "$(stat -c %d "$work")" ]]; then
    echo "warning: corpus and output are on different file systems" >&2
fi
echo "corpus: $corpus ($(stat -c %s "$corpus") bytes), on $(df --output=source "$work" | tail -1)"

# ---- Timed runs. Each run writes a new file; the previous one is removed and
# the disk synced before the clock starts, so no run pays for another's
# write-back.
declare -A times peak
names=(dd plain strict stdout sed)

run_one() {
    local name="$1"
    rm -f "$out"
    sync
    local rss="$work/rss" start stop
    start=$EPOCHREALTIME
    case "$name" in
        dd)     "$gnu_time" -f %M -o "$rss" dd if="$corpus" of="$out" bs=64K status=none ;;
        plain)  "$gnu_time" -f %M -o "$rss" "$tool" "$corpus" "$out" >/dev/null 2>&1 ;;
        strict) "$gnu_time" -f %M -o "$rss" "$tool" --strict "$corpus" "$out" >/dev/null 2>&1 ;;
        stdout) "$gnu_time" -f %M -o "$rss" "$tool" "$corpus" >"$out" 2>/dev/null ;;
        sed)    "$gnu_time" -f %M -o "$rss" sed 's/[\\}]/\\&/g' "$corpus" >"$out" ;;
    esac
    stop=$EPOCHREALTIME
    times[$name]+="$(awk -v a="$start" -v b="$stop" 'BEGIN { printf "%.6f", b - a }') "
    local kib
    kib="$(tail -1 "$rss")"
    if [[ -z "${peak[$name]:-}" || "$kib" -gt "${peak[$name]}" ]]; then peak[$name]="$kib"; fi
}

# Warm the page cache so the first run does not pay for reading the disk.
cat "$corpus" >/dev/null

echo "== $reps interleaved repetitions"
for ((r = 0; r < reps; ++r)); do
    # Rotate the order so no command always follows the same one.
    for ((i = 0; i < ${#names[@]}; ++i)); do
        run_one "${names[(i + r) % ${#names[@]}]}"
    done
    printf '.'
done
echo

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
declare -A med
for n in "${names[@]}"; do med[$n]="$(median <<<"${times[$n]}")"; done

mib_s() { awk -v s="$1" -v m="$corpus_mib" 'BEGIN { printf "%.0f", m / s }'; }
printf '\n%-8s %10s %10s %12s\n' run "median s" "MiB/s" "peak RSS KiB"
for n in "${names[@]}"; do
    printf '%-8s %10.3f %10s %12s\n' "$n" "${med[$n]}" "$(mib_s "${med[$n]}")" "${peak[$n]}"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v lim="$2" -v op="$3" 'BEGIN {
    ok = (op == "le") ? v <= lim : v >= lim; print ok ? "ok" : "MISSED" }'; }
plain_dd="$(ratio "${med[plain]}" "${med[dd]}")"
strict_dd="$(ratio "${med[strict]}" "${med[dd]}")"
sed_plain="$(ratio "${med[sed]}" "${med[plain]}")"
stdout_file="$(ratio "${med[stdout]}" "${med[plain]}")"
echo
echo "ratio                 measured  goal"
printf 'plain / dd            %8s  <= 1.4  %s\n' "$plain_dd" "$(verdict "$plain_dd" 1.4 le)"
printf 'strict / dd           %8s  <= 1.8  %s\n' "$strict_dd" "$(verdict "$strict_dd" 1.8 le)"
printf 'sed / plain           %8s  >= 4    %s\n' "$sed_plain" "$(verdict "$sed_plain" 4 ge)"
printf 'stdout / file         %8s  ~  1\n' "$stdout_file"

# ---- Cheap correctness check: without strict mode the markup is exactly
# what the sed one-liner makes.
rm -f "$out"
"$tool" "$corpus" "$out" >/dev/null 2>&1
sed 's/[\\}]/\\&/g' "$corpus" >"$out.sed"
if cmp -s "$out" "$out.sed"; then
    echo "plain output equals sed output: yes"
else
    echo "plain output equals sed output: NO" >&2
    exit 1
fi
rm -f "$out" "$out.sed"

# ---- Peak memory on one long line-break run.
limit_kib=$((16 * 1024))
peak_corpus="${peak[strict]}"
[[ "${peak[plain]}" -gt "$peak_corpus" ]] && peak_corpus="${peak[plain]}"
printf '\npeak RSS on the corpus     %8s KiB  <= %s KiB  %s\n' "$peak_corpus" "$limit_kib" \
    "$(verdict "$peak_corpus" "$limit_kib" le)"

if [[ "$lf_mib" -gt 0 ]]; then
    lf="$work/linefeeds.txt"
    head -c $((lf_mib * 1024 * 1024)) /dev/zero | tr '\0' '\n' >"$lf"
    "$gnu_time" -f %M -o "$work/rss" "$tool" --strict "$lf" "$out" >/dev/null 2>&1
    lf_kib="$(tail -1 "$work/rss")"
    # Header, the marker with one n per line feed, then the line feeds.
    expected=$((21 + 3 + lf_mib * 1024 * 1024 + 1 + lf_mib * 1024 * 1024))
    got="$(stat -c %s "$out")"
    rm -f "$lf" "$out"
    lf_limit=$((64 * 1024))
    printf 'peak RSS, %s MiB of LF     %8s KiB  <= %s KiB  %s\n' "$lf_mib" "$lf_kib" "$lf_limit" \
        "$(verdict "$lf_kib" "$lf_limit" le)"
    if [[ "$got" -ne "$expected" ]]; then
        echo "line-feed output has $got bytes, expected $expected" >&2
        exit 1
    fi
fi
rm -f "$work/rss"
