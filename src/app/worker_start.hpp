// How a screen starts its job thread: through the state's `start_thread` seam when a test set one,
// else a detached thread. A thread the system refuses gives false; the body, with the sender it
// holds, is then dropped, which its receiver reads as a lost job.
#pragma once

#include <functional>

namespace app {

class MessengerApp;

bool start_worker(MessengerApp &app, std::function<void()> body);

} // namespace app
