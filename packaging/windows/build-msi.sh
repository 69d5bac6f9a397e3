#!/usr/bin/env bash
# Builds the Windows Installer package from the staged folder of the zip
# (scripts/lib/windows-zip.sh): wixl makes it from kelman.wxs and the licence
# files, then msibuild adds what wixl has no element for: the PATH entries
# (the Environment table), the conditions of their features, the root of the
# registry values that follow the install's scope, the removal of the
# licenses folder, and ADDTOPATH as a property that passes to a per-machine
# install.
#   packaging/windows/build-msi.sh STAGE VERSION OUT.msi
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$(cd "$1" && pwd)
version=$2
out=$(realpath -m "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/kelman-msi.XXXXXX")
trap 'rm -rf "$work"' EXIT

for f in kelman.exe kelmanager.exe README.txt; do
    [ -f "$stage/$f" ] || { echo "$stage/$f is missing" >&2; exit 1; }
done

# wixl takes its sources relative to the folder it runs in.
ln -s "$stage" "$work/stage"
cp "$here/../../src/win32/kelmanager.ico" "$work/kelmanager.ico"
(cd "$stage" && find licenses -type f | LC_ALL=C sort |
    wixl-heat -p licenses/ --directory-ref LicensesFolder --component-group Licenses \
        --var var.LicensesDir --win64) >"$work/licenses.wxs"
(cd "$work" && wixl -a x64 -D Version="$version" -D SourceDir=stage -D LicensesDir=stage/licenses \
    -D Win64=yes -D IconFile=kelmanager.ico -o package.msi "$here/kelman.wxs" licenses.wxs)

msi=$work/package.msi
query() { msibuild "$msi" -q "$1"; }
# wixl writes HKMU as 4; Windows Installer's HKMU (HKCU per user, HKLM per
# machine) is -1.
query "UPDATE \`Registry\` SET \`Root\` = -1 WHERE \`Root\` = 4"
# wixl gives a RemoveFolder the folder of its component.
query "UPDATE \`RemoveFile\` SET \`DirProperty\` = 'LicensesFolder' WHERE \`FileKey\` = 'RemoveLicensesFolder'"
# PATH: "=-" sets on install and takes out on removal only the part added;
# "*" is the system's environment.
printf '%s\r\n' 'Environment	Name	Value	Component_' 's72	l255	L255	s72' 'Environment	Environment' \
    'UserPath	=-PATH	[~];[INSTALLDIR]	UserPath' \
    'SystemPath	=-*PATH	[~];[INSTALLDIR]	SystemPath' >"$work/Environment.idt"
# The PATH features are installed at level 1 when ADDTOPATH=1 asks for them
# or the version before had them; a condition never takes a feature away, so
# a removal removes them too.
printf '%s\r\n' 'Feature_	Level	Condition' 's38	i2	S255' 'Condition	Feature_	Level' \
    'UserPath	1	(ADDTOPATH = 1 OR USERPATHBEFORE = 1) AND ALLUSERS <> 1' \
    'SystemPath	1	(ADDTOPATH = 1 OR SYSTEMPATHBEFORE = 1) AND ALLUSERS = 1' >"$work/Condition.idt"
(cd "$work" && msibuild package.msi -i Environment.idt -i Condition.idt)
secure=$(msiinfo export "$msi" Property | tr -d "\r" | awk -F'\t' '$1 == "SecureCustomProperties" { print $2 }')
query "UPDATE \`Property\` SET \`Value\` = '${secure:+$secure;}ADDTOPATH' WHERE \`Property\` = 'SecureCustomProperties'"

mv "$msi" "$out"
echo "$out"
