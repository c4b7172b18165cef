#!/usr/bin/env bash
# Runs a test program in a network namespace of its own, with only a loopback device, where the machine
# lets it make one. The client lets the system choose free ports and hands them to its core, which binds
# them a moment later: in the machine's own namespace a test running beside this one may take such a
# port in between, and the core then fails to start. Elsewhere the program runs as it is.
# Usage: own_network.sh <program> [arguments...]
if [ "$(id -u)" = 0 ]; then own=(unshare -n); else own=(unshare -rn); fi
if "${own[@]}" ip link set lo up 2>/dev/null; then
  exec "${own[@]}" sh -c 'ip link set lo up && exec "$@"' own_network "$@"
fi
exec "$@"
