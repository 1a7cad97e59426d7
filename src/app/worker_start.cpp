/*
 * Starts a job body on a detached thread, or through the seam if one is set, and holds a count
 * token until the body is gone. The public functions share `start_counted` and differ in how a
 * refused thread is reported.
 */
#include "app/worker_start.hpp"

#include <memory>
#include <system_error>
#include <thread>

#include "app/messenger_app.hpp"

namespace app {

namespace {

void start_counted(const LiveThreads &live_threads,
                   const std::function<void(std::function<void()>)> &seam,
                   std::function<void()> body) {
  // Entered before the thread exists. A `std::function` must be copyable, so the token sits behind
  // a shared pointer and copies of the job count once.
  auto live = std::make_shared<LiveThreads::Token>(live_threads.enter());
  std::function<void()> counted = [live = std::move(live), body = std::move(body)]() mutable {
    body();
    // What the job captured goes before the count falls.
    body = nullptr;
  };
  if (seam)
    seam(std::move(counted));
  else
    std::thread(std::move(counted)).detach();
}

} // namespace

void start_counted_worker(MessengerApp &app, std::function<void()> body) {
  start_counted(app.live_threads, app.start_thread, std::move(body));
}

std::function<bool(std::function<void()>)> counted_starter(const MessengerApp &app) {
  return [live = app.live_threads, seam = app.start_thread](std::function<void()> body) {
    try {
      start_counted(live, seam, std::move(body));
      return true;
    } catch (const std::system_error &) {
      return false;
    }
  };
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
