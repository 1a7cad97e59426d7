// A job slot: the receiving end of the one background job of a kind that may be running. Starting
// a job replaces the receiver of any earlier one (its late result is dropped with it). The frame
// polls without blocking: nothing yet keeps the receiver; a result is handed out once and the
// receiver dropped; a sender gone without a result is reported as lost, so that the frame can show
// the fixed text that names the work.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "common/channel.hpp"

namespace app {

struct JobPending {};
struct JobLost {};

template <class T> using JobPoll = std::variant<JobPending, T, JobLost>;

// Polls a bare one-result receiver the way a slot does: it stays while nothing came, and goes
// with the result or the loss.
template <class T> JobPoll<T> poll_once(std::optional<common::channel::Receiver<T>> &receiver) {
  if (!receiver) return JobPending{};
  auto received = receiver->try_recv();
  if (!received && received.error() == common::channel::TryRecvError::empty) return JobPending{};
  receiver.reset();
  if (received) return JobPoll<T>(std::in_place_index<1>, std::move(*received));
  return JobLost{};
}

template <class T> class JobSlot {
public:
  // A new job: the sender goes to its thread, which sends one result.
  [[nodiscard]] common::channel::Sender<T> start() {
    auto [sender, receiver] = common::channel::Channel<T>::unbounded();
    receiver_.emplace(std::move(receiver));
    return std::move(sender);
  }
  void attach(common::channel::Receiver<T> receiver) { receiver_.emplace(std::move(receiver)); }
  void clear() { receiver_.reset(); }
  bool running() const { return receiver_.has_value(); }

  // Pending while the job runs (or when none does); the result or the loss once, then empty.
  JobPoll<T> poll() { return poll_once(receiver_); }

private:
  std::optional<common::channel::Receiver<T>> receiver_;
};

} // namespace app
