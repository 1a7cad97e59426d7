// The share's system audio. The main program records the desktop's sound and sends it in Base64
// blocks of 48 kHz stereo s16le; each block is checked, decoded and queued (at most 8 waiting,
// a ninth dropped without a word), and the share's feed plays them into the "system-audio"
// track's source in exact 10 ms frames at real-time pace, first taking the call's own sound out
// of a block marked as holding it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::screen {

inline constexpr std::string_view block_too_large_text = "Stream audio block too large";
inline constexpr std::string_view invalid_block_text = "Invalid stereo audio block";
inline constexpr std::string_view input_stopped_text = "System audio input stopped";
inline constexpr std::size_t max_block_text = 32'768;
inline constexpr std::size_t queued_blocks = 8;
inline constexpr std::size_t frame_samples = 960; // 10 ms, both channels
inline constexpr int32_t system_audio_bitrate = 128'000;
inline constexpr uint64_t max_block_age_ms = 200;

struct PcmBlock {
  std::vector<int16_t> samples;
  bool includes_call_audio = false;
};

// A bounded queue of blocks: the engine only tries to put, the feed waits to take.
class PcmQueue {
public:
  enum class Put { Queued, Full, Closed };
  Put try_put(PcmBlock block);
  // None once the queue is closed and empty.
  std::optional<PcmBlock> take();
  // The sending side is gone: the feed drains what is queued and ends.
  void close_sender();
  // The feed ended: later blocks find the queue closed.
  void close_receiver();

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<PcmBlock> blocks_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// The text of a block to its samples; the error is what the main program is told.
std::expected<std::vector<int16_t>, std::string> decode_block(std::string_view pcm);

// Cuts blocks into 10 ms frames and hands them on paced: the first at once, each next one 10 ms
// after the previous push's wake-up, never catching up. False from `filter` or `push` ends it.
class SystemAudioFeed {
public:
  using Filter = std::function<bool(std::span<int16_t>)>;
  using Push = std::function<bool(std::span<const int16_t>)>;
  SystemAudioFeed(Filter filter, Push push) : filter_(std::move(filter)), push_(std::move(push)) {}

  // False when the feed has ended.
  bool take(PcmBlock block);
  std::size_t pending() const { return pending_.size(); }

private:
  Filter filter_;
  Push push_;
  std::vector<int16_t> pending_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now();
};

// The feed's thread body: until the queue ends or the feed does; then the queue is closed.
void run_system_audio(SystemAudioFeed feed, const std::shared_ptr<PcmQueue> &queue);

} // namespace engine::screen
