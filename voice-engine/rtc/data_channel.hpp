// The typed handle of a data channel. Copies share the native channel and one observer with three
// slots (state, message, buffered amount), each behind its own lock; a callback runs with its
// slot locked, on the signalling thread, so it must not set its own slot. An event whose slot is
// empty is dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "native/data_channel.hpp"

namespace rtc {

enum class DataChannelState { Connecting = 0, Open = 1, Closing = 2, Closed = 3 };
std::string_view debug_text(DataChannelState state);
// Exactly "connecting", "open", "closing" or "closed"; otherwise an error text listing them.
std::expected<DataChannelState, std::string>
data_channel_state_from_json_name(std::string_view name);

struct DataBuffer {
  std::span<const uint8_t> data; // borrowed for the call
  bool binary = false;
};

enum class DataChannelErrorKind { Utf8, Send };
struct DataChannelError {
  DataChannelErrorKind kind = DataChannelErrorKind::Send;
  std::string utf8_detail; // the decoding error's own text, for Utf8
};
// "only utf8 strings can be sent" or "failed to send data, dc not open? send buffer is full ?".
std::string display_text(const DataChannelError &error);
std::string debug_text(const DataChannelError &error);

class DataChannelObserver;

class DataChannel {
public:
  // Takes over the native channel and registers a fresh observer with it.
  static DataChannel configure(std::shared_ptr<livekit_ffi::DataChannel> native);

  int32_t id() const { return native_->id(); }
  std::string label() const { return native_->label(); }
  DataChannelState state() const;
  std::expected<void, DataChannelError> send(std::span<const uint8_t> data, bool binary) const;

  void on_message(std::optional<std::function<void(DataBuffer)>> callback) const;
  void on_state_change(std::optional<std::function<void(DataChannelState)>> callback) const;
  // The amount is the number of bytes sent since the last report.
  void on_buffered_amount_change(std::optional<std::function<void(uint64_t)>> callback) const;

  const std::shared_ptr<livekit_ffi::DataChannel> &native() const { return native_; }

private:
  DataChannel(std::shared_ptr<DataChannelObserver> observer,
              std::shared_ptr<livekit_ffi::DataChannel> native)
      : observer_(std::move(observer)), native_(std::move(native)) {}
  std::shared_ptr<DataChannelObserver> observer_;
  std::shared_ptr<livekit_ffi::DataChannel> native_;
};

std::string debug_text(const DataChannel &channel);

} // namespace rtc
