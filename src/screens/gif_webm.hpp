// GIFs as WebM videos through GStreamer, for a system without a working ffmpeg. The GIF is decoded
// one frame at a time, each composed onto its whole logical screen as RGBA (within 4096 × 4096 and
// 128 MiB), and fed to VP8 in real-time mode at most two frames ahead of the encoder, so a long
// GIF never fills memory with decoded frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace screens::gif_webm {

inline constexpr int max_side = 4096;
inline constexpr std::size_t max_allocation = 134'217'728;

// The video's size: both sides at least 16 (scaled up evenly) and even.
std::pair<int, int> video_size(int width, int height);
// How long a frame with a GIF delay of `centiseconds` shows: at least 10 ms.
std::uint64_t frame_nanoseconds(unsigned centiseconds);

// Converts `gif` into `output`; an error text when it cannot (the GIF's own, GStreamer's, or
// "GIF conversion timed out" after `limit`).
std::expected<void, std::string> convert_gif_native(const std::filesystem::path &gif,
                                                    const std::filesystem::path &output,
                                                    std::chrono::milliseconds limit);

} // namespace screens::gif_webm
