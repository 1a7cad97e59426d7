#include "app/worker_start.hpp"

#include <memory>
#include <system_error>
#include <thread>

#include "app/messenger_app.hpp"

namespace app {

void start_counted_worker(MessengerApp &app, std::function<void()> body) {
  auto live = std::make_shared<LiveThreads::Token>(app.live_threads.enter());
  std::function<void()> counted = [live = std::move(live), body = std::move(body)]() mutable {
    body();
    // What the job captured goes before the count falls.
    body = nullptr;
  };
  if (app.start_thread)
    app.start_thread(std::move(counted));
  else
    std::thread(std::move(counted)).detach();
}

bool start_worker(MessengerApp &app, std::function<void()> body) {
  try {
    start_counted_worker(app, std::move(body));
    return true;
  } catch (const std::system_error &) {
    return false;
  }
}

} // namespace app
