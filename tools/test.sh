#!/usr/bin/env bash
# Builds the shell with the test preset and runs every test in a private desktop session on a
# private loopback network; then cross-builds the Windows side (windows preset) and runs its tests
# under Wine. The Windows libraries are built once per machine (about 20 minutes, cached outside the
# clone by tools/windows-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh --windows
cmake --preset test
cmake --build --preset test
bash tools/private-network.sh bash tools/desktop-session.sh ctest --preset test

cmake --preset windows
cmake --build --preset windows
bash tools/wine-ctest.sh
