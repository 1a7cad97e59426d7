// One hardware H.264 encoder: the VA-API display it holds for its life and GStreamer's VA-API
// element (vah264enc, or vaapih264enc from the older plugin) that does the surface and picture
// work. `Initialize` takes the size, bit rate, GOP shape, profile and rate-control mode, checks
// them with the encoder's rules, opens the display and starts the element with the settings
// the rules chose; `Encode` takes one tightly packed I420 picture and returns its access unit
// in Annex B.
//
// States: uninitialized -> `Initialize` true -> initialized -> `Encode` ... -> `Destroy` (or a
// new `Initialize`, which begins with it) -> uninitialized. A failed `Initialize` leaves
// nothing open. One thread at a time (the stream's encoder queue).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/vaapi/h264_bitstream.hpp"
#include "native/vaapi/h264_encoder_rules.hpp"

namespace livekit_ffi {

class VaapiDisplayDrm;

inline constexpr uint32_t kFourccI420 = 0x30323449; // "I420"

// The H.264 encoder element GStreamer registers, preferring the va plugin's; none without one.
std::optional<std::string> registered_h264_element();
// For tests: the element the encoder builds instead (an `identity` stands in where no GPU is),
// or `{}` for the registered one.
void set_h264_element_for_testing(std::optional<std::string> element);

// What the element is given.
struct H264ElementSettings {
  std::string element;
  int bitrate = 0; // bits per second
  int key_int_max = 0;
  int rate_control = -1; // a VA rate-control bit
  VaProfile profile = VaProfile::H264ConstrainedBaseline;
  bool cabac = false;
  int init_qp = 26;
  int min_qp = 0;
  int target_percentage = 66;
};

class VaapiH264EncoderWrapper {
public:
  VaapiH264EncoderWrapper();
  ~VaapiH264EncoderWrapper();
  VaapiH264EncoderWrapper(const VaapiH264EncoderWrapper &) = delete;
  VaapiH264EncoderWrapper &operator=(const VaapiH264EncoderWrapper &) = delete;

  // bitrate in bits per second, 0 to derive one; rc_mode a VA rate-control bit or -1.
  bool Initialize(int width, int height, int bitrate, int intra_period, int intra_idr_period,
                  int ip_period, int frame_rate, VaProfile profile, int rc_mode);
  // On failure `out` is left as it was.
  bool Encode(uint32_t fourcc, const uint8_t *y, const uint8_t *u, const uint8_t *v, bool force_idr,
              std::vector<uint8_t> &out);
  // Safe in any state.
  void Destroy();
  bool IsInitialized() const { return initialized_; }

  // The rates WebRTC changes: the bit rate reaches the element with the next IDR picture, the
  // frame rate only serves a derived default bit rate.
  void set_frame_rate(int frame_rate) { frame_rate_ = frame_rate; }
  void set_bitrate(int bitrate) { bitrate_ = bitrate; }
  int frame_rate() const { return frame_rate_; }
  int bitrate() const { return bitrate_; }

  // What the element was given (valid while initialized).
  const H264ElementSettings &element_settings() const { return settings_; }
  // Key frames asked of the element, forced or periodic.
  int key_frame_requests() const { return key_frame_requests_; }

  // The GStreamer side, kept out of this header.
  struct Pipeline;

private:
  std::unique_ptr<VaapiDisplayDrm> display_;
  std::unique_ptr<Pipeline> pipeline_;
  std::optional<GopState> gop_;
  H264ElementSettings settings_;
  int width_ = 0;
  int height_ = 0;
  int frame_rate_ = 0;
  int bitrate_ = 0;
  int applied_bitrate_ = 0;
  int key_frame_requests_ = 0;
  bool initialized_ = false;
};

} // namespace livekit_ffi
