// The call worker's event output: every `MediaEvent` reaches the main program through here.
//
// `MediaOutput::send` may be called from any thread and never waits on the socket: frames go into
// the newest-frame store (one pending camera frame per user, one share frame in all), every other
// event into an unbounded queue, and a one-token wake slot tells the writer thread to make a pass.
// A pass writes the queued events oldest first, then the pending frames, then flushes once.
//
// Life cycle: running from `start` until `stop` (or the destructor), which closes the wake slot;
// the writer makes one last pass, so everything sent before reaches the socket, then closes the
// descriptor and is joined. A write that fails (the main program went away, or a screen frame
// with bad sides or payload) raises the stop flag and ends the writer; from then on events are
// dropped silently. Nothing of a refused frame is written, so the reader never sees a torn one.
#pragma once

#include "common/unique_fd.hpp"
#include <atomic>
#include <memory>
#include <thread>

#include "client_core/media_protocol.hpp"

namespace engine::output {

// Raised, never lowered, when the command input ends or the event output fails.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

using UniqueFd = common::UniqueFd;

class MediaOutput {
public:
  // Starts the writer thread on `output`; a thread that cannot be started ends the process.
  static MediaOutput start(StopFlag stop, UniqueFd output);

  MediaOutput(MediaOutput &&) noexcept = default;
  MediaOutput &operator=(MediaOutput &&) = delete;
  MediaOutput(const MediaOutput &) = delete;
  MediaOutput &operator=(const MediaOutput &) = delete;
  ~MediaOutput() { stop(); }

  // Never waits but for the frame store's mutex, never fails.
  void send(media_protocol::MediaEvent event);
  // Writes what was sent, closes the descriptor and joins the writer. Later sends are dropped.
  void stop();

  struct Shared;

private:
  MediaOutput(std::shared_ptr<Shared> shared, media_protocol::MediaFrames frames)
      : shared_(std::move(shared)), frames_(std::move(frames)) {}

  std::shared_ptr<Shared> shared_;
  media_protocol::MediaFrames frames_;
  std::thread writer_;
};

} // namespace engine::output
