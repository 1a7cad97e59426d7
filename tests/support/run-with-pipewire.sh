#!/usr/bin/env bash
# Runs a command inside a PipeWire session of its own (the daemon and its session manager, on a
# private session bus and runtime folder), with a stand-in screen: a live test picture offered as
# a video source node. The node's id is in VELMORA_TEST_SCREEN_NODE.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [[ -z "${VELMORA_PIPEWIRE_SESSION:-}" ]]; then
  export VELMORA_PIPEWIRE_SESSION=1
  exec "$here/run-with-session-bus.sh" "$0" "$@"
fi

runtime="$(mktemp -d /tmp/velmora-pipewire.XXXXXX)"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
# The daemons' own configuration only; nothing of the machine's user session.
export PIPEWIRE_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$runtime/config" XDG_STATE_HOME="$runtime/state"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [[ -n "${VELMORA_KEEP_PIPEWIRE:-}" ]] || rm -rf "$runtime"
}
trap cleanup EXIT

# Waits (up to 20 s) until the command succeeds.
wait_until() {
  for _ in $(seq 200); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  echo "run-with-pipewire: gave up waiting for: $*" >&2
  return 1
}

pipewire > "$runtime/pipewire.log" 2>&1 &
pids+=($!)
wait_until test -S "$runtime/pipewire-0"
wireplumber > "$runtime/wireplumber.log" 2>&1 &
pids+=($!)

node_name="velmora-test-screen"
gst-launch-1.0 -q videotestsrc is-live=true pattern=smpte \
  ! video/x-raw,format=BGRx,width=320,height=240,framerate=30/1 \
  ! pipewiresink mode=provide \
    stream-properties="props,media.class=Video/Source,node.name=$node_name" \
  > "$runtime/screen.log" 2>&1 &
pids+=($!)

node_id() {
  pw-cli ls Node 2>/dev/null | awk -v name="node.name = \"$node_name\"" '
    /^[[:space:]]*id [0-9]+,/ { id = $2; sub(",", "", id) }
    index($0, name) { print id; exit }'
}
has_node() { [[ -n "$(node_id)" ]]; }
wait_until has_node || { tail -n 20 "$runtime"/*.log >&2; exit 1; }
VELMORA_TEST_SCREEN_NODE="$(node_id)"
export VELMORA_TEST_SCREEN_NODE

status=0
"$@" || status=$?
if ((status != 0)); then
  echo "run-with-pipewire: the daemons' logs follow" >&2
  tail -n 20 "$runtime"/*.log >&2 || true
fi
exit "$status"
