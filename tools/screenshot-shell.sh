#!/usr/bin/env bash
# Starts the shell, waits for its main window and its page, saves a screenshot, closes the window.
#   tools/screenshot-shell.sh SHELL_BINARY OUTPUT.png
set -euo pipefail
shell_binary=$1 output=$2

"$shell_binary" &
shell=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Merrowin$' | head -n 1)
sleep 3  # let the page finish loading and painting
xdotool windowactivate --sync "$window" 2>/dev/null || true
scrot --focused --border --overwrite "$output"
wmctrl -i -c "$window"
wait "$shell"
