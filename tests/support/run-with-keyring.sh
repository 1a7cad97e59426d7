#!/usr/bin/env bash
# Runs a command against a real Secret Service: a private session bus with gnome-keyring's
# secrets component, unlocked, keeping its keyring files in a throw-away home folder.
set -euo pipefail

if [ -z "${VELMORA_KEYRING_BUS:-}" ]; then
  # The throw-away home is made before the bus starts, so that anything the bus itself launches
  # sees it too and never the real home.
  # In memory when it can be: the daemon writes the whole keyring file at every change, and on a
  # loaded disk its syncs made the keyring tests' time depend on what else the machine did.
  base=${TMPDIR:-/tmp}
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
  home=$(mktemp -d "$base/velmora-keyring.XXXXXX")
  export VELMORA_KEYRING_BUS=1
  export HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
  export XDG_RUNTIME_DIR="$home/run"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  status=0
  # dbus-daemon warns that it cannot raise its descriptor limit inside containers; that is noise.
  dbus-run-session -- "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2) || status=$?
  rm -rf "$home"
  exit "$status"
fi

cleanup() {
  if [ -n "${daemon_pid:-}" ]; then kill "$daemon_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# A password on stdin creates and unlocks the login keyring, which becomes the default collection;
# an empty one leaves no collection, and storing would then wait for a prompt nobody can answer.
# In the foreground its pid is ours: keyring tests run in parallel, each with its own daemon, and
# one must never stop another's.
printf 'velmora-test-keyring' |
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
daemon_pid=$!

for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
       grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done

"$@"
