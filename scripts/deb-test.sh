#!/usr/bin/env bash
# Installs the two packages of scripts/deb.sh with apt in a fresh Debian 12
# root, runs them there, removes them and checks that nothing of them is left.
# The root (debootstrap --variant=minbase bookworm, from the mirror apt uses)
# is made once and kept as build/deb/bookworm.tar; each run unpacks it afresh.
#   scripts/deb-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(NokiaKelManager VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=build/deb
debs=("$out/kelman_${version}_amd64.deb" "$out/kelmanager_${version}_amd64.deb")
for deb in "${debs[@]}"; do
    [ -f "$deb" ] || { echo "deb-test.sh: $deb is missing: run scripts/deb.sh first" >&2; exit 1; }
done
mirror=${KEL_DEB_MIRROR:-http://deb.debian.org/debian}
cache=$out/bookworm.tar
if [ ! -f "$cache" ]; then
    rm -rf "$out/bookworm.tmp"
    debootstrap --variant=minbase bookworm "$out/bookworm.tmp" "$mirror"
    tar -C "$out/bookworm.tmp" -cf "$cache.part" . && mv "$cache.part" "$cache"
    rm -rf "$out/bookworm.tmp"
fi
root=$out/root
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$cache"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "${debs[@]}" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
# apt in a root without a terminal, init or apt-utils says so on each run.
apt_quiet() {
    in_root env DEBIAN_FRONTEND=noninteractive apt-get "$@" \
        2> >(grep -v -E 'posix_openpt|invoke-rc\.d|apt-utils' >&2)
}

# Every file of the root but those apt, dpkg and the caches keep for themselves.
files() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./var/cache \
        -o -path ./var/lib/apt -o -path ./var/log -o -path ./var/lib/dpkg \
        -o -path ./etc/ld.so.cache -o -path ./root \) -prune -o -print | sort)
}

echo "== apt-get update"
apt_quiet update -q >/dev/null
files >"$out/files.before"
echo "== apt-get install ./kelman_${version}_amd64.deb ./kelmanager_${version}_amd64.deb"
apt_quiet install -y -q --no-install-recommends \
    "./tmp/kelman_${version}_amd64.deb" "./tmp/kelmanager_${version}_amd64.deb" |
    grep -E '^(Setting up|Unpacking) (kelman|kelmanager)' || true
for command in "kelman --version" "kelman demo /tmp/demo.fls" "kelman verify /tmp/demo.fls" \
    "kelmanager --version"; do
    echo "\$ $command"
    # shellcheck disable=SC2086 # the command's words
    in_root $command
done
echo "\$ ls the packages' files"
in_root dpkg -L kelman kelmanager | grep -E '^/usr/(bin|share/(man|bash-completion|applications|mime/packages))/.' |
    sort -u
echo "== apt-get purge kelman kelmanager, and the packages they brought"
apt_quiet purge -y -q --autoremove kelman kelmanager >/dev/null
files >"$out/files.after"
if ! diff "$out/files.before" "$out/files.after"; then
    echo "deb-test.sh: the files above are left after the packages went" >&2
    exit 1
fi
if in_root dpkg-query -W kelman kelmanager 2>/dev/null | grep -q .; then
    echo "deb-test.sh: dpkg still knows the packages" >&2
    exit 1
fi
echo "Nothing is left: the root holds the same files as before the install."
rm -rf "$root"
