#!/usr/bin/env bash
# Runs a command on a private session bus of its own, so that services a test plays (the
# notification server, the tray's watcher) never meet the desktop's.
set -euo pipefail
unset DBUS_SESSION_BUS_ADDRESS
# dbus-daemon warns that it cannot raise its descriptor limit inside containers; that is noise.
exec dbus-run-session -- "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
