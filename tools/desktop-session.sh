#!/usr/bin/env bash
# Runs a command inside a private desktop session: an X server (Xvfb) with a window manager
# (openbox), a D-Bus session bus and an unlocked Secret Service (gnome-keyring), with HOME and the
# XDG folders in a temporary directory. The tests and the headless demo run in it.
#   tools/desktop-session.sh COMMAND [ARG...]
set -euo pipefail

session_dir=$(mktemp -d /tmp/merrowin-session.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$session_dir"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it once it accepts connections: a number
# chosen here could be taken by another session starting at the same moment, and both would then
# talk to whichever server won.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$session_dir/display" >"$session_dir/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -qs . "$session_dir/display" && break; sleep 0.05; done
display=$(head -n1 "$session_dir/display")
[[ -n "$display" ]] || { cat "$session_dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

export HOME="$session_dir/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$session_dir/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# No accessibility bus: nothing in this session reads it.
export NO_AT_BRIDGE=1

openbox --sm-disable >"$session_dir/openbox.log" 2>&1 &
pids+=($!)

# The keyring daemon unlocks the login collection with the password on its standard input.
dbus-run-session -- bash -c '
  echo -n merrowin | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
  exec "$@"' desktop-session "$@"
