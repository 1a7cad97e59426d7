/*
 * Bridges a GStreamer WebRTC data channel to an observer written against WebRTC's interface.
 * Signal handlers copy what they need from the emitting thread and post a task to the runtime, and
 * the task calls one of the deliver methods, which passes the event to the current observer under
 * the mutex. Sending and property reads skip that path and go straight to the GObject on the
 * caller's thread. Handlers and queued tasks hold only weak references, so pending events never
 * keep a channel alive.
 */
#include "native/data_channel.hpp"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <vector>

#include "native/runtime.hpp"

namespace livekit_ffi {

class NativeDataChannelObserver {
public:
  NativeDataChannelObserver(std::unique_ptr<DataChannelObserverWrapper> wrapper,
                            DataChannel *channel)
      : wrapper_(std::move(wrapper)), channel_(channel) {}

  void OnStateChange(DataState state) { wrapper_->on_state_change(state); }
  void OnMessage(const DataBuffer &buffer) { wrapper_->on_message(buffer); }
  void OnBufferedAmountChange(uint64_t sent) { wrapper_->on_buffered_amount_change(sent); }

private:
  std::unique_ptr<DataChannelObserverWrapper> wrapper_;
  [[maybe_unused]] DataChannel *channel_;
};

// The optional fields are filled only when their flag is set, so an unset limit stays empty
// instead of becoming a limit of 0.
webrtc::DataChannelInit to_native_data_channel_init(const DataChannelInit &init) {
  webrtc::DataChannelInit out;
  out.ordered = init.ordered;
  if (init.has_max_retransmit_time) {
    out.maxRetransmitTime = init.max_retransmit_time;
  }
  if (init.has_max_retransmits) {
    out.maxRetransmits = init.max_retransmits;
  }
  out.protocol = std::string(init.protocol.c_str());
  out.negotiated = init.negotiated;
  out.id = init.id;
  if (init.has_priority) {
    constexpr int32_t values[] = {128, 256, 512, 1024};
    // Level 3 gives 1024; a level outside the table, such as -1 or 7, uses index 1 and gives 256.
    out.priority = values[init.priority >= 0 && init.priority <= 3 ? init.priority : 1];
  }
  return out;
}

namespace {

GstWebRTCDataChannel *gst_channel(void *channel) {
  return static_cast<GstWebRTCDataChannel *>(channel);
}

using WeakChannel = std::weak_ptr<DataChannel>;

// GLib calls this when a handler's closure is released, which frees the weak pointer allocated for
// that one connection.
void free_weak(gpointer data, GClosure *) { delete static_cast<WeakChannel *>(data); }

// webrtcbin signals on its own threads; the observer hears on the signalling thread.
template <typename Task> void post_to(gpointer data, Task task) {
  // The lock fails once the last shared reference is gone, so a signal that fires during
  // destruction is dropped here.
  std::shared_ptr<DataChannel> channel = static_cast<WeakChannel *>(data)->lock();
  if (!channel) {
    return;
  }
  std::shared_ptr<RtcRuntime> runtime = channel->runtime();
  // The task captures a weak pointer and locks it again when it runs: the channel may die while
  // the task waits in the queue.
  runtime->post([weak = WeakChannel(channel), task = std::move(task)]() mutable {
    if (std::shared_ptr<DataChannel> live = weak.lock()) {
      task(*live);
    }
  });
}

void on_state(GstWebRTCDataChannel *, gpointer data) {
  post_to(data, [](DataChannel &channel) { channel.deliver_state(); });
}

void on_state_notify(GObject *, GParamSpec *, gpointer data) { on_state(nullptr, data); }

void on_data(GstWebRTCDataChannel *, GBytes *bytes, gpointer data) {
  gsize size = 0;
  const auto *begin =
      bytes != nullptr ? static_cast<const uint8_t *>(g_bytes_get_data(bytes, &size)) : nullptr;
  // The bytes are borrowed for the duration of the signal, while the task runs later, so they are
  // copied. Null bytes give an empty message.
  std::vector<uint8_t> copy(begin, begin == nullptr ? begin : begin + size);
  post_to(data, [copy = std::move(copy)](DataChannel &channel) {
    channel.deliver_message(DataBuffer{copy, true});
  });
}

void on_string(GstWebRTCDataChannel *, gchar *text, gpointer data) {
  std::string copy = text != nullptr ? text : "";
  post_to(data, [copy = std::move(copy)](DataChannel &channel) {
    channel.deliver_message(
        DataBuffer{std::span(reinterpret_cast<const uint8_t *>(copy.data()), copy.size()), false});
  });
}

void on_buffered_notify(GObject *object, GParamSpec *, gpointer data) {
  // The amount is read now, not in the task, so that each queued report carries the value seen at
  // its own signal.
  guint64 now = 0;
  g_object_get(object, "buffered-amount", &now, nullptr);
  post_to(data, [now](DataChannel &channel) { channel.deliver_buffered_amount(now); });
}

} // namespace

// Connecting happens here and not in the constructor because the handlers need a weak pointer,
// which exists only once a shared pointer owns the object.
std::shared_ptr<DataChannel> DataChannel::create(std::shared_ptr<RtcRuntime> runtime,
                                                 void *channel) {
  auto out = std::make_shared<DataChannel>(std::move(runtime), channel);
  auto connect = [&](const char *signal, GCallback callback) {
    out->handlers_.push_back(g_signal_connect_data(channel, signal, callback, new WeakChannel(out),
                                                   free_weak, GConnectFlags{}));
  };
  connect("notify::ready-state", G_CALLBACK(on_state_notify));
  connect("on-message-data", G_CALLBACK(on_data));
  connect("on-message-string", G_CALLBACK(on_string));
  connect("notify::buffered-amount", G_CALLBACK(on_buffered_notify));
  return out;
}

DataChannel::DataChannel(std::shared_ptr<RtcRuntime> runtime, void *channel)
    : rtc_runtime_(std::move(runtime)), channel_(gst_object_ref(channel)) {
  GST_DEBUG("DataChannel::DataChannel()");
}

DataChannel::~DataChannel() {
  GST_DEBUG("DataChannel::~DataChannel()");
  // Disconnecting must come before the unref below, while the GObject is sure to be alive; it also
  // releases each handler's weak pointer.
  for (unsigned long handler : handlers_) {
    g_signal_handler_disconnect(channel_, handler);
  }
  {
    std::lock_guard lock(mutex_);
    observer_.reset();
  }
  gst_object_unref(channel_);
}

void DataChannel::register_observer(std::unique_ptr<DataChannelObserverWrapper> observer) {
  std::lock_guard lock(mutex_);
  observer_.reset();
  observer_ = std::make_unique<NativeDataChannelObserver>(std::move(observer), this);
}

bool DataChannel::send(const DataBuffer &buffer) const {
  if (state() != 1) {
    return false;
  }
  GError *error = nullptr;
  gboolean sent = FALSE;
  if (buffer.binary) {
    // g_bytes_new copies the data, so the caller's span need not outlive this call.
    GBytes *bytes = g_bytes_new(buffer.data.data(), buffer.data.size());
    sent = gst_webrtc_data_channel_send_data_full(gst_channel(channel_), bytes, &error);
    g_bytes_unref(bytes);
  } else {
    // The span has no terminating zero, so the text is copied into a string. A zero inside it
    // would cut the message short: "ab", zero, "cd" would go out as "ab".
    const std::string text(reinterpret_cast<const char *>(buffer.data.data()), buffer.data.size());
    if (text.find('\0') != std::string::npos) {
      return false;
    }
    sent = gst_webrtc_data_channel_send_string_full(gst_channel(channel_), text.c_str(), &error);
  }
  g_clear_error(&error);
  return sent == TRUE;
}

int32_t DataChannel::id() const {
  gint id = -1;
  g_object_get(channel_, "id", &id, nullptr);
  return id;
}

std::string DataChannel::label() const {
  gchar *label = nullptr;
  // g_object_get hands back a newly allocated string, which is freed below once copied.
  g_object_get(channel_, "label", &label, nullptr);
  std::string out = label != nullptr ? label : "";
  g_free(label);
  return out;
}

DataState DataChannel::state() const {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
  g_object_get(channel_, "ready-state", &state, nullptr);
  // A channel not yet negotiated reads 0 in webrtcbin, before its "connecting".
  const int value = static_cast<int>(state);
  // The GStreamer values 2, 3 and 4 become 1, 2 and 3; 0 and 1 both become 0, and anything higher
  // is capped at 3.
  return value <= 1 ? 0 : std::min(value - 1, 3);
}

// The state is read at delivery, so two quick changes may both report the later one. The observer
// is called with the mutex held, here and in the other deliver methods, so it must not call
// register_observer from a callback: the mutex is not recursive.
void DataChannel::deliver_state() {
  const DataState now = state();
  std::lock_guard lock(mutex_);
  if (observer_) {
    observer_->OnStateChange(now);
  }
}

void DataChannel::deliver_message(const DataBuffer &buffer) {
  std::lock_guard lock(mutex_);
  if (observer_) {
    observer_->OnMessage(buffer);
  }
}

void DataChannel::deliver_buffered_amount(uint64_t now) {
  std::lock_guard lock(mutex_);
  // A drop from 1000 to 400 reports 600 sent. A rise from 400 to 900 reports nothing but still
  // moves the baseline, as does a change without an observer.
  const uint64_t sent = last_buffered_ > now ? last_buffered_ - now : 0;
  last_buffered_ = now;
  if (observer_ && sent > 0) {
    observer_->OnBufferedAmountChange(sent);
  }
}

} // namespace livekit_ffi
