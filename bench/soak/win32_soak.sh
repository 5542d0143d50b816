#!/usr/bin/env bash
# Runs the Win32 soak (win32_soak.exe of the `windows` build, over the engine stand-ins) under Wine
# with the build's own prefix and the null display (tools/wine-session.sh, as the tests run), then
# plots its samples (gnuplot: bash tools/install-deps.sh --bench).
#   bench/soak/win32_soak.sh [ROUNDS] [BLOCK] [OUTPUT_PREFIX]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-5000} block=${2:-100} prefix=${3:-win32-soak}

bash "$root/tools/wine-session.sh" /usr/lib/wine/wine64 "$root/build/windows/tests/win32/win32_soak.exe" \
    "$rounds" "$block" "$prefix.tsv"

if command -v gnuplot >/dev/null; then
    gnuplot <<PLOT
set terminal pngcairo size 900,640 font ',9'
set output '$prefix.png'
set multiplot layout 2,1 title 'Win32 host soak under Wine: samples after each block of rounds'
set key outside right
set grid
set xlabel 'round'
set ylabel 'count'
plot '$prefix.tsv' using 1:2 with lines title 'handles', '' using 1:3 with lines title 'USER objects', \
     '' using 1:4 with lines title 'GDI objects', '' using 1:6 with lines title 'listed handles', \
     '' using 1:7 with lines title 'windows'
set ylabel 'MiB'
plot '$prefix.tsv' using 1:(\$5/1024) with lines title 'private bytes', '' using 1:(\$8/1024) with lines title 'commit charge'
unset multiplot
PLOT
    echo "plot: $prefix.png"
else
    echo "no plot: gnuplot is missing (bash tools/install-deps.sh --bench)" >&2
fi
