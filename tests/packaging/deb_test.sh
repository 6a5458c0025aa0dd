#!/bin/bash
# Builds the Debian package with cpack from a built tree and checks it
# without installing it: control fields, file list and modes, the copyright
# file and the changelog, that lintian finds nothing to report as an error
# or a warning, and that the extracted program runs.
#
# usage: deb_test.sh CPACK BUILD_DIR VERSION SOURCE_DIR
set -eu

cpack=$1
build_dir=$2
version=$3
source_dir=$4

. "$(dirname "$0")/check_lib.sh"

for tool in dpkg-deb dpkg-shlibdeps file lintian; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (packages dpkg-dev, file, lintian)"
done

if ! "$cpack" --config "$build_dir/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    echo "FAIL: cpack failed"
    exit 1
fi

arch=$(dpkg --print-architecture)
deb="$tmp/out/quorvel_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
    ls -l "$tmp/out"
    echo "FAIL: cpack did not write $(basename "$deb")"
    exit 1
fi

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
check_field() {
    local name=$1 want=$2 got
    got=$(field "$name")
    [ "$got" = "$want" ] || fail "$name is '$got', want '$want'"
}
check_field Package quorvel
check_field Version "$version"
check_field Architecture "$arch"
check_field Section net
check_field Recommends sudo

depends=$(field Depends)
# One entry per line, without version constraints.
depends_names=$(printf '%s\n' "$depends" | tr ',' '\n' | sed 's/(.*)//; s/^ *//; s/ *$//')
# libcurl is loaded with dlopen, so only the explicit entry brings it in.
grep -qx 'libcurl4' <<<"$depends_names" || fail "Depends lacks libcurl4: $depends"
# The entries that dpkg-shlibdeps computes come with a minimum version.
grep -q 'libc6 (>= ' <<<"$depends" || fail "Depends lacks the libc6 found by dpkg-shlibdeps: $depends"
if grep -qi 'awg\|amnezia' <<<"$depends"; then
    fail "Depends names the AmneziaWG tools, which Debian does not ship: $depends"
fi
[ -n "$(field Maintainer)" ] || fail "Maintainer is empty"
description=$(field Description)
grep -q 'AmneziaWG' <<<"$description" || fail "Description does not mention AmneziaWG: $description"

# Files, with their modes and owners; directories are left out.
want_files="-rwxr-xr-x root/root ./usr/bin/quorvel
-rw-r--r-- root/root ./usr/share/bash-completion/completions/quorvel
-rw-r--r-- root/root ./usr/share/doc/quorvel/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/quorvel/copyright
-rw-r--r-- root/root ./usr/share/man/man1/quorvel.1.gz
-rw-r--r-- root/root ./usr/share/zsh/vendor-completions/_quorvel"
got_files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | LC_ALL=C sort -k3,3)
if [ "$got_files" != "$want_files" ]; then
    fail "files in the package differ"
    diff <(echo "$want_files") <(echo "$got_files") || true
fi

root="$tmp/root"
dpkg-deb --extract "$deb" "$root"

man_page="$root/usr/share/man/man1/quorvel.1.gz"
if [ -f "$man_page" ]; then
    gzip -dc "$man_page" | cmp -s - "$source_dir/docs/quorvel.1" ||
        fail "the packaged manual page is not docs/quorvel.1"
fi
for pair in quorvel.bash:bash-completion/completions/quorvel _quorvel:zsh/vendor-completions/_quorvel; do
    packaged="$root/usr/share/${pair#*:}"
    if [ -f "$packaged" ]; then
        cmp -s "$packaged" "$source_dir/completions/${pair%%:*}" ||
            fail "$packaged is not completions/${pair%%:*}"
    fi
done

# The copyright file is machine-readable, and the security contact it names
# is the one SECURITY.md gives.
copyright="$root/usr/share/doc/quorvel/copyright"
if [ -f "$copyright" ]; then
    head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "the copyright file does not declare the machine-readable format"
    contact=$(sed -n 's/^Comment: Report security problems privately to \(.*\)\.$/\1/p' "$copyright")
    [ -n "$contact" ] || fail "the copyright file names no security contact"
    grep -qF "$contact" "$source_dir/SECURITY.md" ||
        fail "SECURITY.md does not name the security contact $contact of the package"
fi

# The changelog's latest entry is this version.
changelog="$root/usr/share/doc/quorvel/changelog.gz"
if [ -f "$changelog" ]; then
    latest=$(gzip -dc "$changelog" | head -n 1)
    [[ $latest == "quorvel ($version) "* ]] ||
        fail "the changelog's latest entry is '$latest', want version $version"
fi

# lintian exits non-zero on any error or warning; its informational notes
# are shown but do not fail the check. It warns when run as root, so it
# runs as nobody when it can.
as_lintian_user=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    chmod 0755 "$tmp" "$tmp/out"
    as_lintian_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups env HOME="$tmp")
fi
if ! "${as_lintian_user[@]}" lintian --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1; then
    fail "lintian reports errors or warnings:
$(cat "$tmp/lintian.log")"
fi

# The packaged program prints its usage text, and nothing on standard output.
program="$root/usr/bin/quorvel"
mkdir "$tmp/home" "$tmp/config"
status=0
env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" \
    "$program" help >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
[ "$status" -eq 0 ] || fail "quorvel help exited with status $status"
[ ! -s "$tmp/stdout" ] || fail "quorvel help wrote to standard output: $(cat "$tmp/stdout")"
first_line=$(head -n 1 "$tmp/stderr")
[ "$first_line" = "Usage: $program <command> [options]" ] ||
    fail "quorvel help wrote '$first_line' first on standard error"

finish "package $(basename "$deb") is sound"
