#!/usr/bin/env bash
# Runs Velmora against the development server on 127.0.0.1.
#
#   scripts/run-dev.sh          starts the server and a first window; closing the window stops
#                               the server
#   scripts/run-dev.sh second   a second window (another device) on the server already running
#   scripts/run-dev.sh game     a stand-in game in the first window's home, until Ctrl+C: a copy
#                               of sleep beside a Godot pack under ~/Games, which that window
#                               finds and offers to add to the catalog
#
# On this server Bob's phone plays a game, so a signed-in Ann hears that he is playing.
# The server prints the two accounts and, as they are sent, the sign-in codes. Every window has
# its own home, XDG folders and runtime folder under build/default/dev/<window> (emptied when the
# window starts) and its own throw-away keyring on a private session bus, so nothing of the
# user's is read or written. VELMORA_BUILD_DIR names another build folder. A build configured with
# the tests' update key (see README) is offered a newer release whose installer installs nothing:
# installing it from the banner closes the window, and the updater starts it again.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD_DIR:-$root/build/default}
dev=$build/dev
server_bin=$build/tests/support/dev_server/velmora_dev_server
app_bin=$build/src/app/Velmora
env_file=$dev/server.env
pid_file=$dev/server.pid

case "${1:-first}" in
  first) window=first ;;
  second) window=second ;;
  game) window=game ;;
  *) echo "usage: scripts/run-dev.sh [second|game]" >&2; exit 2 ;;
esac

if [ "$window" = game ]; then
  home=$dev/first/home
  if [ ! -d "$home" ]; then
    echo "run-dev: no first window has run yet; start one with scripts/run-dev.sh" >&2
    exit 1
  fi
  game_dir="$home/Games/Moon Lake"
  mkdir -p "$game_dir"
  cp /bin/sleep "$game_dir/moon-lake.x86_64"
  printf 'GDPC' > "$game_dir/moon-lake.pck"
  echo "run-dev: the stand-in game runs until Ctrl+C"
  exec "$game_dir/moon-lake.x86_64" infinity
fi

for binary in "$server_bin" "$app_bin"; do
  if [ ! -x "$binary" ]; then
    echo "run-dev: $binary is missing; build first (cmake --build --preset default)" >&2
    exit 1
  fi
done
mkdir -p "$dev"

server_running() {
  [ -f "$pid_file" ] && [ -f "$env_file" ] && kill -0 "$(cat "$pid_file")" 2>/dev/null
}

run_window() {
  local home=$dev/$1
  rm -rf "$home"
  mkdir -p "$home/home" "$home/data" "$home/config" "$home/cache" "$home/state"
  mkdir -m 0700 "$home/run"
  # The window gets a runtime folder of its own (its single-instance socket lives there): a
  # Wayland display named relative to the old one is named by its full path instead.
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ -n "${XDG_RUNTIME_DIR:-}" ] &&
     [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
    export WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY
  fi
  # shellcheck disable=SC1090
  . "$env_file"
  # The window's private session bus cannot lead the desktop libraries to the accessibility bus,
  # and their warning about it would land among the server's sign-in codes.
  "$root/tests/support/run-with-keyring.sh" env NO_AT_BRIDGE=1 HOME="$home/home" \
    XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" "$root/scripts/dev-window.sh" "$app_bin"
}

if [ "$window" = second ]; then
  if ! server_running; then
    echo "run-dev: no development server is running; start one with scripts/run-dev.sh" >&2
    exit 1
  fi
  run_window second
  exit 0
fi

if server_running; then
  echo "run-dev: a development server is already running; add a window with" \
       "scripts/run-dev.sh second" >&2
  exit 1
fi
rm -f "$env_file"
# A build configured with the tests' update key is offered a newer release it can install.
offer=()
test_key=$(tr -d '\n' < "$root/tests/app/data/update/test-public-key.txt")
if grep -qxF "VELMORA_UPDATE_PUBLIC_KEY:STRING=$test_key" "$build/CMakeCache.txt" 2>/dev/null; then
  offer=(--offer-update)
fi
"$server_bin" --env-file "$env_file" --phone-game "${offer[@]}" &
server_pid=$!
echo "$server_pid" > "$pid_file"
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$pid_file"
}
trap stop_server EXIT

# The server writes its environment lines once its accounts and chats are ready.
until [ -f "$env_file" ]; do
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "run-dev: the development server did not start" >&2
    exit 1
  fi
  sleep 0.2
done
run_window first
