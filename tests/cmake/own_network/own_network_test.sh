#!/usr/bin/env bash
# Passes when own_network.sh runs its program in a network namespace other than the caller's, with its
# loopback device up, its arguments passed as they are and as the caller's own user: files refuse it what
# they refuse the caller (a folder without write bits stops a caller who is not root), and it may serve
# on a port below 1024 as root may. Where the machine makes no namespace, it runs the program as it is.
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
if [ "$("$wrapper" id -u)" != "$(id -u)" ]; then
  echo "FAIL: the program ran as user $("$wrapper" id -u), not as the caller ($(id -u))"
  exit 1
fi
if [ "$(id -u)" != 0 ]; then
  locked=$(mktemp -d)
  trap 'chmod u+w "$locked" && rm -rf "$locked"' EXIT
  chmod 0555 "$locked"
  if "$wrapper" sh -c 'echo x >"$1/file"' own_network "$locked" 2>/dev/null; then
    echo "FAIL: the program wrote into a folder without write bits, which its user cannot"
    exit 1
  fi
fi
if ! "$wrapper" perl -MIO::Socket::INET -e \
  'IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 443, Listen => 1, ReuseAddr => 1) or die "$!\n"'; then
  echo "FAIL: the program cannot serve on port 443 of its own loopback device"
  exit 1
fi
echo "own_network: the program runs in a network namespace of its own, its loopback device up, as its caller's user"
