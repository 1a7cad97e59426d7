/*
 * Runs the body through the state's starter or a detached thread; only std::system_error becomes
 * false, other exceptions reach the caller.
 */
#include "screens/worker_thread.hpp"

#include <system_error>
#include <thread>

#include "app/messenger_app.hpp"

namespace screens::worker_thread {

bool spawn(app::MessengerApp &app, std::function<void()> body) {
  try {
    if (app.start_thread)
      app.start_thread(std::move(body));
    else
      std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error &) {
    return false;
  }
}

} // namespace screens::worker_thread
