/*
 * Connects a native data channel to replaceable callbacks and checks text before sending it.
 * DataChannel::configure creates one observer and shares it between the handle and a Forwarder
 * registered with the native channel. An event enters through the Forwarder, which locks the
 * matching slot and calls its callback; the on_ setters replace that callback under the same lock.
 */
#include "rtc/data_channel.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/utf8.hpp"

namespace rtc {

namespace {

[[noreturn]] void unknown_state() {
  std::fprintf(stderr, "unknown data channel state\n");
  std::abort();
}

// Checked before the cast, since a number outside 0..3 has no enumerator: 2 becomes Closing, 4
// stops the process.
DataChannelState checked_state(int32_t value) {
  if (value < 0 || value > 3) {
    unknown_state();
  }
  return static_cast<DataChannelState>(value);
}

// Clear a slot with std::nullopt: an optional holding an empty std::function counts as filled, and
// calling that throws std::bad_function_call.
template <typename Value> struct Slot {
  std::mutex mutex;
  std::optional<std::function<void(Value)>> callback;
};

} // namespace

// Defined outside the unnamed namespaces because the header forward-declares it in rtc; a class
// inside one would be a different type.
class DataChannelObserver {
public:
  Slot<DataChannelState> state;
  Slot<DataBuffer> message;
  Slot<uint64_t> buffered_amount;
};

namespace {

// Holds its own reference to the observer, so the slots stay valid for events after the last
// DataChannel handle is gone.
class Forwarder : public livekit_ffi::DataChannelObserverWrapper {
public:
  explicit Forwarder(std::shared_ptr<DataChannelObserver> observer)
      : observer_(std::move(observer)) {}

  void on_state_change(livekit_ffi::DataState state) override {
    std::lock_guard lock(observer_->state.mutex);
    // The range check runs only for a filled slot; without a callback, an unknown state is dropped
    // and the process goes on.
    if (observer_->state.callback) {
      (*observer_->state.callback)(checked_state(state));
    }
  }
  void on_message(const livekit_ffi::DataBuffer &buffer) override {
    std::lock_guard lock(observer_->message.mutex);
    if (observer_->message.callback) {
      (*observer_->message.callback)(DataBuffer{buffer.data, buffer.binary});
    }
  }
  void on_buffered_amount_change(uint64_t sent) override {
    std::lock_guard lock(observer_->buffered_amount.mutex);
    if (observer_->buffered_amount.callback) {
      (*observer_->buffered_amount.callback)(sent);
    }
  }

private:
  std::shared_ptr<DataChannelObserver> observer_;
};

// Waits while another thread runs this slot's callback, so once this returns the former callback
// is neither running nor called again through the slot.
template <typename Value>
void install(Slot<Value> &slot, std::optional<std::function<void(Value)>> callback) {
  std::lock_guard lock(slot.mutex);
  slot.callback = std::move(callback);
}

} // namespace

std::string_view debug_text(DataChannelState state) {
  switch (state) {
  case DataChannelState::Connecting:
    return "Connecting";
  case DataChannelState::Open:
    return "Open";
  case DataChannelState::Closing:
    return "Closing";
  case DataChannelState::Closed:
    return "Closed";
  }
  // Reached only by a value outside the enumerators, which checked_state does not produce.
  return "Closed";
}

// Matching is case-sensitive, so the capitalised names from debug_text, such as "Open", are
// refused.
std::expected<DataChannelState, std::string>
data_channel_state_from_json_name(std::string_view name) {
  if (name == "connecting") {
    return DataChannelState::Connecting;
  }
  if (name == "open") {
    return DataChannelState::Open;
  }
  if (name == "closing") {
    return DataChannelState::Closing;
  }
  if (name == "closed") {
    return DataChannelState::Closed;
  }
  return std::unexpected("unknown data channel state, expected one of `connecting`, `open`, "
                         "`closing`, `closed`");
}

std::string display_text(const DataChannelError &error) {
  return error.kind == DataChannelErrorKind::Utf8
             ? "only utf8 strings can be sent"
             : "failed to send data, dc not open? send buffer is full ?";
}

// Keeps the detail that display_text leaves out, for example Utf8(invalid utf-8 in 3 bytes).
std::string debug_text(const DataChannelError &error) {
  return error.kind == DataChannelErrorKind::Utf8 ? "Utf8(" + error.utf8_detail + ")" : "Send";
}

DataChannel DataChannel::configure(std::shared_ptr<livekit_ffi::DataChannel> native) {
  if (!native) {
    std::fprintf(stderr, "called deref on a null SharedPtr<DataChannel>\n");
    std::abort();
  }
  auto observer = std::make_shared<DataChannelObserver>();
  // Must come before native is moved into the handle, which leaves this pointer empty.
  native->register_observer(std::make_unique<Forwarder>(observer));
  return DataChannel(std::move(observer), std::move(native));
}

DataChannelState DataChannel::state() const { return checked_state(native_->state()); }

std::expected<void, DataChannelError> DataChannel::send(std::span<const uint8_t> data,
                                                        bool binary) const {
  // Binary data may hold any bytes. Invalid text returns before the native send is called.
  if (!binary) {
    const std::string_view text(reinterpret_cast<const char *>(data.data()), data.size());
    if (!common::utf8::valid(text)) {
      return std::unexpected(
          DataChannelError{DataChannelErrorKind::Utf8,
                           "invalid utf-8 in " + std::to_string(data.size()) + " bytes"});
    }
  }
  if (!native_->send(livekit_ffi::DataBuffer{data, binary})) {
    return std::unexpected(DataChannelError{DataChannelErrorKind::Send, {}});
  }
  return {};
}

void DataChannel::on_message(std::optional<std::function<void(DataBuffer)>> callback) const {
  install(observer_->message, std::move(callback));
}

void DataChannel::on_state_change(
    std::optional<std::function<void(DataChannelState)>> callback) const {
  install(observer_->state, std::move(callback));
}

void DataChannel::on_buffered_amount_change(
    std::optional<std::function<void(uint64_t)>> callback) const {
  install(observer_->buffered_amount, std::move(callback));
}

// Reads the values at call time, giving for example DataChannel { id: 1, label: "chat", state:
// Open }.
std::string debug_text(const DataChannel &channel) {
  return "DataChannel { id: " + std::to_string(channel.id()) + ", label: \"" + channel.label() +
         "\", state: " + std::string(debug_text(channel.state())) + " }";
}

} // namespace rtc
