// The one channel between threads: a queue with a sending and a receiving side.
//
// Senders are copied freely; the receiver is one value. Each side notices the other going away:
// a send fails once the receiver is gone (the value is handed back), and the receiver reads
// `disconnected` once every sender is gone and the queue is empty. An unbounded channel never
// refuses a send for lack of room; a bounded one refuses with `full` from `try_send` and makes
// `send` wait for room. Only the queue's own mutex is ever taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace common::channel {

enum class TryRecvError { empty, disconnected };
enum class TrySendError { full, disconnected };

namespace detail {

template <class T> struct State {
  std::mutex lock;
  std::condition_variable readable; // a value arrived or the last sender left
  std::condition_variable writable; // room appeared or the receiver left
  std::deque<T> queue;
  std::size_t capacity = 0; // 0: unbounded
  std::size_t senders = 1;
  bool receiver = true;

  bool full() const { return capacity != 0 && queue.size() >= capacity; }
};

} // namespace detail

template <class T> struct Channel;

template <class T> class Sender {
public:
  Sender(const Sender &other) : state_(other.state_) { attach(); }
  Sender(Sender &&other) noexcept = default;
  Sender &operator=(const Sender &other) {
    if (this != &other) {
      detach();
      state_ = other.state_;
      attach();
    }
    return *this;
  }
  Sender &operator=(Sender &&other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // Queues the value, waiting for room on a full bounded channel. Fails (handing the value
  // back) once the receiver is gone.
  std::expected<void, T> send(T value) const {
    std::unique_lock guard(state_->lock);
    state_->writable.wait(guard, [&] { return !state_->receiver || !state_->full(); });
    if (!state_->receiver) return std::unexpected(std::move(value));
    state_->queue.push_back(std::move(value));
    guard.unlock();
    state_->readable.notify_one();
    return {};
  }

  // Queues the value unless the channel is full or the receiver is gone; never waits.
  std::expected<void, TrySendError> try_send(T value) const {
    std::unique_lock guard(state_->lock);
    if (!state_->receiver) return std::unexpected(TrySendError::disconnected);
    if (state_->full()) return std::unexpected(TrySendError::full);
    state_->queue.push_back(std::move(value));
    guard.unlock();
    state_->readable.notify_one();
    return {};
  }

  // True when a `try_send` now would find room (and a receiver); a moment later it may not.
  bool has_room() const {
    std::lock_guard guard(state_->lock);
    return state_->receiver && !state_->full();
  }

  // True while the receiving side exists.
  bool connected() const {
    std::lock_guard guard(state_->lock);
    return state_->receiver;
  }

private:
  template <class> friend struct Channel;
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  void attach() {
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard guard(state_->lock);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T> class Receiver {
public:
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;
  Receiver(Receiver &&other) noexcept = default;
  Receiver &operator=(Receiver &&other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { detach(); }

  // The oldest value, without waiting.
  std::expected<T, TryRecvError> try_recv() {
    std::unique_lock guard(state_->lock);
    return take(guard);
  }

  // The oldest value, waiting at most `timeout` for one (`empty` when none came).
  template <class Rep, class Period>
  std::expected<T, TryRecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock guard(state_->lock);
    state_->readable.wait_for(guard, timeout,
                              [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(guard);
  }

  // The oldest value, waiting as long as it takes; none once every sender is gone.
  std::optional<T> recv() {
    std::unique_lock guard(state_->lock);
    state_->readable.wait(guard, [&] { return !state_->queue.empty() || state_->senders == 0; });
    auto value = take(guard);
    if (!value) return std::nullopt;
    return std::move(*value);
  }

  // True once every sender is gone, whatever is still queued; takes nothing.
  bool senders_gone() const {
    std::lock_guard guard(state_->lock);
    return state_->senders == 0;
  }

private:
  template <class> friend struct Channel;
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  std::expected<T, TryRecvError> take(std::unique_lock<std::mutex> &guard) {
    if (state_->queue.empty())
      return std::unexpected(state_->senders == 0 ? TryRecvError::disconnected
                                                  : TryRecvError::empty);
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    const bool bounded = state_->capacity != 0;
    guard.unlock();
    if (bounded) state_->writable.notify_one();
    return value;
  }

  void detach() {
    if (!state_) return;
    std::deque<T> dropped; // values die outside the lock
    {
      std::lock_guard guard(state_->lock);
      state_->receiver = false;
      dropped.swap(state_->queue);
    }
    state_->writable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

// Makes both sides of one channel.
template <class T> struct Channel {
  // Sends never wait for room.
  static std::pair<Sender<T>, Receiver<T>> unbounded() { return make(0); }
  // Holds at most `capacity` values (at least one).
  static std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
    return make(capacity == 0 ? 1 : capacity);
  }

private:
  static std::pair<Sender<T>, Receiver<T>> make(std::size_t capacity) {
    auto state = std::make_shared<detail::State<T>>();
    state->capacity = capacity;
    return {Sender<T>(state), Receiver<T>(state)};
  }
};

} // namespace common::channel
