#!/usr/bin/env bash
# Runs a command (ctest, or a program through Wine) against the `windows` build's Wine prefix: made
# on first use (about 5 s), with Wine's null graphics driver so that windows and message boxes need
# no display, and with one wineserver kept running for the whole command (otherwise every Wine
# program waits for a new one to start) and ended with it.
#   tools/wine-session.sh COMMAND [ARG...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

export WINEPREFIX="$root/build/windows/wine"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here uses .NET or the HTML engine, and Wine would offer to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
mkdir -p "$WINEPREFIX"

# A new prefix starts its desktop process before the null driver is chosen, and that process keeps
# its failed display for the server's life: set the driver, then start the server again.
if ! grep -qs '^"Graphics"="null"' "$WINEPREFIX/user.reg"; then
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
fi
# Detached from our pipes, or the caller would wait for the server to end. It refuses to start when
# a server already runs for this prefix: another run's, which this one must not share or end.
if ! wineserver -p </dev/null >/dev/null 2>&1; then
    echo "wine-session: a wineserver already runs for $WINEPREFIX (another run?);" \
        "end it with: WINEPREFIX=$WINEPREFIX wineserver -k" >&2
    exit 2
fi
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Wine's own services start with the first program and keep its standard output open, so a caller
# reading it (CTest) would wait for them: start them here.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1

"$@"
