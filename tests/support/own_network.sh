#!/usr/bin/env bash
# Runs a test program in a network namespace of its own, with only a loopback device, where the machine
# lets it make one. The client lets the system choose free ports and hands them to its core, which binds
# them a moment later: in the machine's own namespace a test running beside this one may take such a
# port in between, and the core then fails to start. Elsewhere the program runs as it is.
#
# A user who is not root makes the namespace as root of a user namespace of its own, brings the loopback
# device up and opens the ports below 1024 there (a test may serve on 443, as root could); the program
# then runs in a nested user namespace as that user again, with no capability, so files refuse it what
# they refuse the user (a folder without write bits), not what they refuse root.
# Usage: own_network.sh <program> [arguments...]
if [ "$(id -u)" = 0 ]; then
  own=(unshare -n)
  prepare='ip link set lo up'
  as_user=()
else
  own=(unshare -rn)
  prepare='ip link set lo up && echo 0 >/proc/sys/net/ipv4/ip_unprivileged_port_start'
  as_user=(unshare --map-user="$(id -u)" --map-group="$(id -g)")
fi
if "${own[@]}" sh -c "$prepare && exec \"\$@\"" own_network "${as_user[@]}" true 2>/dev/null; then
  exec "${own[@]}" sh -c "$prepare && exec \"\$@\"" own_network "${as_user[@]}" "$@"
fi
exec "$@"
