// The streaming variant of a sent video, made with the system's ffmpeg: one rung of a fixed
// bitrate ladder encoded as an fMP4 HLS playlist ("playlist.m3u8", "init.mp4",
// "segment_00000.m4s", …) in a work folder the caller owns and removes.
//
// ffmpeg and ffprobe run as child processes with an argument vector (never a shell), standard
// input from the null device and both output pipes drained together, on the canonical absolute
// path of the source, so a file name is never read as an option or a protocol. Only the last
// 4 KiB of ffmpeg's error output are kept for the failure text. No state and no threads; the
// calls block their caller for as long as the encode takes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/service/client_core.hpp"
#include "client_core/service/hls_variants.hpp"

namespace client_core::service::video_variants {

inline constexpr std::string_view ffmpeg_path_variable = "ORVANE_FFMPEG_PATH";
inline constexpr size_t kept_error_bytes = 4096;

struct Rung {
  std::string_view label;
  std::string_view video_bitrate;
  std::string_view audio_bitrate;
  int width = 0;
  int height = 0;
};

inline constexpr std::array<Rung, 4> ladder{{
    {"480p", "1200k", "96k", 854, 480},
    {"720p", "2500k", "128k", 1280, 720},
    {"1080p", "3500k", "160k", 1920, 1080},
    {"1440p", "8000k", "192k", 2560, 1440},
}};

// The program run as ffmpeg: ORVANE_FFMPEG_PATH (trimmed, not checked) when it is set and not
// blank, else an ffmpeg bundled beside the executable, else "ffmpeg" from the PATH.
std::string ffmpeg_executable();

// "ffprobe" in ffmpeg's folder when it is a regular file there, else "ffprobe" from the PATH.
std::string ffprobe_beside(std::string_view ffmpeg);

// The height of the source's first video stream as ffprobe tells it; none when ffprobe cannot
// be run, fails, or prints anything but one unsigned 32-bit number.
std::optional<uint32_t> probe_height(std::string_view ffprobe, const std::filesystem::path &source);

// The rung of a quality: 3 is 1440p, 2 is 1080p, any other value is chosen from the height
// (up to 480 gives 480p, up to 720 gives 720p, else and when unknown 1080p).
const Rung &rung_for(VideoSendQuality quality, std::optional<uint32_t> height);

// The exact ffmpeg arguments (without the program) that encode `source` at `rung` into the
// working folder.
std::vector<std::string> encode_arguments(const Rung &rung, const std::filesystem::path &source);

// Encodes the source at the quality's rung into workspace / label / "clear"; the folder holding
// the playlist and the files it names.
std::expected<hls_variants::EncodedVariant, std::string>
encode_variant(const std::filesystem::path &source, VideoSendQuality quality,
               const std::filesystem::path &workspace);

} // namespace client_core::service::video_variants
