#!/usr/bin/env bash
# Runs a Windows program with windows under Wine on a virtual display: a
# display of its own (xvfb-run), a Wine prefix of its own beside the build's,
# in which Wine draws the window frames itself (there is no window manager).
#   tests/win32/run-gui.sh PROGRAM.exe [ARGUMENT...]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
export KEL_WINEPREFIX=${KEL_WINEPREFIX:-$here/build/windows/wine-gui}
wine=${KEL_WINE:-/usr/lib/wine/wine64}
if [ ! -f "$KEL_WINEPREFIX/system.reg" ]; then
    "$here/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
    WINEPREFIX=$KEL_WINEPREFIX WINEDEBUG=-all "$wine" reg add 'HKCU\Software\Wine\X11 Driver' \
        /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
    WINEPREFIX=$KEL_WINEPREFIX WINEDEBUG=-all "$wine" reg add 'HKCU\Software\Wine\X11 Driver' \
        /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
fi
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" "$here/scripts/wine-run.sh" "$@" || status=$?
# The prefix's server goes with the display.
WINEPREFIX=$KEL_WINEPREFIX "${wine%/*}/wineserver" -k 2>/dev/null || true
exit $status
