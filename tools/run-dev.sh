#!/usr/bin/env bash
# Builds the shell with the dev preset and runs it against the local development server on
# http://localhost:4000/. Without a display it runs the shell in a private X server instead and
# saves a screenshot of the main window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset dev
cmake --build --preset dev

build/dev/tools/devserver/merrowin-devserver --port 4000 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/4000) 2>/dev/null && break; sleep 0.05; done

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  build/dev/src/lib/merrowin-desktop
else
  screenshot="$PWD/merrowin-screenshot.png"
  bash tools/desktop-session.sh bash tools/screenshot-shell.sh build/dev/src/lib/merrowin-desktop "$screenshot"
  echo "No display here: the shell ran in a private X server. Its main window: $screenshot"
fi
