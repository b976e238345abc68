# The three input shapes the benchmarks measure, sourced by run-throughput.sh
# and count-instructions.sh:
#   headers   the machine's own C headers, repeated to the size asked for;
#   indented  the same lines re-indented with 4 to 32 blanks and tabs each;
#   lines     3-byte lines "x;".
# make_inputs FOLDER BYTES sets `headers`, `indented` and `lines` to the files
# in FOLDER, each rebuilt only when missing or of another size.
make_inputs() {
    local work="$1" size_bytes="$2"
    have() { [[ -f "$1" ]] && [[ "$(stat -c %s "$1")" -eq "$size_bytes" ]]; }

    headers="$work/headers.h"
    if ! have "$headers"; then
        echo "== $size_bytes bytes of C headers from /usr/include"
        local base="$work/base.h"
        find /usr/include -type f -name '*.h' -print0 | LC_ALL=C sort -z |
            xargs -0 cat >"$base"
        if [[ ! -s "$base" ]]; then
            echo "no headers found under /usr/include" >&2
            exit 1
        fi
        : >"$headers.part"
        while [[ "$(stat -c %s "$headers.part")" -lt "$size_bytes" ]]; do
            cat "$base" >>"$headers.part"
        done
        head -c "$size_bytes" "$headers.part" >"$headers"
        rm -f "$headers.part" "$base"
    fi

    indented="$work/indented.h"
    if ! have "$indented"; then
        echo "== $size_bytes bytes of re-indented headers"
        # A fixed seed and a pool of indentations drawn once, so that the file
        # is the same on every run and awk draws one number per line, not per
        # byte. The generators are cut short by head: their SIGPIPE is expected.
        set +o pipefail
        LC_ALL=C awk 'BEGIN {
            srand(11)
            for (i = 0; i < 4096; ++i) {
                s = ""; n = 4 + int(rand() * 29)
                for (j = 0; j < n; ++j) s = s (rand() < 0.5 ? " " : "\t")
                pool[i] = s
            }
        }
        { sub(/^[ \t]+/, ""); print pool[int(rand() * 4096)] $0 }' "$headers" |
            head -c "$size_bytes" >"$indented"
        set -o pipefail
    fi

    lines="$work/lines.txt"
    if ! have "$lines"; then
        echo "== $size_bytes bytes of 3-byte lines"
        set +o pipefail
        yes 'x;' | head -c "$size_bytes" >"$lines"
        set -o pipefail
    fi
}
