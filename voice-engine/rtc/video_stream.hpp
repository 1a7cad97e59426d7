// The frames of a video track as a stream that keeps only the newest one: a frame the consumer
// has not taken yet is replaced by the next and counted as dropped, so a slow consumer gets the
// latest picture and never a backlog. The native side delivers on its decoding thread; the
// consumer polls (with a waker called when a frame comes) or waits with a timeout. A packet
// trailer handler on the track when the stream is made gives the frames their metadata.
//
// States: receiving from construction, closed on destruction (the sink leaves the track first,
// then a frame still in delivery finds the queue closed and is released unqueued). A live stream
// never ends by itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "native/media_stream.hpp"
#include "rtc/media_stream.hpp"
#include "rtc/video_frame.hpp"

namespace rtc {

class VideoFrameQueue {
public:
  using Waker = std::function<void()>;

  std::optional<BoxVideoFrame> try_pop();
  // Puts the frame in, releasing (and counting) the one it replaces; then wakes the consumer.
  void push(BoxVideoFrame frame);
  void close();
  bool closed() const { return closed_.load(std::memory_order_relaxed); }
  uint64_t dropped() const { return dropped_.load(); }
  // Replaces the stored waker; `take_waker` empties the slot.
  void set_waker(Waker waker);
  Waker take_waker();

private:
  std::mutex slot_mutex_;
  std::optional<BoxVideoFrame> slot_;
  std::atomic<uint64_t> dropped_{0};
  std::mutex waker_mutex_;
  Waker waker_;
  std::atomic<bool> closed_{false};
};

class NativeVideoStream {
public:
  explicit NativeVideoStream(RtcVideoTrack track);
  ~NativeVideoStream();
  NativeVideoStream(const NativeVideoStream &) = delete;
  NativeVideoStream &operator=(const NativeVideoStream &) = delete;

  enum class State { Ready, End, Pending };
  struct Poll {
    State state = State::Pending;
    std::optional<BoxVideoFrame> frame;
  };
  // Pending stores the waker; the next frame (or the close) calls it once.
  Poll poll_next(VideoFrameQueue::Waker waker);
  // The next frame, waiting at most `timeout`; none when it passed or the stream ended.
  std::optional<BoxVideoFrame> next_for(std::chrono::milliseconds timeout);

  // Takes the sink off the track and ends the stream: a waiting consumer is woken and sees the
  // end. Destruction does it too; a second call does nothing more.
  void close();
  bool closed() const { return queue_->closed(); }
  uint64_t dropped() const { return queue_->dropped(); }
  const RtcVideoTrack &track() const { return track_; }

private:
  RtcVideoTrack track_;
  std::shared_ptr<VideoFrameQueue> queue_;
  std::shared_ptr<livekit_ffi::NativeVideoSink> sink_;
};

} // namespace rtc
