// The published camera. The main program captures the camera and sends each frame as a Base64
// JPEG; the worker decodes it, converts it to I420 with the BT.601 limited-range arithmetic
// below and pushes it into the camera's video source. Sizes are checked before any pixels are
// allocated: the Base64 text first, then the JPEG header's width and height.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/video_frame.hpp"
#include "rtc/video_source.hpp"

namespace livekit_ffi {
class MediaStreamTrack;
}

namespace engine::camera {

inline constexpr std::size_t max_base64_length = 200'000;
inline constexpr int max_side = 640;
inline constexpr std::size_t decoder_allocation_limit = 536'870'912;
inline constexpr uint32_t source_side = 320;
inline constexpr std::string_view too_large_text = "Camera frame too large";
inline constexpr std::string_view size_limit_text = "Image size exceeds limit";
inline constexpr std::string_view publication_timed_out_text = "Camera publication timed out";

// Standard Base64 with canonical "=" padding; the error is the decoder's message.
std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text);
// 8-bit RGB, three bytes a pixel, rows packed.
void rgb_to_i420(std::span<const uint8_t> rgb, uint32_t width, uint32_t height,
                 rtc::I420Buffer &out);
// Steps from the text to the I420 picture: size limit, Base64, JPEG, conversion.
std::expected<rtc::I420Buffer, std::string> frame_from_base64(std::string_view text);

struct Camera {
  std::string publication_id;
  rtc::NativeVideoSource source;
  std::shared_ptr<livekit_ffi::MediaStreamTrack> track;

  std::expected<void, std::string> capture(std::string_view text) const;
};

// The room published one of our tracks again: a camera published under the previous id follows
// it to the new one; any other camera, or none, is left alone.
void republished(std::optional<Camera> &camera, std::string_view previous_track_sid,
                 std::string_view new_track_sid);

} // namespace engine::camera
