#!/usr/bin/env bash
# Runs a command on an X server of its own: Xvfb on a display it picks itself (so parallel tests
# never race for one), with OpenGL from Mesa's software rasteriser.
set -euo pipefail

dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-xvfb.XXXXXX")
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset \
  3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!
cleanup() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# Xvfb writes the display number once it accepts connections; EOF means it failed to start.
number=""
read -r number <"$dir/display" || true
if [ -z "$number" ]; then
  echo "run-with-xvfb: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$number"
unset WAYLAND_DISPLAY
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-x11}"
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
# GTK's accessibility bridge starts a bus of its own per process; on a loaded machine that start
# outlasts what a test waits for (the tray's registration). Nothing here tests accessibility.
export NO_AT_BRIDGE=1
# Mesa's driver and Xlib keep small allocations to process exit whose stacks cannot be unwound
# (no frame pointers), so they cannot be suppressed by name; leak checking is off for GUI tests.
# Address and undefined-behaviour checks stay on.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
status=0
"$@" || status=$?
exit "$status"
