#!/usr/bin/env bash
# Two genkwx executables side by side (for example the static musl release
# next to the glibc build): each converts the three input shapes of
# bench/inputs.sh, plain and --strict, into a new file, the two alternating
# run by run. A ratio is taken within each repetition, of CPU time (user +
# system, from wait4) and of wall time; printed are the median ratio and the
# range of each, first executable over second. CPU time follows a busy
# machine's load far less than wall time does.
#   bench/compare-builds.sh FIRST SECOND
# Environment:
#   GENKWX_BENCH_WORK  folder for inputs and output (default: <repo>/build/compare)
#   GENKWX_BENCH_MIB   size of each input in MiB    (default: 128)
#   GENKWX_BENCH_REPS  repetitions                  (default: 11)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ $# -ne 2 || ! -x "$1" || ! -x "$2" ]]; then
    echo "usage: $0 FIRST-GENKWX SECOND-GENKWX" >&2
    exit 2
fi
first="$(realpath "$1")"
second="$(realpath "$2")"
work="${GENKWX_BENCH_WORK:-$root/build/compare}"
size_mib="${GENKWX_BENCH_MIB:-128}"
reps="${GENKWX_BENCH_REPS:-11}"
mkdir -p "$work"
source "$root/bench/inputs.sh"
make_inputs "$work" $((size_mib * 1024 * 1024))
cat "$headers" "$indented" "$lines" >/dev/null

# One run: its wall and CPU seconds, from the child's own resource use.
# Output is removed and the disk synced before the clock starts.
python3 - "$first" "$second" "$reps" "$work/out" "$headers" "$indented" "$lines" <<'PY'
import os, subprocess, sys, time

first, second, reps, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
inputs = dict(zip(("headers", "indented", "lines"), sys.argv[5:8]))

def run(tool, mode, path):
    if os.path.exists(out):
        os.remove(out)
    os.sync()
    args = [tool] + (["--strict"] if mode == "strict" else []) + [path, out]
    start = time.perf_counter()
    child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{tool} {mode} {path}: status {status}")
    return wall, usage.ru_utime + usage.ru_stime

def summary(values):
    values = sorted(values)
    return f"{values[len(values) // 2]:.2f} ({values[0]:.2f}–{values[-1]:.2f})"

print(f"first:  {first}\nsecond: {second}\n{reps} repetitions, ratio first / second")
print(f"{'input':<18} {'CPU time':>20} {'wall time':>20}")
for shape, path in inputs.items():
    for mode in ("plain", "strict"):
        if shape != "headers" and mode == "plain":
            continue
        cpu, wall = [], []
        for r in range(reps):
            # Which goes first alternates, so neither always follows the other.
            order = (first, second) if r % 2 == 0 else (second, first)
            got = {tool: run(tool, mode, path) for tool in order}
            wall.append(got[first][0] / got[second][0])
            cpu.append(got[first][1] / got[second][1])
        print(f"{shape + ' ' + mode:<18} {summary(cpu):>20} {summary(wall):>20}")
PY
