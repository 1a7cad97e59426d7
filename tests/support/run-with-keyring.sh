#!/usr/bin/env bash
# Runs a command against a real Secret Service: a private session bus with gnome-keyring's
# secrets component, unlocked, keeping its keyring files in a throw-away home folder.
set -euo pipefail

if [ -z "${VELMORA_KEYRING_BUS:-}" ]; then
  export VELMORA_KEYRING_BUS=1
  # dbus-daemon warns that it cannot raise its descriptor limit inside containers; that is noise.
  exec dbus-run-session -- "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/velmora-keyring.XXXXXX")
cleanup() {
  if [ -n "${daemon_pid:-}" ]; then kill "$daemon_pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

export HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# A password on stdin creates and unlocks the login keyring, which becomes the default collection;
# an empty one leaves no collection, and storing would then wait for a prompt nobody can answer.
printf 'velmora-test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
daemon_pid=$(pgrep -n -u "$(id -u)" gnome-keyring-d || true)

for _ in $(seq 1 50); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
       grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done

"$@"
