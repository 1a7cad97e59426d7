/*
 * Delivers the frames of a native track to a consumer that polls or blocks. The native side calls
 * VideoTrackObserver, which attaches metadata and pushes the typed frame into a VideoFrameQueue
 * shared with the stream. The queue holds a single frame, and a newer one replaces it, so a slow
 * consumer loses old frames instead of falling behind. One mutex guards the slot and another the
 * waker; wakers run with neither held, so they may call back into the queue.
 */
#include "rtc/video_stream.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "native/video_frame_buffer.hpp"
#include "rtc/log.hpp"

namespace rtc {

namespace {

// Only the four exact values pass; nothing is normalised, so 360 or -90 stops the process.
VideoRotation rotation_of(int degrees) {
  switch (degrees) {
  case 0:
    return VideoRotation::R0;
  case 90:
    return VideoRotation::R90;
  case 180:
    return VideoRotation::R180;
  case 270:
    return VideoRotation::R270;
  default:
    std::fprintf(stderr, "invalid VideoRotation\n");
    std::abort();
  }
}

// The sink the native track calls, on its delivery thread.
class VideoTrackObserver : public livekit_ffi::VideoSinkWrapper {
public:
  VideoTrackObserver(std::shared_ptr<VideoFrameQueue> queue,
                     std::optional<PacketTrailerHandler> handler)
      : queue_(std::move(queue)), handler_(std::move(handler)) {}

