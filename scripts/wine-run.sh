#!/usr/bin/env bash
# Runs a Windows program under Wine with a Wine prefix of its own, so that
# runs never share or change the user's ~/.wine. The prefix is made once per
# build tree (KEL_WINEPREFIX, or build/windows/wine) and reused; a run passes
# on the program's exit status.
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENT...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${KEL_WINEPREFIX:-$here/build/windows/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine spells Windows names in the charset of the Unix locale: without a UTF-8
# one (no LANG at all, as under env -i or in a bare system) a name beyond
# ASCII cannot be made. C.UTF-8 is always there on Debian.
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
*[Uu][Tt][Ff]-8* | *[Uu][Tt][Ff]8*) ;;
*) export LC_ALL=C.UTF-8 ;;
esac
wine=${KEL_WINE:-/usr/lib/wine/wine64}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    # One set-up at a time: ctest starts several tests at once. What Wine
    # starts here outlives the set-up, so it gets no copy of the lock.
    (
        flock 9
        [ -f "$WINEPREFIX/system.reg" ] || { "$wine" wineboot --init >/dev/null 2>&1 9>&- || true; }
    ) 9>"$WINEPREFIX.lock"
fi
# One server for the whole run, kept 30 s past its last client: a server that
# stops between two tests can meet the next one's start as it goes, and that
# test fails before it runs ("recvmsg: Connection reset by peer"). Where one
# runs already, this start just ends (status 2).
#
# The first program on a new server starts Wine's own services (services.exe,
# winedevice.exe, plugplay.exe, svchost.exe, rpcss.exe), and they inherit its
# stderr. They live as long as the server, so a test whose program started
# them would hold ctest's pipe open for the server's 30 s. A program of ours
# with no output starts them instead, and the others wait for it. The server
# and the services get no copy of the lock, which they would hold as long.
server=${KEL_WINESERVER:-$(dirname "$wine")/wineserver64}
if [ -x "$server" ]; then
    (
        flock 9
        started=0
        "$server" -p30 </dev/null >/dev/null 2>&1 9>&- || started=$?
        if [ "$started" = 0 ]; then
            "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
        fi
    ) 9>"$WINEPREFIX.server.lock"
fi
exec "$wine" "$@"
