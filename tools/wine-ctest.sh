#!/usr/bin/env bash
# Runs the tests of the `windows` preset under Wine, in the build's own prefix with one wineserver
# for the whole run (tools/wine-session.sh). Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash tools/wine-session.sh ctest --preset windows "$@"
