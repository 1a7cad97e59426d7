// The GStreamer side of media playback that other parts of the program share. Today it holds the
// process-wide start of GStreamer; the player engine joins it with the attachment screens.
#pragma once

#include <expected>
#include <string>

namespace media_player {

// Starts GStreamer once per process; every later call gets the kept outcome (true, or false with
// the error text in `initialize_gstreamer_error`). Any thread.
bool initialize_gstreamer();
// The kept error text of a failed start; empty when it succeeded or has not run.
std::string initialize_gstreamer_error();

} // namespace media_player
