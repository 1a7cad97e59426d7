// A mutex that remembers a holder which left abnormally.
//
// C++ mutexes unlock quietly when their holder unwinds, so whatever the lock protects (a cache
// entry, a session being rotated) may be left half done with nobody told. A `PoisonableMutex`
// is marked poisoned when a guard is destroyed by an exception or when its holder calls
// `Guard::poison` after catching one; from then on every `lock` in the process fails. Nothing
// ever clears the mark.
#pragma once

#include <mutex>
#include <optional>

namespace common {

class PoisonableMutex {
public:
  class Guard {
  public:
    Guard(Guard &&other) noexcept;
    Guard &operator=(Guard &&) = delete;
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    ~Guard();

    // Marks the mutex poisoned; the lock is still released when the guard goes.
    void poison();

  private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex &mutex);
    PoisonableMutex *mutex_;
    int exceptions_at_lock_;
  };

  PoisonableMutex() = default;
  PoisonableMutex(const PoisonableMutex &) = delete;
  PoisonableMutex &operator=(const PoisonableMutex &) = delete;

  // Waits for the lock; none (and the lock released again) when the mutex is poisoned.
  std::optional<Guard> lock();
  bool poisoned() const;

private:
  mutable std::mutex mutex_;
  bool poisoned_ = false; // read and written only while `mutex_` is held
};

} // namespace common
