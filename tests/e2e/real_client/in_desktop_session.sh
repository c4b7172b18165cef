#!/bin/sh
# Runs a command in a desktop session of its own: an X server, a session bus, and the accessibility
# bus the tests read the screen through. Its socket goes to a fresh private folder: without
# XDG_RUNTIME_DIR every session of the user shares ~/.cache/at-spi/bus, and a session that ends
# removes it from under the others. -noreset: the X server would otherwise reset once a test's client
# has gone, and a client connecting during that reset finds no display.
set -eu
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset" "$@"
