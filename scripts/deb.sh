#!/usr/bin/env bash
# Builds the Debian packages with debhelper from the working tree, in build/deb:
# kelman_VERSION_amd64.deb (the command-line tool, its manual page and bash
# completion) and kelmanager_VERSION_amd64.deb (the desktop program, its desktop
# entry, icons, the MIME type of *.fls files and its manual page), then checks
# both with lintian, which fails on any error or warning (debian/*.lintian-
# overrides say each one let pass, and why).
#   scripts/deb.sh
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(NokiaKelManager VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=build/deb
src=$out/kelman-$version
rm -rf "$src" "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$src"
# The files git tracks, and the new ones it does not ignore, as they are now.
git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$src"
# The version's changelog entry, dated by the last commit.
cat >"$src/debian/changelog" <<END
kelman ($version) unstable; urgency=medium

  * Nokia KEL Manager $version.

 -- Nokia KEL Manager maintainers <maintainers@users.noreply.c-seed-085b3962.example>  $(git log -1 --format=%aD)
END
(cd "$src" && DEB_BUILD_OPTIONS="parallel=${KEL_DEB_JOBS:-8} ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -b -us -uc)
ls "$out"/kelman_"$version"_amd64.deb "$out"/kelmanager_"$version"_amd64.deb
debs=("$out"/kelman_"$version"_amd64.deb "$out"/kelmanager_"$version"_amd64.deb)
# Everything lintian says, the overridden tags with their reasons among it;
# then the verdict, which an override lets pass.
lintian --fail-on none --display-info --show-overrides "${debs[@]}"
lintian --fail-on error,warning "${debs[@]}"
echo "lintian: no error, no warning"
