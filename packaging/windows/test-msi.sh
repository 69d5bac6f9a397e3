#!/usr/bin/env bash
# Installs and removes the Windows Installer package under Wine, in a Wine
# prefix of its own (BUILD/wine-msi, made afresh), and
# checks what each step leaves: first per user with ADDTOPATH=1 and an upgrade
# to the next version, then for all users without ADDTOPATH and with it.
# It also reads the installed programs' version resources as Windows does
# (version_info.c, built here). Prints one line per check; exits 1 when any
# failed.
#   packaging/windows/test-msi.sh BUILD STAGE PACKAGE.msi VERSION
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
stage=$(cd "$2" && pwd)
msi=$(realpath "$3")
version=$4

export KEL_WINEPREFIX=$build/wine-msi WINEPREFIX=$build/wine-msi
# A new prefix each time (scripts/wine-run.sh makes it at the first run):
# nothing of an earlier install, and no copy of a prefix whose server is
# still writing it.
rm -rf "$WINEPREFIX"
next_msi=$build/wine-msi-next.msi
version_info=$build/wine-msi-version-info.exe
# The server this prefix starts is ended with the test, and what it made goes.
trap 'WINEPREFIX=$KEL_WINEPREFIX /usr/lib/wine/wineserver64 -k 2>/dev/null || true
      rm -rf "$KEL_WINEPREFIX" "$KEL_WINEPREFIX.lock" "$next_msi" "$version_info" "$build/wine-msi.log" "$build/wine-msi.err"' EXIT

