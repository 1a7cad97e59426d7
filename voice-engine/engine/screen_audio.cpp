/*
 * Moves recorded PCM from a producer to a playing thread through a bounded queue. decode_block
 * turns text into samples, try_put refuses instead of waiting, and run_system_audio blocks in take
 * and passes each block to the feed, which slices it into fixed frames. Both closed flags live
 * under the queue's mutex.
 */
#include "engine/screen_audio.hpp"

#include <thread>

#include "engine/camera.hpp"

namespace engine::screen {

PcmQueue::Put PcmQueue::try_put(PcmBlock block) {
  {
    const std::lock_guard guard(lock_);
    // Tested before the size, so a closed queue reports Closed even when it is also full.
    if (receiver_closed_ || sender_closed_) {
      return Put::Closed;
    }
    if (blocks_.size() >= queued_blocks) {
      return Put::Full;
    }
    blocks_.push_back(std::move(block));
  }
  changed_.notify_all();
  return Put::Queued;
}

std::optional<PcmBlock> PcmQueue::take() {
  std::unique_lock guard(lock_);
  // Blocks still queued at the sender's close are handed out first; only then does the empty check
  // end the feed.
  changed_.wait(guard, [&] { return !blocks_.empty() || sender_closed_; });
  if (blocks_.empty()) {
    return std::nullopt;
  }
  PcmBlock block = std::move(blocks_.front());
  blocks_.pop_front();
  return block;
}

void PcmQueue::close_sender() {
  {
    const std::lock_guard guard(lock_);
    sender_closed_ = true;
  }
  changed_.notify_all();
}

void PcmQueue::close_receiver() {
  const std::lock_guard guard(lock_);
  receiver_closed_ = true;
  blocks_.clear();
}

std::expected<std::vector<int16_t>, std::string> decode_block(std::string_view pcm) {
  if (pcm.size() > max_block_text) {
    return std::unexpected(std::string(block_too_large_text));
  }
  auto bytes = camera::decode_base64(pcm);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  // Four bytes make one left and right pair, so 6 bytes would leave half a pair and are refused.
  if (bytes->empty() || bytes->size() % 4 != 0) {
    return std::unexpected(std::string(invalid_block_text));
  }
  std::vector<int16_t> samples(bytes->size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Low byte first on any host: 0x34, 0x12 becomes 0x1234.
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>((*bytes)[2 * i]) |
                                      static_cast<uint16_t>((*bytes)[2 * i + 1] << 8));
  }
  return samples;
}

bool SystemAudioFeed::take(PcmBlock block) {
  pending_.insert(pending_.end(), block.samples.begin(), block.samples.end());
  // With 2000 samples pending, 1920 go out as two frames and 80 wait for the next block.
  const std::size_t whole = pending_.size() / frame_samples * frame_samples;
  bool alive = true;
  for (std::size_t at = 0; at < whole; at += frame_samples) {
    std::this_thread::sleep_until(deadline_);
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    const std::span<int16_t> frame(pending_.data() + at, frame_samples);
    // The newest block's mark decides, for leftovers of an earlier block too.
    if (block.includes_call_audio && !filter_(frame)) {
      alive = false;
      break;
    }
    if (!push_(frame)) {
      alive = false;
      break;
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
  return alive;
}

void run_system_audio(SystemAudioFeed feed, const std::shared_ptr<PcmQueue> &queue) {
  while (auto block = queue->take()) {
    if (!feed.take(std::move(*block))) {
      break;
    }
  }
  queue->close_receiver();
}

} // namespace engine::screen
