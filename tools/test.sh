#!/usr/bin/env bash
# Builds the shell with the test preset and runs every test in a private desktop session on a
# private loopback network; then the Windows cross-build (`windows` preset) and its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh --windows

# The Windows libraries (about 20 minutes on a new machine, seconds once cached outside the clone)
# are built while the Linux build runs: much of their time is single-threaded configure scripts.
# The windows configure below takes the same lock, so it waits for them and then reuses them; if
# they failed, it builds them again and shows why.
mkdir -p build
setsid bash tools/windows-deps.sh >/dev/null 2>build/windows-deps.log &
windows_deps=$!
# If a later step fails, the libraries' build (its own process group) ends with the script.
trap 'kill -- -"$windows_deps" 2>/dev/null || true' EXIT

cmake --preset test
cmake --build --preset test
# The benchmarks are built (not run) so that the optimised build and its stricter warnings cannot
# break unnoticed; this too overlaps the Windows libraries' build.
cmake --preset bench
cmake --build --preset bench
wait "$windows_deps" || echo "the Windows libraries failed (build/windows-deps.log); trying once more" >&2
cmake --preset windows
cmake --build --preset windows

bash tools/private-network.sh bash tools/desktop-session.sh ctest --preset test
bash tools/wine-ctest.sh
