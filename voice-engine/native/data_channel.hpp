// A data channel over the peer connection's SCTP association: webrtcbin's GstWebRTCDataChannel
// behind a shared wrapper, its settings record, and the observer that forwards its events.
//
// Life cycle: made by `PeerConnection::create_data_channel` or by the remote side's channel
// event, always with the connection's runtime; `register_observer` replaces the observer (the old
// one is destroyed before the new one gets events); the last reference drops the observer under
// the mutex and no event reaches the typed layer after that. Events arrive on the runtime's
// signalling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace webrtc {

// Priorities as WebRTC's values: 128 very low, 256 low, 512 medium, 1024 high.
struct DataChannelInit {
  bool ordered = true;
  std::optional<int32_t> maxRetransmitTime; // milliseconds
  std::optional<int32_t> maxRetransmits;
  std::string protocol;
  bool negotiated = false;
  int32_t id = -1;
  std::optional<int32_t> priority;
};

} // namespace webrtc

namespace livekit_ffi {

class RtcRuntime;

struct DataChannelInit {
  bool ordered = true;
  bool has_max_retransmit_time = false;
  int32_t max_retransmit_time = 0;
  bool has_max_retransmits = false;
  int32_t max_retransmits = 0;
  std::string protocol;
  bool negotiated = false;
  int32_t id = -1;
  bool has_priority = false;
  int32_t priority = 0; // 0 very low .. 3 high
};

// Levels 0 to 3 become 128, 256, 512 or 1024; the typed layer never sends another.
webrtc::DataChannelInit to_native_data_channel_init(const DataChannelInit &init);

struct DataBuffer {
  std::span<const uint8_t> data; // borrowed for one call
  bool binary = false;
};

// WebRTC's numbering: 0 connecting, 1 open, 2 closing, 3 closed.
using DataState = int32_t;

class DataChannelObserverWrapper {
public:
  virtual ~DataChannelObserverWrapper() = default;
  virtual void on_state_change(DataState state) = 0;
  virtual void on_message(const DataBuffer &buffer) = 0;
  virtual void on_buffered_amount_change(uint64_t sent_data_size) = 0;
};

class NativeDataChannelObserver;

class DataChannel : public std::enable_shared_from_this<DataChannel> {
public:
  // Takes a reference on `channel` (a GstWebRTCDataChannel) and watches its signals.
  static std::shared_ptr<DataChannel> create(std::shared_ptr<RtcRuntime> runtime, void *channel);
  DataChannel(std::shared_ptr<RtcRuntime> runtime, void *channel);
  ~DataChannel();
  DataChannel(const DataChannel &) = delete;
  DataChannel &operator=(const DataChannel &) = delete;

  void register_observer(std::unique_ptr<DataChannelObserverWrapper> observer);
  // False when the channel is not open or refuses the message; a text must be UTF-8 already and
  // holds no zero byte (webrtcbin sends texts as C strings).
  bool send(const DataBuffer &buffer) const;
  int32_t id() const;
  std::string label() const;
  DataState state() const;

  // For the signal handlers: hand an event to the current observer under the mutex.
  void deliver_state();
  void deliver_message(const DataBuffer &buffer);
  void deliver_buffered_amount(uint64_t sent);
  const std::shared_ptr<RtcRuntime> &runtime() const { return rtc_runtime_; }

private:
  mutable std::mutex mutex_;
  std::shared_ptr<RtcRuntime> rtc_runtime_;
  void *channel_;
  std::unique_ptr<NativeDataChannelObserver> observer_;
  // webrtcbin reports the amount still buffered, WebRTC the amount sent since the last report.
  uint64_t last_buffered_ = 0;
  std::vector<unsigned long> handlers_;
};

} // namespace livekit_ffi
