#!/usr/bin/env bash
# The README's first command as a newcomer meets it: taken from the README as
# written, run in a fresh clone of HEAD with a clean environment (no locale,
# nothing but PATH and HOME). It must end with status 0, the banner as the last
# line of standard error, and the sample's strict markup at the end of standard
# output; and what the README shows it printing must be exactly that.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"
stage "First-command check" "the README's first command in a fresh clone"
fail() {
    echo "first-command check failed: $*" >&2
    exit 1
}
provide git git
# The section's code blocks: the command, then what it prints.
block() {
    awk -v want="$1" '/^## / {section = ($0 == "## Build and convert the sample")}
        section && /^```/ {inside = !inside; if (inside) count++; next}
        section && inside && count == want' README.md
}
command="$(block 1)"
shown="$(block 2)"
[[ -n "$command" && "$(wc -l <<<"$command")" == 1 ]] ||
    fail "README: no single command under 'Build and convert the sample'"
expected="$root/tests/packages/example-strict.expected"
# Shown: the banner (checked against the run below), then the markup.
[[ "$(tail -n +2 <<<"$shown")" == "$(cat "$expected")" ]] ||
    fail "README: the output shown under 'Build and convert the sample' is not the sample's strict markup"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Where the build's tools are missing and nothing can install them, the set-up
# names the packages in one line and the command stops there.
mkdir "$work/bare"
for tool in bash dirname nproc id; do ln -s "$(found "$tool")" "$work/bare/$tool"; done
status=0
env -i PATH="$work/bare" bash scripts/setup.sh build >"$work/out" 2>&1 || status=$?
[[ $status -eq 1 && "$(wc -l <"$work/out")" == 1 && "$(cat "$work/out")" == *"apt-get install cmake g++ make" ]] ||
    { cat "$work/out" >&2; fail "set-up without the build's tools: status $status"; }

git clone -q --no-checkout "$root" "$work/genkwx"
git -C "$work/genkwx" checkout -q "$(git rev-parse HEAD)"
echo "Running in a clone of $(git rev-parse --short HEAD): $command"
started=$SECONDS
status=0
(cd "$work/genkwx" && env -i PATH="$PATH" HOME="$HOME" sh -c "$command" >"$work/out" 2>"$work/err") || status=$?
echo "The first command took $((SECONDS - started)) s"
[[ $status -eq 0 ]] || { cat "$work/out" "$work/err" >&2; fail "status $status"; }
[[ "$(tail -n 1 "$work/err")" == "$(head -n 1 <<<"$shown")" ]] ||
    { cat "$work/err" >&2; fail "standard error does not end with the banner the README shows"; }
size="$(wc -c <"$expected")"
cmp -s <(tail -c "$size" "$work/out") "$expected" ||
    { tail -n 20 "$work/out" >&2; fail "standard output does not end with the sample's strict markup"; }
echo "first-command check passed"
