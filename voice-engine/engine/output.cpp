#include "engine/output.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace engine::output {

namespace mp = media_protocol;

// The event queue and the wake slot, under one mutex. The frame store keeps its own.
struct MediaOutput::Shared {
  std::mutex mutex;
  std::condition_variable woken;
  std::deque<mp::MediaEvent> queue;
  bool token = false;  // the wake slot's one token
  bool closed = false; // the wake slot's sending end is gone: one last pass
  std::atomic<bool> ended = false;
};

namespace {

using Shared = MediaOutput::Shared;

// Writes one pass's events; false at the first that cannot be written.
bool write_queued(Shared &shared, mp::BufferedWriter &writer) {
  while (true) {
    std::optional<mp::MediaEvent> next;
    {
      const std::lock_guard lock(shared.mutex);
      if (shared.queue.empty()) return true;
      next.emplace(std::move(shared.queue.front()));
      shared.queue.pop_front();
    }
    if (!mp::write_media_event(writer, *next)) return false;
  }
}

bool write_frames(mp::MediaFrames &frames, mp::BufferedWriter &writer) {
  for (const mp::MediaEvent &frame : frames.take())
    if (!mp::write_media_event(writer, frame)) return false;
  return true;
}

void run_writer(const std::shared_ptr<Shared> &shared, mp::MediaFrames frames, const StopFlag &stop,
                UniqueFd output) {
  {
    mp::BufferedWriter writer(output.get());
    while (true) {
      bool last = false;
      {
        std::unique_lock lock(shared->mutex);
        shared->woken.wait(lock, [&] { return shared->token || shared->closed; });
        last = !shared->token;
        shared->token = false;
      }
      const bool written =
          write_queued(*shared, writer) && write_frames(frames, writer) && writer.flush();
      if (!written) {
        stop->store(true);
        shared->ended.store(true);
        const std::lock_guard lock(shared->mutex);
        shared->queue.clear();
        break;
      }
      if (last) break;
    }
    shared->ended.store(true);
    // What a refused frame left behind in the buffer still goes out; a failure changes nothing.
    (void)writer.flush();
  }
  output.reset();
}

} // namespace

MediaOutput MediaOutput::start(StopFlag stop, UniqueFd output) {
  MediaOutput media(std::make_shared<Shared>(), mp::MediaFrames());
  try {
    media.writer_ =
        std::thread(run_writer, media.shared_, media.frames_, std::move(stop), std::move(output));
  } catch (const std::system_error &) {
    // Without its writer the worker could never tell the main program anything.
    std::abort();
  }
  return media;
}

void MediaOutput::send(mp::MediaEvent event) {
  if (!shared_ || shared_->ended.load()) return;
  std::optional<mp::MediaEvent> back = frames_.push(std::move(event));
  {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return;
    if (back) shared_->queue.push_back(std::move(*back));
    shared_->token = true;
  }
  shared_->woken.notify_one();
}

void MediaOutput::stop() {
  if (!shared_) return;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
  }
  shared_->woken.notify_one();
  if (writer_.joinable()) writer_.join();
}

} // namespace engine::output
