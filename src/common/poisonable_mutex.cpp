#include "common/poisonable_mutex.hpp"

#include <exception>

namespace common {

PoisonableMutex::Guard::Guard(PoisonableMutex &mutex)
    : mutex_(&mutex), exceptions_at_lock_(std::uncaught_exceptions()) {}

PoisonableMutex::Guard::Guard(Guard &&other) noexcept
    : mutex_(other.mutex_), exceptions_at_lock_(other.exceptions_at_lock_) {
  other.mutex_ = nullptr;
}

PoisonableMutex::Guard::~Guard() {
  if (mutex_ == nullptr) return;
  if (std::uncaught_exceptions() > exceptions_at_lock_) mutex_->poisoned_ = true;
  mutex_->mutex_.unlock();
}

void PoisonableMutex::Guard::poison() {
  if (mutex_ != nullptr) mutex_->poisoned_ = true;
}

std::optional<PoisonableMutex::Guard> PoisonableMutex::lock() {
  mutex_.lock();
  if (poisoned_) {
    mutex_.unlock();
    return std::nullopt;
  }
  return Guard(*this);
}

bool PoisonableMutex::poisoned() const {
  std::lock_guard guard(mutex_);
  return poisoned_;
}

} // namespace common
