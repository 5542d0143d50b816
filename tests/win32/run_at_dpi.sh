#!/usr/bin/env bash
# Runs one Win32 test program at another DPI: in a Wine prefix of its own beside the suite's (made
# on first use, about 5 s), with Wine's null graphics driver and LogPixels set, under a wineserver
# of its own that ends with the run. Tests sharing a prefix take one CTest resource lock.
# Usage: run_at_dpi.sh DPI PROGRAM [ARGUMENTS...]
set -euo pipefail
dpi=$1
shift
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}-dpi$dpi"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export MERROWIN_EXPECTED_DPI=$dpi
wine=/usr/lib/wine/wine64
mkdir -p "$WINEPREFIX"
if ! grep -qs "^\"LogPixels\"=dword:$(printf '%08x' "$dpi")" "$WINEPREFIX/user.reg"; then
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1
    # The display and its DPI are read when the server's desktop starts: start it again.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
fi
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
"$wine" "$@"
