// How a screen starts its job thread: through the state's `start_thread` seam when a test set one,
// else a detached thread. The thread is counted in the state's live threads from before its start
// until the body and everything it holds (its client core, its store, its sender) are gone, so
// whoever waits for the count never sees a job still closing its store. A thread the system
// refuses gives false; the body, with the sender it holds, is then dropped, which its receiver
// reads as a lost job.
#pragma once

#include <functional>

namespace app {

class MessengerApp;

bool start_worker(MessengerApp &app, std::function<void()> body);
// The same, throwing the system's std::system_error instead, for a caller that shows its text.
void start_counted_worker(MessengerApp &app, std::function<void()> body);
// The same start as `start_worker`, holding copies of the state's count and seam rather than the
// state: for a dispatcher thread that starts jobs until it ends, which may be after the state.
std::function<bool(std::function<void()>)> counted_starter(const MessengerApp &app);

} // namespace app
