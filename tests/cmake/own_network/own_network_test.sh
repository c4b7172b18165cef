#!/usr/bin/env bash
# Passes when own_network.sh runs its program in a network namespace other than the caller's, with its
# loopback device up and its arguments passed as they are, or, where the machine makes no namespace,
# runs it as it is.
# Usage: own_network_test.sh <own_network.sh>
set -euo pipefail
wrapper=$1
if [ "$(id -u)" = 0 ]; then own=(unshare -n); else own=(unshare -rn); fi
outside=$(readlink /proc/self/ns/net)
inside=$("$wrapper" readlink /proc/self/ns/net)
args=$("$wrapper" printf '%s|' 'two words' '$HOME' '')
if [ "$args" != 'two words|$HOME||' ]; then
  echo "FAIL: the program was given: $args"
  exit 1
fi
if ! "${own[@]}" true 2>/dev/null; then
  [ "$inside" = "$outside" ] || { echo "FAIL: no namespace can be made, yet the program ran elsewhere"; exit 1; }
  echo "own_network: this machine makes no network namespace; the program runs as it is"
  exit 0
fi
if [ "$inside" = "$outside" ]; then
  echo "FAIL: the program ran in the caller's network namespace"
  exit 1
fi
if ! "$wrapper" ip -brief link show lo | grep -q 'UP'; then
  echo "FAIL: the loopback device is down"
  exit 1
fi
echo "own_network: the program runs in a network namespace of its own, its loopback device up"
