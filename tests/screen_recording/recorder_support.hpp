// What the recorder suites share: live test sources, a handle that keeps the updates it read,
// and the files of a recording folder.
#pragma once

#include "screen_recording/screen_recording.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

using namespace std::chrono_literals;

inline constexpr const char *live_video =
    "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=24/1";
inline constexpr const char *live_audio = "audiotestsrc is-live=true";
// Sources that never deliver a buffer.
inline constexpr const char *still_video =
    "appsrc is-live=true format=time caps=video/x-raw,format=I420,width=320,height=240,"
    "framerate=24/1";
inline constexpr const char *still_audio =
    "appsrc is-live=true format=time "
    "caps=audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved";

inline screen_recording::SourceProvider test_sources(std::string video, std::string audio) {
  return [video = std::move(video),
          audio = std::move(audio)](common::channel::Receiver<screen_recording::Command> &)
             -> screen_recording::SourcesResult {
    return std::optional<screen_recording::Sources>(
        screen_recording::Sources{std::nullopt, video, audio});
  };
}

// A fixed final name: "Velmora_<local time of 2026-03-04 05:06:07 UTC>_00000000000000ab.webm".
inline screen_recording::FileNaming fixed_naming(std::uint64_t number = 0xab) {
  return {.now = [] { return std::chrono::system_clock::from_time_t(1772600767); },
          .number = [number] { return number; }};
}

// The recorder with the updates read from it so far.
class Watched {
public:
  explicit Watched(screen_recording::Recorder recorder) : recorder_(std::move(recorder)) {}

  screen_recording::Recorder &recorder() { return *recorder_; }
  void send(screen_recording::Command command) { (void)recorder_->send(command); }
  const std::vector<screen_recording::State> &states() const { return states_; }

  // Reads updates until the recorder has told `state` (or finished); false when it did not.
  bool wait_for(screen_recording::State state, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      for (; seen < states_.size(); ++seen)
        if (states_[seen] == state) return true;
      if (finished_) return false;
      if (!read_one()) std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Reads updates until the last one; its outcome (an error "gave up" when it did not come).
  const screen_recording::Outcome &finished(std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!finished_ && std::chrono::steady_clock::now() < deadline)
      if (!read_one()) std::this_thread::sleep_for(5ms);
    if (!finished_) finished_ = std::unexpected(std::string("gave up waiting"));
    return *finished_;
  }
  void drop() { recorder_.reset(); }

private:
  bool read_one() {
    auto update = recorder_->try_update();
    if (!update) return false;
    if (const auto *state = std::get_if<screen_recording::Update::State>(&*update))
      states_.push_back(state->state);
    else
      finished_ = std::get<screen_recording::Update::Finished>(std::move(*update)).outcome;
    return true;
  }

  std::optional<screen_recording::Recorder> recorder_;
  std::vector<screen_recording::State> states_;
  std::optional<screen_recording::Outcome> finished_;
};

inline Watched spawn(const std::filesystem::path &folder, screen_recording::SourceProvider sources,
                     screen_recording::Timings timings = {},
                     screen_recording::FileNaming naming = {}) {
  auto recorder =
      screen_recording::Recorder::spawn(folder, {}, std::move(sources), timings, std::move(naming));
  if (!recorder) ADD_FAILURE() << recorder.error();
  return Watched(std::move(*recorder));
}

// The names in `folder`, sorted; none when it does not exist.
inline std::vector<std::string> files_in(const std::filesystem::path &folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       it != std::filesystem::directory_iterator(); ++it)
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace velmora::testing
