#!/usr/bin/env bash
# Runs a command in a private network namespace with only its own loopback interface, so the
# fixed loopback ports the tests serve on cannot collide with anything else on the machine
# (another test run, a development server). Where the kernel or the sandbox refuses a new
# namespace, the command runs on the machine's network with a warning.
#   tools/private-network.sh COMMAND [ARG...]
set -euo pipefail

if [[ "${MERROWIN_PRIVATE_NETWORK:-}" == 1 ]]; then
  ip link set lo up
  exec "$@"
fi

unshare_args=(--net)
[[ $(id -u) -eq 0 ]] || unshare_args+=(--map-root-user)
if unshare "${unshare_args[@]}" ip link set lo up 2>/dev/null; then
  MERROWIN_PRIVATE_NETWORK=1 exec unshare "${unshare_args[@]}" bash "$0" "$@"
fi
echo "warning: no private network namespace here; the tests use the machine's loopback ports" >&2
exec "$@"
