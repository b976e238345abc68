#!/usr/bin/env bash
# The native suites once more, with the tools that some tests need hidden:
# every such test must skip, naming what it lacks, and the rest must pass.
# Reuses build/native (the native stage's build) where it is up to date.
#
# As root the tools are taken out of their folders in a mount namespace of
# the run's own (each folder that holds one covered by a copy made of
# symbolic links to everything else), so that neither PATH nor an absolute
# path such as /sbin/mkfs.xfs finds them. Elsewhere only PATH can hide them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"
stage hidden-tools "native suites with the optional tools hidden"

hidden=(mkfs.ext4 mkfs.xfs mkfs.btrfs bindfs fusermount fusermount3 setfacl getfacl
        chattr lsattr setfattr getfattr losetup zsh)
# Tests that cannot run without them: each must skip. A loop image is
# tried only as root, and then its mkfs must be what the skip names.
expected_skips=(DiskImage.Ext4WithoutReservedBlocks:mkfs.ext4 DiskImage.XfsWithSharedExtents:mkfs.xfs
                DiskImage.BtrfsCompressed:mkfs.btrfs DiskImage.BtrfsUncompressed:mkfs.btrfs
                DiskImage.FuseOverExt4:mkfs.ext4 Fuse.RewriteWithoutRoomKeepsTheOldContent:
                Fuse.InterruptedRewriteLeavesNothing: Fuse.InputSeenThroughTheMountIsTheInput:
                Fuse.NewOutputNeverHoldsAnIncompleteFile:
                LinuxFileSystems.InheritedAccessListIsNotGivenToAReplacedFile:)

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"

work="$root/build/native/hidden-tools"
rm -rf "$work"
mkdir -p "$work"
# What each test wrote, skip reasons included.
log="$root/build/native/Testing/Temporary/LastTest.log"

# Folders of programs: PATH's, and the usual ones that a test may name.
folders=()
IFS=: read -r -a path_folders <<<"$PATH"
for folder in "${path_folders[@]}" /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
    [[ -d "$folder" && "$folder" == /* ]] || continue
    real="$(readlink -f "$folder")"
    [[ " ${folders[*]} " == *" $real "* ]] || folders+=("$real")
done

# shadow FOLDER ORIGINAL COPY: COPY gets a link to every entry of FOLDER, as
# ORIGINAL names it, but the hidden ones.
shadow() {
    local entry name targets=()
    mkdir -p "$3"
    for entry in "$1"/* "$1"/.[!.]*; do
        [[ -e "$entry" || -L "$entry" ]] || continue
        name="${entry##*/}"
        [[ " ${hidden[*]} " == *" $name "* ]] || targets+=("$2/$name")
    done
    [[ ${#targets[@]} -eq 0 ]] || ln -s "${targets[@]}" "$3/"
}

holds_hidden() {
    local name
    for name in "${hidden[@]}"; do
        [[ -e "$1/$name" || -L "$1/$name" ]] && return 0
    done
    return 1
}

if [[ "$(id -u)" -eq 0 ]] && command -v unshare >/dev/null 2>&1 && unshare -m true 2>/dev/null; then
    # In the namespace: each folder's original stays reachable under $work,
    # and the copy covers the folder.
    covers=()
    for folder in "${folders[@]}"; do
        holds_hidden "$folder" || continue
        key="${folder//\//_}"
        mkdir -p "$work/original$key"
        shadow "$folder" "$work/original$key" "$work/copy$key"
        covers+=("$folder" "$key")
    done
    export GENKWX_HIDDEN_WORK="$work"
    export GENKWX_HIDDEN_JOBS="$jobs" GENKWX_HIDDEN_LIST="${hidden[*]}"
    unshare -m --propagation private bash -c '
        set -euo pipefail
        while [[ $# -gt 0 ]]; do
            mount --bind "$1" "$GENKWX_HIDDEN_WORK/original$2"
            mount --bind "$GENKWX_HIDDEN_WORK/copy$2" "$1"
            shift 2
        done
        for name in $GENKWX_HIDDEN_LIST; do
            if command -v "$name" >/dev/null 2>&1; then
                echo "$name is still found: $(command -v "$name")" >&2
                exit 1
            fi
        done
        echo "Hidden: $GENKWX_HIDDEN_LIST"
        ctest --preset native -j "$GENKWX_HIDDEN_JOBS"
    ' hide "${covers[@]}"
else
    copies=()
    for folder in "${folders[@]}"; do
        key="${folder//\//_}"
        shadow "$folder" "$folder" "$work/copy$key"
        copies+=("$work/copy$key")
    done
    echo "Hidden from PATH only (a mount namespace needs root): ${hidden[*]}"
    PATH="$(IFS=:; echo "${copies[*]}")" ctest --preset native -j "$jobs"
fi

# Each skipped test with its reason: the line after gtest's "Skipped".
skips="$(awk '/^\[ RUN      \] / {test = $4}
              skipped {print test ": " $0; skipped = 0}
              /: Skipped$/ {skipped = 1}' "$log" | sort)"
echo "Skipped with the tools hidden:"
echo "${skips:-  (none)}" | sed 's/^/  /'
for pair in "${expected_skips[@]}"; do
    test="${pair%%:*}" tool="${pair#*:}"
    grep -q -F "$test: " <<<"$skips" || { echo "$test did not skip" >&2; exit 1; }
    if [[ -n "$tool" && "$(id -u)" -eq 0 ]] && ! grep -F "$test: " <<<"$skips" | grep -q -F "$tool"; then
        echo "$test skipped without naming $tool" >&2
        exit 1
    fi
done
rm -rf "$work"
