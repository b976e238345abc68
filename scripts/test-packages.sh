#!/usr/bin/env bash
# The packages as a user meets them. Builds the .deb packages and the .tar.gz,
# checks the .deb packages against Debian's policy with lintian, unpacks them
# into scratch folders and uses what they hold: the tool on the sample and on
# a folder tree with the README's recipe, its manual page, its completion, and
# the path and markup libraries from a Makefile through pkg-config and from
# CMake (by components, and through FetchContent: scripts/test-adoption.sh). Then the static release archives (scripts/test-static.sh makes
# them), and the Windows .zip, under Wine, with names beyond Latin-1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"
build="$root/build/packages"
build_windows="$root/build/windows-packages"
work="$build/try"
expected="$root/tests/packages"

fail() {
    echo "package check failed: $*" >&2
    exit 1
}

# Runs a command; its exit status and both streams go to $work/last.*.
capture() {
    set +e
    "$@" >"$work/last.out" 2>"$work/last.err"
    echo $? >"$work/last.status"
    set -e
}
status() { cat "$work/last.status"; }

same_bytes() {  # file, file, what
    cmp -s "$1" "$2" || { diff <(od -c "$1") <(od -c "$2") | head -20 >&2; fail "$3"; }
}

stage "Package checks" "packages: Linux .deb and .tar.gz"
provide "dpkg-dev file groff-base man-db pkg-config lintian" \
    cpack dpkg-deb dpkg-shlibdeps file gzip groff man pkg-config make readelf lintian
