// How the screens start a worker's thread: through the application state's seam when a test put
// one there, else as a detached thread.
#pragma once

#include <functional>

namespace app {
class MessengerApp;
}

namespace screens::worker_thread {

// False when the system refuses a thread: the body, with its sender, is then dropped, which its
// receiver reads as a lost job.
bool spawn(app::MessengerApp &app, std::function<void()> body);

} // namespace screens::worker_thread