  void on_frame(std::unique_ptr<livekit_ffi::VideoFrame> native) override {
    std::optional<PacketTrailerHandler> handler;
    {
      // Copied under the lock so that the native lookup and timing calls below run without it.
      std::lock_guard lock(handler_mutex_);
      handler = handler_;
    }
    BoxVideoFrame frame;
    if (handler && handler->native()) {
      // Metadata is matched by RTP timestamp. When none is found, the frame is still delivered,
      // just without metadata.
      if (auto found = handler->native()->lookup_frame_metadata(native->rtp_timestamp)) {
        handler->native()->emit_subscribe_timing(livekit_ffi::VideoSubscribeTimingStage::Delivered,
                                                 found->user_timestamp, found->frame_id);
        UserFrameMetadata metadata;
        // 0 and empty data stand for absent, the reverse of what capture_frame does. The metadata
        // itself is set even when all three fields turn out absent.
        if (found->user_timestamp != 0) {
          metadata.user_timestamp = found->user_timestamp;
        }
        if (found->frame_id != 0) {
          metadata.frame_id = found->frame_id;
        }
        if (!found->user_data.empty()) {
          metadata.user_data = std::move(found->user_data);
        }
        frame.frame_metadata = std::move(metadata);
      }
    }
    frame.rotation = rotation_of(native->rotation);
    frame.timestamp_us = native->timestamp_us;
    frame.buffer = new_video_frame_buffer(livekit_ffi::frame_buffer_of(*native));
    // Only a shortcut: the deciding check is the one push makes under the slot lock.
    if (queue_->closed()) {
      return;
    }
    queue_->push(std::move(frame));
  }

private:
  std::shared_ptr<VideoFrameQueue> queue_;
  std::mutex handler_mutex_;
  std::optional<PacketTrailerHandler> handler_;
};

} // namespace

// ---- the queue

std::optional<BoxVideoFrame> VideoFrameQueue::try_pop() {
  std::lock_guard lock(slot_mutex_);
  // Moving out of an optional leaves it engaged, so the exchange is what really empties the slot;
  // otherwise the same frame would seem present again.
  return std::exchange(slot_, std::nullopt);
}

void VideoFrameQueue::push(BoxVideoFrame frame) {
  bool replaced = false;
  {
    std::lock_guard lock(slot_mutex_);
    // close sets the flag under this same lock, so a frame is either refused here or removed by
    // close; none can stay behind in a closed queue.
    if (closed()) {
      return; // a delivery that raced the close: released unqueued
    }
    replaced = slot_.has_value();
    slot_ = std::move(frame); // the replaced frame is released here, under the lock
  }
  if (replaced) {
    // fetch_add returns the old value, hence the + 1. The warning appears for drops 1, 100, 200
    // and so on, which keeps a slow consumer from flooding the log.
    const uint64_t count = dropped_.fetch_add(1) + 1;
    if ((count == 1 || count % 100 == 0) && log_enabled(LogLevel::Warn)) {
      log(LogLevel::Warn, "native video stream queue overflow; dropped " + std::to_string(count) +
                              " queued frames");
    }
  }
  // The frame is stored before the waker is taken; poll_next works in the opposite order, and
  // together this rules out a missed wake-up.
  if (Waker waker = take_waker()) {
    waker();
  }
}

void VideoFrameQueue::close() {
  // Declared outside the locked block so that the frame is released after the lock. Closing again
  // finds an empty slot and changes nothing.
  std::optional<BoxVideoFrame> released;
  {
    std::lock_guard lock(slot_mutex_);
    closed_.store(true, std::memory_order_relaxed);
    released = std::exchange(slot_, std::nullopt);
  }
  if (Waker waker = take_waker()) {
    waker();
  }
}

void VideoFrameQueue::set_waker(Waker waker) {
  // Declared before the lock, so it is destroyed after the unlock: whatever the old waker captured
  // is released outside the mutex. There is room for one waker, so a second waiting consumer would
  // displace the first.
  Waker released;
  std::lock_guard lock(waker_mutex_);
  released = std::exchange(waker_, std::move(waker));
}

// Empties the place as it takes, so a stored waker is called at most once and each pending poll
// has to store a new one.
VideoFrameQueue::Waker VideoFrameQueue::take_waker() {
  std::lock_guard lock(waker_mutex_);
  return std::exchange(waker_, nullptr);
}

// ---- the stream

NativeVideoStream::NativeVideoStream(RtcVideoTrack track)
    : track_(std::move(track)), queue_(std::make_shared<VideoFrameQueue>()) {
  // A handler set on the track later is not seen by this stream.
  auto observer = std::make_unique<VideoTrackObserver>(queue_, track_.packet_trailer_handler());
  sink_ = livekit_ffi::new_native_video_sink(std::move(observer));
  // Registered last, since frames may arrive from this point on. The observer shares ownership of
  // the queue, so a late delivery still finds it after the stream is gone.
  track_.native()->add_sink(sink_);
}

NativeVideoStream::~NativeVideoStream() { close(); }

// Detaches the source first, then closes the queue, which refuses late deliveries and wakes a
// waiting consumer. The destructor calls this again after an explicit close.
void NativeVideoStream::close() {
  track_.native()->remove_sink(sink_);
  queue_->close();
}

NativeVideoStream::Poll NativeVideoStream::poll_next(VideoFrameQueue::Waker waker) {
  if (auto frame = queue_->try_pop()) {
    return {State::Ready, std::move(frame)};
  }
  if (queue_->closed()) {
    return {State::End, std::nullopt};
  }
  queue_->set_waker(std::move(waker));
  // A frame may have come between the first look and the waker's storing.
  if (auto frame = queue_->try_pop()) {
    (void)queue_->take_waker();
    return {State::Ready, std::move(frame)};
  }
  // A close that ran before the waker was stored woke nobody, so the flag is read once more. Both
  // sides pass through the waker mutex, which makes the relaxed store visible here.
  return {queue_->closed() ? State::End : State::Pending, std::nullopt};
}

// Empty means either that the time ran out or that the stream ended. With a timeout of 0 it still
// polls, so a waiting frame is returned.
std::optional<BoxVideoFrame> NativeVideoStream::next_for(std::chrono::milliseconds timeout) {
  struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;
  };
  // Fixed once, so further rounds of the loop do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Shared with the waker, which another thread may still be running after this function has
    // returned.
    auto signal = std::make_shared<Signal>();
    Poll poll = poll_next([signal] {
      std::lock_guard lock(signal->mutex);
      signal->woken = true;
      signal->changed.notify_all();
    });
    if (poll.state == State::Ready) {
      return std::move(poll.frame);
    }
    if (poll.state == State::End) {
      return std::nullopt;
    }
    std::unique_lock lock(signal->mutex);
    // The flag covers a wake-up that came before the wait began. Being woken promises no frame, so
    // the loop polls again.
    if (!signal->changed.wait_until(lock, deadline, [&] { return signal->woken; })) {
      lock.unlock();
      (void)queue_->take_waker();
      // Catches a frame that arrived just as the time ran out.
      return queue_->try_pop();
    }
  }
}

} // namespace rtc
