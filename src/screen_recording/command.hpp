// The recorder's command, sent from the interface thread to the recording thread. The stop
// command is also what the recorder's drop sends before it waits for the thread.
#pragma once

namespace screen_recording {

enum class Command { Pause, Resume, Stop };

} // namespace screen_recording
