// The encoder backend wish of one video sender. It travels inside the video format as the
// parameter "x-livekit-video-encoder-backend" with the backend's word; the encoder factory reads
// it to pick the encoder, and a sender's selector asks once for a switch to a format carrying it.
//
// Selector states: (not switched, no current) at construction; every `OnCurrentEncoder` stores
// the format and recomputes `switched` from its word. Used by one encoding thread, no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "native/vaapi/video_encoder_api.hpp"

namespace livekit_ffi {

enum class VideoEncoderBackend : int32_t {
  Auto = 0,
  Software = 1,
  Hardware = 2,
  Nvenc = 3,
  Vaapi = 4,
  VideoToolbox = 5,
  Preencoded = 6,
};

inline constexpr std::string_view kBackendParameter = "x-livekit-video-encoder-backend";
static_assert(kBackendParameter.size() == 31);

// "auto", "software", "hardware", "nvenc", "vaapi", "videotoolbox", "preencoded".
std::string_view backend_word(VideoEncoderBackend backend);
// The backend a format's parameter names exactly; none for a missing or unknown word.
std::optional<VideoEncoderBackend> backend_of(const webrtc::SdpVideoFormat &format);

// The format with the parameter set to the backend's word, everything else unchanged.
webrtc::SdpVideoFormat WithBackend(webrtc::SdpVideoFormat format, VideoEncoderBackend backend);

class FixedVideoEncoderSelector {
public:
  // `backend` is never Auto: Auto means no selector.
  explicit FixedVideoEncoderSelector(VideoEncoderBackend backend) : backend_(backend) {}
  virtual ~FixedVideoEncoderSelector() = default;

  void OnCurrentEncoder(const webrtc::SdpVideoFormat &format);
  // The rate and resolution are not used: either report is the moment to ask for the switch.
  std::optional<webrtc::SdpVideoFormat> OnAvailableBitrate(int64_t bits_per_second);
  std::optional<webrtc::SdpVideoFormat> OnResolutionChange(int width, int height);
  std::optional<webrtc::SdpVideoFormat> OnEncoderBroken();

  VideoEncoderBackend backend() const { return backend_; }
  bool switched() const { return switched_; }

private:
  std::optional<webrtc::SdpVideoFormat> switch_once();

  VideoEncoderBackend backend_;
  bool switched_ = false;
  std::optional<webrtc::SdpVideoFormat> current_;
};

// The backends this machine can use, in this order: Auto, Software, Preencoded, then Nvenc and
// Vaapi when their probes pass, then Hardware when either was added. Defined beside the hardware
// probes (encoder_backend_list.cpp, library velmora_encoder_backends).
std::vector<VideoEncoderBackend> available_video_encoder_backends();

} // namespace livekit_ffi
