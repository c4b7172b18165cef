#!/bin/sh
# The client connected and idle with its window hidden, in a desktop session of its own (X server and
# session bus; its own XDG_RUNTIME_DIR so no other session's bus is shared).
# Usage: bench/idle/idle.sh [minutes (10)] [hidden | open (the window left open)]
# Needs `cmake --build build --target bench_idle` and, from the e2e preset (loopback endpoints),
# `cmake --build build-e2e --target real_client_app`. Holds the client's fixed ports for the whole run.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR WEBKIT_DISABLE_DMABUF_RENDERER=1 GDK_BACKEND=x11
unset NO_AT_BRIDGE
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
  "$root/build/bench/idle/bench_idle" "$root/build-e2e/tests/e2e/real_client/app" "${1:-10}" "${2:-hidden}"
