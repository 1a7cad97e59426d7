/*
 * Keeps one process-wide handler and calls it outside the lock; the atomic flag lets log_enabled
 * answer without locking.
 */
#include "rtc/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace rtc {

namespace {

std::mutex handler_mutex;
std::shared_ptr<const LogHandler> installed;
std::atomic<bool> any{false};

} // namespace

void set_log_handler(LogHandler handler) {
  std::lock_guard lock(handler_mutex);
  installed = handler ? std::make_shared<const LogHandler>(std::move(handler)) : nullptr;
  any = installed != nullptr;
}

bool log_enabled(LogLevel) { return any.load(std::memory_order_relaxed); }

void log(LogLevel level, const std::string &text) {
  std::shared_ptr<const LogHandler> handler;
  {
    std::lock_guard lock(handler_mutex);
    // The copy keeps a replaced handler alive during its call, and the handler may itself log or
    // install another.
    handler = installed;
  }
  if (handler) {
    (*handler)(level, text);
  }
}

} // namespace rtc
