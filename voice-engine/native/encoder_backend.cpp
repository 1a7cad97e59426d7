/*
 * Maps encoder backends to words and back, and turns a sender's wish into at most one pending
 * format switch. OnCurrentEncoder records the running format; the later reports answer with that
 * format plus the wished word, or nothing before any format is known.
 */
#include "native/encoder_backend.hpp"

#include <array>
#include <utility>

namespace livekit_ffi {

namespace {

// Indexed by the enum's value in both directions, so the order must follow VideoEncoderBackend:
// Vaapi is 4 and words[4] is "vaapi".
constexpr std::array<std::string_view, 7> words = {"auto",  "software",     "hardware",  "nvenc",
                                                   "vaapi", "videotoolbox", "preencoded"};

} // namespace

std::string_view backend_word(VideoEncoderBackend backend) {
  const auto index = static_cast<std::size_t>(backend);
  return index < words.size() ? words[index] : words[0];
}

std::optional<VideoEncoderBackend> backend_of(const webrtc::SdpVideoFormat &format) {
  const auto found = format.parameters.find(std::string(kBackendParameter));
  if (found == format.parameters.end()) {
    return std::nullopt;
  }
  for (std::size_t index = 0; index < words.size(); ++index) {
    if (found->second == words[index]) {
      return static_cast<VideoEncoderBackend>(index);
    }
  }
  return std::nullopt;
}

webrtc::SdpVideoFormat WithBackend(webrtc::SdpVideoFormat format, VideoEncoderBackend backend) {
  format.parameters[std::string(kBackendParameter)] = std::string(backend_word(backend));
  return format;
}

void FixedVideoEncoderSelector::OnCurrentEncoder(const webrtc::SdpVideoFormat &format) {
  current_ = format;
  switched_ = backend_of(format) == backend_;
}

// Marks the switch as made when asking; the next OnCurrentEncoder recomputes the flag, so a format
// without the wished word arms the request again.
std::optional<webrtc::SdpVideoFormat> FixedVideoEncoderSelector::switch_once() {
  if (switched_ || !current_) {
    return std::nullopt;
  }
  switched_ = true;
  return WithBackend(*current_, backend_);
}

std::optional<webrtc::SdpVideoFormat> FixedVideoEncoderSelector::OnAvailableBitrate(int64_t) {
  return switch_once();
}

std::optional<webrtc::SdpVideoFormat> FixedVideoEncoderSelector::OnResolutionChange(int, int) {
  return switch_once();
}

// Ignores switched_, unlike switch_once, so every broken report repeats the request.
std::optional<webrtc::SdpVideoFormat> FixedVideoEncoderSelector::OnEncoderBroken() {
  if (!current_) {
    return std::nullopt;
  }
  switched_ = true;
  return WithBackend(*current_, backend_);
}

} // namespace livekit_ffi