wine() { "$root/scripts/wine-run.sh" "$@" 2>>"$build/wine-msi.err" | tr -d '\r'; }
# The data of a registry value, the key's default value without NAME. A
# read that fails is tried twice more: on a loaded machine Wine now and then
# fails to start a program.
reg_value() {
    local which=(/ve) out attempt
    [ $# -gt 1 ] && which=(/v "$2")
    for attempt in 1 2 3; do
        out=$(wine reg query "$1" "${which[@]}") && break
        sleep 0.5
    done
    sed -n 's/^    .*    REG_[A-Z_]*    //p' <<<"$out"
}
reg_key_exists() { wine reg query "$1" >/dev/null 2>&1; }
unix_path() { "$root/scripts/wine-run.sh" winepath -u "$1" 2>/dev/null | tr -d '\r'; }

failures=0
check() { # DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
equals() { [ "$1" = "$2" ] || { echo "  got:  $1" && echo "  want: $2" && false; }; }
same_files() { # INSTALL_FOLDER: the staged files, byte for byte
    local f
    for f in kelman.exe kelmanager.exe README.txt $(cd "$stage" && find licenses -type f); do
        cmp -s "$stage/$f" "$1/$f" || { echo "  $1/$f differs or is missing" && return 1; }
    done
    [ "$(cd "$stage" && find . | sort)" = "$(cd "$1" && find . | sort)" ] ||
        { echo "  $1 holds other files than the zip" && false; }
}
shortcut_names() { # LINK...: one of them is there and names kelmanager.exe
    local link
    for link; do
        [ -f "$link" ] && grep -aq 'kelmanager\.exe' "$link" && return 0
    done
    false
}
gone() { # PATH...
    local path
    for path; do
        [ ! -e "$path" ] || { echo "  $path is still there" && return 1; }
    done
}
key_gone() { ! reg_key_exists "$1" || { echo "  $1 is still there" && false; }; }
version_runs() { # FOLDER
    local out
    out=$(wine "$1\\kelman.exe" --version) && [[ $out == *" $version" ]] || { echo "  $out" && false; }
}

product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }
# Wine keeps the uninstall entries of both scopes there.
uninstall_key() { echo "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1"; }
product=$(product_code "$msi")
uninstall_key=$(uninstall_key "$product")
recent='HKCU\Software\kelmanager\kelmanager\Recent File List'
# Both installs set the same file type: its root follows the scope.
association() { # ROOT FOLDER
    local classes="$1\\Software\\Classes"
    equals "$(reg_value "$classes\\.fls")" NokiaKelManager.fls &&
        equals "$(reg_value "$classes\\NokiaKelManager.fls\\shell\\open\\command")" "\"$2\\kelmanager.exe\" \"%1\"" &&
        equals "$(reg_value "$classes\\NokiaKelManager.fls\\DefaultIcon")" "\"$2\\kelmanager.exe\",0"
}
association_gone() {
    key_gone "$1\\Software\\Classes\\.fls" && key_gone "$1\\Software\\Classes\\NokiaKelManager.fls"
}
# A PATH without its empty parts: Wine's removal of an entry leaves the ";"
# before it.
path_parts() { reg_value "$@" | tr ';' '\n' | sed '/^$/d' | paste -sd ';'; }
# Removal as Apps & features does it: msiexec /x with the product's code, from
# its uninstall entry.
uninstall() {
    local command
    command=$(reg_value "$uninstall_key" UninstallString)
    [[ $command == "MsiExec.exe /X$product" ]] || { echo "  the entry says: $command" && return 1; }
    msiexec /x "$product" /qn
}
# msiexec with a log of its own, whose end is shown when it fails.
msiexec() {
    local status=0
    wine msiexec "$@" /l*v "Z:$build/wine-msi.log" || status=$?
    [ "$status" = 0 ] || { echo "  exit status $status" && tail -n 15 "$build/wine-msi.log" | tr -d '\r' | sed 's/^/  /'; }
    return "$status"
}
apps_entry() { # [VERSION]
    equals "$(reg_value "$uninstall_key" DisplayName)" "Nokia KEL Manager" &&
        equals "$(reg_value "$uninstall_key" DisplayVersion)" "${1:-$version}"
}

# What Windows reads from a program's version resource (GetFileVersionInfoW).
x86_64-w64-mingw32-gcc-posix -Wall -Wextra -Wpedantic -O2 -municode -static -o "$version_info" \
    "$root/packaging/windows/version_info.c" -lversion
version_resource() { # FOLDER NAME
    local numbers want
    numbers=$(awk -F. '{ for (i = 1; i <= 4; i++) printf "%s%d", (i > 1 ? "." : ""), $i }' <<<"$version")
    want="FILEVERSION=$numbers
FileVersion=$version
ProductVersion=$version
FileDescription=*
ProductName=Nokia KEL Manager
OriginalFilename=$2
LegalCopyright=?*"
    # shellcheck disable=SC2053 # the wanted text is a pattern
    [[ $(wine "$version_info" "$1\\$2") == $want ]] ||
        { wine "$version_info" "$1\\$2" | sed 's/^/  got: /' && false; }
}

# The next version, made from the same files, for the upgrade.
next_version=$(awk -F. -v OFS=. '{ $NF = $NF + 1; print }' <<<"$version")
"$root/packaging/windows/build-msi.sh" "$stage" "$next_version" "$next_msi" >/dev/null

echo "== per user, ADDTOPATH=1"
wine reg add 'HKCU\Environment' /v PATH /d 'C:\Tools' /f >/dev/null
check "msiexec /i /qn ADDTOPATH=1 exits 0" msiexec /i "Z:$msi" /qn ADDTOPATH=1
folder="$(wine cmd /c echo %LOCALAPPDATA% | sed 's/ *$//')\\Programs\\Nokia KEL Manager"
menu="$(wine cmd /c echo %APPDATA% | sed 's/ *$//')\\Microsoft\\Windows\\Start Menu\\Programs"
ufolder=$(unix_path "$folder")
ulink=$(unix_path "$menu\\Nokia KEL Manager.lnk")
check "the files are in $folder" same_files "$ufolder"
check "the Start-menu shortcut names kelmanager.exe" shortcut_names "$ulink"
check ".fls opens in kelmanager.exe with its icon (HKCU\\Software\\Classes)" association HKCU "$folder"
check "the user's PATH ends with the install folder" equals "$(reg_value 'HKCU\Environment' PATH)" "C:\\Tools;$folder\\"
check "Apps & features lists it" apps_entry
check "kelman.exe --version runs from the install folder" version_runs "$folder"
for exe in kelman.exe kelmanager.exe; do
    check "Windows reads version $version from $exe" version_resource "$folder" "$exe"
done
# An upgrade replaces the version before, and keeps the folder on PATH.
check "msiexec /i /qn of version $next_version exits 0" msiexec /i "Z:$next_msi" /qn
old_key=$uninstall_key
product=$(product_code "$next_msi")
uninstall_key=$(uninstall_key "$product")
check "Apps & features lists version $next_version" apps_entry "$next_version"
check "Apps & features lists version $version no more" key_gone "$old_key"
check "the files are in $folder" same_files "$ufolder"
check "the user's PATH holds the install folder once" equals "$(path_parts 'HKCU\Environment' PATH)" "C:\\Tools;$folder\\"
wine reg add "$recent" /v File1 /d 'C:\Phones\demo.fls' /f >/dev/null
check "the uninstall of Apps & features (msiexec /x {code} /qn) exits 0" uninstall
check "the install folder is gone" gone "$ufolder"
check "the shortcut is gone" gone "$ulink"
check "the file type is gone" association_gone HKCU
check "the user's PATH is as it was" equals "$(path_parts 'HKCU\Environment' PATH)" 'C:\Tools'
check "Apps & features lists it no more" key_gone "$uninstall_key"
check "the installer's own key is gone" key_gone 'HKCU\Software\Nokia KEL Manager'
check "the recent-file list stays" equals "$(reg_value "$recent" File1)" 'C:\Phones\demo.fls'

echo "== for all users (ALLUSERS=1), without ADDTOPATH"
product=$(product_code "$msi")
uninstall_key=$(uninstall_key "$product")
system_env='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
system_path=$(path_parts "$system_env" PATH) || echo "  the system's PATH cannot be read"
check "msiexec /i /qn ALLUSERS=1 exits 0" msiexec /i "Z:$msi" /qn ALLUSERS=1
folder="$(wine cmd /c echo %ProgramFiles% | sed 's/ *$//')\\Nokia KEL Manager"
menu="$(wine cmd /c echo %ProgramData% | sed 's/ *$//')\\Microsoft\\Windows\\Start Menu\\Programs"
ufolder=$(unix_path "$folder")
# Windows puts it in the Start menu of all users, Wine in the user's.
ulinks=("$(unix_path "$menu\\Nokia KEL Manager.lnk")" "$ulink")
check "the files are in $folder" same_files "$ufolder"
check "the Start-menu shortcut names kelmanager.exe" shortcut_names "${ulinks[@]}"
check ".fls opens in kelmanager.exe with its icon (HKLM\\Software\\Classes)" association HKLM "$folder"
check "cmd's assoc and ftype see it" equals "$(wine cmd /c assoc .fls && wine cmd /c ftype NokiaKelManager.fls)" \
    ".fls=NokiaKelManager.fls
NokiaKelManager.fls=\"$folder\\kelmanager.exe\" \"%1\""
check "no PATH changed" equals "$(path_parts 'HKCU\Environment' PATH);$(path_parts "$system_env" PATH)" "C:\\Tools;$system_path"
check "kelman.exe --version runs from the install folder" version_runs "$folder"
check "the uninstall of Apps & features (msiexec /x {code} /qn) exits 0" uninstall
check "the install folder is gone" gone "$ufolder"
check "the shortcut is gone" gone "${ulinks[@]}"
check "the file type is gone" association_gone HKLM
check "Apps & features lists it no more" key_gone "$uninstall_key"

echo "== for all users, ADDTOPATH=1"
check "msiexec /i /qn ALLUSERS=1 ADDTOPATH=1 exits 0" msiexec /i "Z:$msi" /qn ALLUSERS=1 ADDTOPATH=1
check "the system's PATH ends with the install folder, the user's is as it was" \
    equals "$(path_parts 'HKCU\Environment' PATH);$(path_parts "$system_env" PATH)" "C:\\Tools;$system_path;$folder\\"
check "the uninstall of Apps & features exits 0" uninstall
check "no PATH holds the install folder" \
    equals "$(path_parts 'HKCU\Environment' PATH);$(path_parts "$system_env" PATH)" "C:\\Tools;$system_path"
check "the install folder is gone" gone "$ufolder"
check "the installer's own key is gone" key_gone 'HKLM\Software\Nokia KEL Manager'

if [ "$failures" -ne 0 ]; then
    echo "What Wine said:" && grep -v 'Unable to find the specified registry' "$build/wine-msi.err" | sed 's/^/  /'
    echo "$failures checks of the installer failed" >&2
    exit 1
fi
echo "the installer installs and removes cleanly, per user and for all users"