# The preset's /usr prefix puts the library in Debian's multiarch folder.
cmake --preset packages
cmake --build --preset packages -j "$jobs"
rm -rf "$build"/*.deb "$build"/*.tar.gz "$build/_CPack_Packages" "$work"
(cd "$build" && cpack)



# The installed tool, its manual, documents and completion, under `prefix`;
# `docs` lists the documents that must be there.
check_tool() {
    local prefix="$1" bin="$1/bin" page="$1/share/man/man1/genkwx.1.gz"
    if [[ ${#launch[@]} -gt 0 ]]; then
        # Started through the emulator, under its own name on PATH.
        bin="$work/launch-$(basename "$prefix")"
        mkdir -p "$bin"
        printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${launch[*]}" "$prefix/bin/genkwx" >"$bin/genkwx"
        chmod +x "$bin/genkwx"
    fi
    local tool="$bin/genkwx"
    local docs=("${@:2}")
    echo "-- tool in ${prefix#"$work"/}"
    local banner
    capture "$tool" --version
    [[ "$(status)" == 0 && "$(cat "$work/last.out")" == "GenKWX $version" ]] ||
        fail "$tool --version: status $(status), '$(cat "$work/last.out")'"
    banner="$(cat "$work/last.err")"
    [[ "$banner" == "GenKWX 1.0 "* ]] || fail "$tool: banner '$banner'"
    capture "$tool" --help
    [[ "$(status)" == 0 && "$(wc -l <"$work/last.out")" == 17 ]] || fail "$tool --help"
    [[ "$(head -1 "$work/last.out")" == "Converts input text file to KWX file" ]] || fail "$tool --help: first line"
    [[ "$(tail -1 "$work/last.out")" == "A leading / is dropped from each inputfile; a name with .. is refused." ]] ||
        fail "$tool --help: last line"

    (cd "$root/samples" && "$tool" example.txt >"$work/plain.kwx" 2>/dev/null)
    same_bytes "$work/plain.kwx" "$expected/example-plain.expected" "$tool: plain markup of the sample"
    (cd "$root/samples" && "$tool" --strict example.txt >"$work/strict.kwx" 2>/dev/null)
    same_bytes "$work/strict.kwx" "$expected/example-strict.expected" "$tool: strict markup of the sample"

    [[ -f "$page" ]] || fail "no manual page at $page"
    gzip -dc "$page" | groff -man -ww -z 2>"$work/groff.warnings" || fail "groff failed on $page"
    [[ ! -s "$work/groff.warnings" ]] || { cat "$work/groff.warnings" >&2; fail "$page renders with warnings"; }
    MANWIDTH=80 man -l "$page" >"$work/page.txt" 2>"$work/man.warnings" || fail "man -l $page"
    grep -q "genkwx - convert a text file into KWX markup" "$work/page.txt" || fail "man -l $page: no NAME line"
    grep -q -- "--version" "$work/page.txt" || fail "man -l $page: --version not documented"
    local doc
    for doc in "${docs[@]}"; do
        [[ -s "$prefix/share/doc/genkwx/$doc" ]] || fail "no $doc in $prefix/share/doc/genkwx"
    done

    # Completion where bash-completion and zsh find it, loading cleanly.
    local bash_completion="$prefix/share/bash-completion/completions/genkwx"
    bash --norc -c 'source "$1" && complete -p genkwx' _ "$bash_completion" >/dev/null ||
        fail "$bash_completion does not load"
    local zsh_completion
    zsh_completion="$(find "$prefix/share/zsh" -name _genkwx)"
    [[ -n "$zsh_completion" ]] || fail "no zsh completion under $prefix/share/zsh"
    if command -v zsh >/dev/null 2>&1; then
        zsh -n "$zsh_completion" || fail "$zsh_completion: zsh cannot read it"
        # compinit finds it on the function path and binds it to genkwx.
        zsh -f -c 'fpath=("$1" $fpath); autoload -U compinit; compinit -u -D
                   [[ $_comps[genkwx] == _genkwx ]]' _ "$(dirname "$zsh_completion")" ||
            fail "$zsh_completion: compinit does not bind it to genkwx"
    fi

    # The README's recipes for a folder tree, each line run as written in a
    # folder whose docs/ holds names with blanks, beyond ASCII and with
    # control bytes; the tool found on PATH.
    local tree="$work/tree" command
    while IFS= read -r command; do
        rm -rf "$tree"
        mkdir -p "$tree/docs/with blank" "$tree/docs/ünïcode/深い"
        cp "$root/samples/example.txt" "$tree/docs/top.txt"
        cp "$root/samples/example.txt" "$tree/docs/with blank/a b.txt"
        cp "$root/samples/example.txt" "$tree/docs/ünïcode/深い/概要—notes.txt"
        printf 'x}\n' >"$tree/docs/ünïcode/other.txt"
        printf 'y\\\n' >"$tree/docs/line"$'\n'"break"$'\e'"[1m.txt"
        (cd "$tree" && capture env PATH="$bin:$PATH" sh -c "$command")
        [[ "$(status)" == 0 ]] || { cat "$work/last.err" >&2; fail "folder recipe '$command': status $(status)"; }
        local count=0 source
        while IFS= read -r -d '' source; do
            count=$((count + 1))
            "$tool" --strict -- "$source" >"$work/one.kwx" 2>/dev/null
            same_bytes "$tree/out/docs/${source#"$tree/docs/"}.kwx" "$work/one.kwx" \
                "folder recipe '$command': $source.kwx"
        done < <(find "$tree/docs" -type f -name '*.txt' -print0)
        [[ $count == 5 ]] || fail "folder recipe '$command': $count sources"
        [[ "$(find "$tree/out" -type f -print0 | tr -cd '\0' | wc -c)" == 5 ]] ||
            fail "folder recipe '$command': other outputs than the five"
        # Again: every output exists, so each is refused, one line naming
        # it, and the run fails.
        (cd "$tree" && capture env PATH="$bin:$PATH" sh -c "$command")
        [[ "$(status)" == 1 ]] || fail "folder recipe '$command' again: status $(status), expected 1"
        local refused="already exists. Try to use --overwrite"
        printf '%s\n' "$banner" "Error: output file out/docs/top.txt.kwx $refused" \
            "Error: output file out/docs/with blank/a b.txt.kwx $refused" \
            "Error: output file out/docs/ünïcode/深い/概要—notes.txt.kwx $refused" \
            "Error: output file out/docs/ünïcode/other.txt.kwx $refused" \
            "Error: output file \$'out/docs/line\\nbreak\\e[1m.txt.kwx' $refused" |
            LC_ALL=C sort >"$work/refusals.expected"
        LC_ALL=C sort "$work/last.err" >"$work/refusals.out"
        same_bytes "$work/refusals.out" "$work/refusals.expected" "folder recipe '$command' again: messages"
    done <<<"$recipe"
}

# The recipe exactly as the README gives it, and the manual gives the same.
recipe="$(awk '/^## Convert a folder tree/ {section = 1} section && /^```sh/ {take = 1; next}
               take && /^```/ {exit} take' "$root/README.md")"
[[ -n "$recipe" ]] || fail "README: no recipe under 'Convert a folder tree'"
manual_recipe="$(awk '/^Convert a whole folder tree/ {section = 1} section && /^\.EX/ {take = 1; next}
                      take && /^\.EE/ {exit} take' "$root/doc/genkwx.1.in" |
    sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\e/\\/g')"
[[ "$manual_recipe" == "$recipe" ]] ||
    { diff <(echo "$recipe") <(echo "$manual_recipe") >&2; fail "the manual's recipe is not the README's"; }

# The path and markup libraries under `prefix`, through pkg-config with a
# Makefile and through CMake; each consumer prints what the expected output
# holds.
check_library() {
    local prefix="$1" name="$2" libdir="$1/lib/$multiarch"
    echo "-- libraries in ${prefix#"$work"/}"
    local make_dir="$work/make-$name" cmake_dir="$work/cmake-$name"
    cp -r "$expected/consumer" "$make_dir"
    # Only this prefix: a genkwx installed elsewhere must not answer.
    PKG_CONFIG_LIBDIR="$libdir/pkgconfig" make -s -C "$make_dir" CXX="$consumer_cxx" >/dev/null ||
        fail "Makefile consumer against $prefix"
    "${launch[@]}" "$make_dir/consumer" >"$work/consumer.out"
    same_bytes "$work/consumer.out" "$expected/consumer/expected-output" "pkg-config consumer output"

    cmake -S "$expected/consumer" -B "$cmake_dir" -DCMAKE_PREFIX_PATH="$prefix" \
        "${consumer_cmake[@]}" >/dev/null
    [[ "$(sed -n 's/^genkwx_DIR:PATH=//p' "$cmake_dir/CMakeCache.txt")" == "$libdir/cmake/genkwx" ]] ||
        fail "CMake consumer found another genkwx package"
    cmake --build "$cmake_dir" >/dev/null
    "${launch[@]}" "$cmake_dir/consumer" >"$work/consumer.out"
    same_bytes "$work/consumer.out" "$expected/consumer/expected-output" "CMake consumer output"
}

# The .deb packages and the .tar.gz that `build` made for Debian architecture
# `arch` (multiarch name `multiarch`, processor `processor`): names, control
# data, contents and policy; then each unpacked and used, the tool and the
# consumers run through `launch` (empty where the machine runs them).
linux_packages() {
    local build="$1" arch="$2" processor="$4"
    multiarch="$3"
    mkdir -p "$work"
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
    deb="genkwx_${version}_${arch}.deb"
    dev="genkwx-dev_${version}_${arch}.deb"
    tgz_top="genkwx-${version}-Linux-${processor}"
    tgz="$tgz_top.tar.gz"
    made="$(cd "$build" && ls -1 ./*.deb ./*.tar.gz | sed 's|^\./||' | sort | tr '\n' ' ')"
    want="$(printf '%s\n' "$deb" "$dev" "$tgz" | sort | tr '\n' ' ')"
    [[ "$made" == "$want" ]] || fail "packages made: $made; expected: $want"

    # The control data: names, and Depends computed from the binary.
    [[ "$(dpkg-deb -f "$build/$deb" Package)" == genkwx ]] || fail "$deb is not package genkwx"
    [[ "$(dpkg-deb -f "$build/$dev" Package)" == genkwx-dev ]] || fail "$dev is not package genkwx-dev"
    dpkg -x "$build/$deb" "$work/deb"
    dpkg -x "$build/$dev" "$work/deb"
    if readelf -d "$work/deb/usr/bin/genkwx" | grep -q NEEDED; then
        depends="$(dpkg-deb -f "$build/$deb" Depends)"
        [[ "$depends" == *libc6* ]] || fail "$deb: Depends '$depends' does not name the C library"
    fi
    # The runtime package holds the tool, its documents and its completion; the
    # rest is development, with the library in the multiarch folder.
    files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' '; }
    runtime_files="$(files_of "$build/$deb")"
    [[ "$runtime_files" == "./usr/bin/genkwx ./usr/share/bash-completion/completions/genkwx ./usr/share/doc/genkwx/README.md.gz ./usr/share/doc/genkwx/changelog.gz ./usr/share/doc/genkwx/copyright ./usr/share/man/man1/genkwx.1.gz ./usr/share/zsh/vendor-completions/_genkwx " ]] ||
        fail "$deb holds: $runtime_files"
    for file in $(files_of "$build/$dev"); do
        case "$file" in
            ./usr/include/genkwx/* | "./usr/lib/$multiarch/"* | ./usr/share/doc/genkwx-dev/changelog.gz | \
                ./usr/share/doc/genkwx-dev/copyright) ;;
            *) fail "$dev holds $file" ;;
        esac
    done
    [[ "$(files_of "$build/$dev")" == *"./usr/lib/$multiarch/pkgconfig/genkwx-paths.pc "* ]] ||
        fail "$dev: no pkg-config file in /usr/lib/$multiarch/pkgconfig"
    [[ "$(dpkg-deb -f "$build/$deb" Multi-Arch)" == foreign ]] || fail "$deb: Multi-Arch is not foreign"
    [[ "$(dpkg-deb -f "$build/$dev" Multi-Arch)" == same ]] || fail "$dev: Multi-Arch is not same"
    [[ "$(dpkg-deb -f "$build/$deb" Maintainer)" == *" <"*@*">" ]] || fail "$deb: Maintainer without an address"

    # Debian's policy: no error or warning from lintian, pedantic tags included.
    capture lintian --pedantic --display-info "$build/$deb" "$build/$dev"
    cat "$work/last.out" "$work/last.err" >"$work/lintian.out"
    cat "$work/lintian.out"
    # 0: nothing at the failing level, 1: tags there, anything else: it did not run.
    [[ "$(status)" == 0 || "$(status)" == 1 ]] || fail "lintian did not run (status $(status))"
    if grep -q -E '^[EW]: ' "$work/lintian.out"; then fail "lintian reports errors or warnings"; fi
    mkdir -p "$work/tgz"
    tar -xzf "$build/$tgz" -C "$work/tgz"

    check_tool "$work/deb/usr" README.md.gz changelog.gz copyright
    # Every documentation file the installed README sends the reader to (the
    # license among them) is where it says.
    named_docs="$(gzip -dc "$work/deb/usr/share/doc/genkwx/README.md.gz" | grep -o '/usr/share/doc/[^` ]*' || true)"
    [[ "$named_docs" == *copyright* ]] || fail "$deb: its README does not say where the license is"
    for named in $named_docs; do
        [[ -e "$work/deb$named" ]] || fail "$deb: its README names $named, which no package installs"
    done
    # Debian's zsh looks where the package puts its completion.
    if command -v zsh >/dev/null 2>&1; then
        zsh -f -c 'print -l $fpath' | grep -x /usr/share/zsh/vendor-completions >/dev/null ||
            fail "zsh does not read /usr/share/zsh/vendor-completions"
    fi
    check_library "$work/deb/usr" deb
    check_tool "$work/tgz/$tgz_top" README.md LICENSE
    grep -q "MIT License" "$work/tgz/$tgz_top/share/doc/genkwx/LICENSE" || fail "LICENSE is not the MIT license"
    check_library "$work/tgz/$tgz_top" tgz
}

# The build machine's own.
launch=()
consumer_cxx="${CXX:-c++}"
consumer_cmake=()
linux_packages "$build" "$(dpkg --print-architecture)" "$(dpkg-architecture -qDEB_HOST_MULTIARCH)" "$(uname -m)"

# The libraries taken in by another CMake project (FetchContent), and found
# by components.
bash "$root/scripts/test-adoption.sh"

# The same for 64-bit ARM, from the aarch64 cross build: the installed tool
# and the consumers run under qemu-aarch64.
echo "== packages: Linux arm64 .deb and .tar.gz (aarch64 cross build, qemu-aarch64)"
cross_lacking="$(missing aarch64-linux-gnu-g++ qemu-aarch64)"
if [[ -n "$cross_lacking" ]]; then
    [[ "${CI:-}" != "true" ]] || fail "missing $cross_lacking for the arm64 packages"
    echo "arm64 package checks skipped: missing $cross_lacking (scripts/setup.sh installs them)"
else
    build_arm64="$root/build/arm64-packages"
    cmake --preset arm64-packages
    cmake --build --preset arm64-packages -j "$jobs"
    work="$build_arm64/try"
    rm -rf "$build_arm64"/*.deb "$build_arm64"/*.tar.gz "$build_arm64/_CPack_Packages" "$work"
    (cd "$build_arm64" && cpack)
    launch=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
    consumer_cxx=aarch64-linux-gnu-g++
    consumer_cmake=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake")
    linux_packages "$build_arm64" arm64 aarch64-linux-gnu aarch64
    work="$build/try"
fi

# The static release archives that the static stage made before this one
# (scripts/test-static.sh, musl): the
# tool alone, with no program interpreter and no library to load. It runs in
# an empty root (x86-64, where this runs as root), and is used as the others
# are, aarch64's under qemu-aarch64.
for arch in x86_64 aarch64; do
    echo "== packages: static Linux $arch .tar.gz (musl)"
    static_build="$root/build/static-$arch"
    static_top="genkwx-$version-linux-$arch-static"
    archive="$static_build/$static_top.tar.gz"
    if [[ ! -f "$archive" ]]; then
        # Only a static stage that was skipped leaves none; in CI it is not.
        [[ "${CI:-}" != "true" ]] || fail "no $archive: the static stage made none"
        echo "static $arch package checks skipped: no $archive (scripts/test-static.sh makes it)"
        continue
    fi
    work="$static_build/try"
    rm -rf "$work"
    mkdir -p "$work"
    static_files="$(tar -tzf "$archive" | grep -v '/$' | sort | tr '\n' ' ')"
    want="$(printf "$static_top/%s\n" bin/genkwx share/bash-completion/completions/genkwx \
        share/doc/genkwx/LICENSE share/doc/genkwx/README.md share/man/man1/genkwx.1.gz \
        share/zsh/site-functions/_genkwx | sort | tr '\n' ' ')"
    [[ "$static_files" == "$want" ]] || fail "$archive holds: $static_files"
    tar -xzf "$archive" -C "$work"
    static_tool="$work/$static_top/bin/genkwx"
    if readelf -l -d "$static_tool" | grep -E 'INTERP|NEEDED' >&2; then
        fail "$archive: genkwx needs the system to load something"
    fi
    launch=()
    if [[ "$arch" == aarch64 ]]; then
        launch=(qemu-aarch64)
    elif [[ "$(id -u)" -eq 0 ]] && command -v chroot >/dev/null 2>&1; then
        # A root that holds nothing but the tool and the sample.
        bare="$work/bare-root"
        mkdir -p "$bare"
        cp "$static_tool" "$bare/genkwx"
        cp "$root/samples/example.txt" "$bare/"
        capture chroot "$bare" /genkwx --version
        [[ "$(status)" == 0 && "$(cat "$work/last.out")" == "GenKWX $version" ]] ||
            fail "genkwx --version in an empty root: status $(status), '$(cat "$work/last.err")'"
        capture chroot "$bare" /genkwx --strict /example.txt /example.kwx
        [[ "$(status)" == 0 ]] || fail "genkwx in an empty root: status $(status), '$(cat "$work/last.err")'"
        same_bytes "$bare/example.kwx" "$expected/example-strict.expected" "genkwx in an empty root: strict markup"
    fi
    check_tool "$work/$static_top" README.md LICENSE
done
work="$build/try"

stage "Windows package check" "packages: Windows .zip (mingw-w64, Wine)"
provide "g++-mingw-w64-x86-64-posix wine64" x86_64-w64-mingw32-g++-posix 'wine64|wine|/usr/lib/wine/wine64' \
    'wineserver64|wineserver|/usr/lib/wine/wineserver64|/usr/lib/wine/wineserver'
wine="$(found 'wine64|wine|/usr/lib/wine/wine64')"
wineserver="$(found 'wineserver64|wineserver|/usr/lib/wine/wineserver64|/usr/lib/wine/wineserver')"
cmake --preset windows-packages
cmake --build --preset windows-packages -j "$jobs"
rm -rf "$build_windows"/*.zip "$build_windows/_CPack_Packages"
(cd "$build_windows" && cpack)
zip="genkwx-${version}-win64.zip"
[[ -f "$build_windows/$zip" ]] || fail "no $zip"
mkdir -p "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$build_windows/$zip")
top="$work/zip/genkwx-$version-win64"
for file in bin/genkwx.exe README.md LICENSE include/genkwx/paths.hpp lib/libgenkwx_paths.a \
            include/genkwx/markup.hpp lib/libgenkwx_markup.a lib/pkgconfig/genkwx-markup.pc \
            lib/cmake/genkwx/genkwxConfig.cmake lib/pkgconfig/genkwx-paths.pc; do
    [[ -f "$top/$file" ]] || fail "$zip lacks $file"
done
# The resources survive packaging (the .exe is stripped on the way).
x86_64-w64-mingw32-windres -i "$top/bin/genkwx.exe" -O rc >"$work/resources.rc"
grep -q "VALUE \"ProductVersion\", \"$version\"" "$work/resources.rc" || fail "genkwx.exe: no product version $version"
grep -q "UTF-8</activeCodePage>" "$work/resources.rc" || fail "genkwx.exe: no UTF-8 code page in its manifest"

# Wine reads the command line and file names in the locale's character set.
export LC_ALL=C.UTF-8
export WINEPREFIX="$build_windows/wineprefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
"$wineserver" -p >/dev/null 2>&1 || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot -i >/dev/null 2>&1 || true

run_dir="$work/zip-run"
mkdir -p "$run_dir"
cp "$root/samples/example.txt" "$run_dir/"
exe="$top/bin/genkwx.exe"
(cd "$run_dir" && capture "$wine" "$exe" --version)
[[ "$(status)" == 0 && "$(cat "$work/last.out")" == "GenKWX $version"$'\r' ]] ||
    fail "genkwx.exe --version: status $(status), '$(cat "$work/last.out")'"
(cd "$run_dir" && "$wine" "$exe" example.txt >"$work/plain.kwx" 2>/dev/null)
same_bytes "$work/plain.kwx" "$expected/example-plain.expected" "genkwx.exe: plain markup of the sample"
(cd "$run_dir" && "$wine" "$exe" --strict example.txt >"$work/strict.kwx" 2>/dev/null)
same_bytes "$work/strict.kwx" "$expected/example-strict.expected" "genkwx.exe: strict markup of the sample"

# Names no ANSI code page holds, in and out; the status line in UTF-8.
input="Übersicht—概要.txt"
output="Ergebnis—結果.kwx"
cp "$root/samples/example.txt" "$run_dir/$input"
(cd "$run_dir" && capture "$wine" "$exe" --strict "$input" "$output")
[[ "$(status)" == 0 ]] || { cat "$work/last.err" >&2; fail "genkwx.exe on $input: status $(status)"; }
same_bytes "$run_dir/$output" "$expected/example-strict.expected" "genkwx.exe: $output"
windows_dir="Z:${run_dir//\//\\}"
printf 'GenKWX: creating file [%s\\%s]\r\n' "$windows_dir" "$output" >"$work/status.expected"
same_bytes "$work/last.out" "$work/status.expected" "genkwx.exe: status line for $output"

# The development files from a Makefile, cross-compiled, run under Wine.
cp -r "$expected/consumer" "$work/make-zip"
PKG_CONFIG_LIBDIR="$top/lib/pkgconfig" make -s -C "$work/make-zip" \
    CXX=x86_64-w64-mingw32-g++-posix LDFLAGS=-static EXE=.exe >/dev/null ||
    fail "Makefile consumer against $zip"
# Into a file, not a pipe: a Wine service started meanwhile would hold a pipe open.
(cd "$work/make-zip" && "$wine" ./consumer.exe >"$work/consumer.crlf")
tr -d '\r' <"$work/consumer.crlf" >"$work/consumer.out"
same_bytes "$work/consumer.out" "$expected/consumer/expected-output" "Windows pkg-config consumer output"

echo "package checks passed"
