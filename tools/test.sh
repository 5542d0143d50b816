#!/usr/bin/env bash
# Builds the shell with the test preset and runs every test in a private desktop session on a
# private loopback network.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset test
cmake --build --preset test
bash tools/private-network.sh bash tools/desktop-session.sh ctest --preset test
