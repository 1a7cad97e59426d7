// Reads a recording back: demuxes the WebM file and decodes both tracks to the end (each branch
// behind a queue, so neither stalls the other's preroll), and tells what it found.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::testing {

struct WebmTrack {
  std::string codec;          // the demuxer's caps name, "video/x-vp8" or "audio/x-opus"
  std::uint64_t frames = 0;   // decoded buffers
  std::uint64_t last_end = 0; // end time (ns) of the last decoded buffer
};

struct WebmReport {
  std::optional<WebmTrack> video;
  std::optional<WebmTrack> audio;
  int width = 0;
  int height = 0;
  int rate = 0; // audio sample rate
  int channels = 0;
};

// The file decoded to its end; the pipeline's error text when it cannot be.
std::expected<WebmReport, std::string> check_webm(const std::filesystem::path &file);

} // namespace velmora::testing
