// A short H.264 and AAC test pattern made with the system's ffmpeg, for the tests and the
// development server that send a real video.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "client_core/child_process.hpp"

namespace velmora::testing {

// `size` as ffmpeg writes it ("320x180"); a 440 Hz tone for the sound. The error is ffmpeg's
// own text, or why it could not run.
inline std::expected<void, std::string>
make_test_clip(const std::filesystem::path &clip, const std::string &size, int rate, int seconds) {
  const std::string length = std::to_string(seconds);
  auto made = client_core::child_process::run_captured(
      {"ffmpeg",
       "-hide_banner",
       "-loglevel",
       "error",
       "-y",
       "-f",
       "lavfi",
       "-i",
       "testsrc2=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + length,
       "-f",
       "lavfi",
       "-i",
       "sine=f=440:d=" + length,
       "-c:v",
       "libx264",
       "-preset",
       "ultrafast",
       "-pix_fmt",
       "yuv420p",
       "-c:a",
       "aac",
       "-shortest",
       clip.string()},
      {}, 0, 4096);
  if (!made) return std::unexpected(made.error());
  if (!made->exit.success()) return std::unexpected(made->error);
  return {};
}

} // namespace velmora::testing
