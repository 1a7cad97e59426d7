// Which GStreamer decoder a received video stream gets. NVIDIA's decoders come first where
// their elements register and LK_DISABLE_NVDEC is not set (to any value, the empty text
// included); H.264 then falls back to FFmpeg's decoder, offered only when its element registers
// (FFmpeg builds without H.264 register none), and then to OpenH264's. VP8 and VP9 have libvpx's
// decoders. AV1 is not received: GStreamer 1.22 has no AV1 depayloader.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace livekit_ffi {

inline constexpr const char *kDisableNvdecEnv = "LK_DISABLE_NVDEC";

struct DecoderRegistry {
  // Whether GStreamer has an element of this name.
  std::function<bool(const char *element)> registered;
  bool nvdec_disabled = false;
};

// GStreamer's registry and the process environment.
DecoderRegistry real_decoder_registry();

// The decoder element for an RTP encoding name ("VP8", "VP9", "H264", "H265"); none when this
// machine has no decoder for it.
std::optional<std::string> choose_video_decoder(std::string_view encoding,
                                                const DecoderRegistry &registry);

} // namespace livekit_ffi
