/*
 * Decides whether the VA-API backend can be used and makes its encoders. IsSupported() is static
 * and independent of any factory object, while Create() does not probe again, so a caller should
 * ask first. The single format set up in the constructor serves both as the advertised list and as
 * the filter for Create().
 */
#include "native/vaapi/vaapi_encoder_factory.hpp"

#include "native/vaapi/va_library.hpp"
#include "native/vaapi/vaapi_display_drm.hpp"
#include "native/vaapi/vaapi_h264_encoder.hpp"
#include "native/vaapi/vaapi_h264_encoder_core.hpp"
#include "native/vaapi/vaapi_log.hpp"

namespace webrtc {

namespace {

using livekit_ffi::LoggingSeverity;
using livekit_ffi::vaapi::log;
using livekit_ffi::vaapi::log_once;

} // namespace

VAAPIVideoEncoderFactory::VAAPIVideoEncoderFactory() {
  // The profile-level-id reads as profile 0x42 with constraint bits 0xe0, Constrained Baseline,
  // and level 0x1f, which is 31 or level 3.1.
  supported_formats_.push_back({"H264",
                                {{"profile-level-id", "42e01f"},
                                 {"level-asymmetry-allowed", "1"},
                                 {"packetization-mode", "1"}}});
}

// Each check depends on the ones before it: without the libraries no display can open. The first
// failure ends the probe.
bool VAAPIVideoEncoderFactory::IsSupported() {
  const livekit_ffi::va::VaapiPaths paths = livekit_ffi::va::vaapi_paths();
  if (!livekit_ffi::va::library_loads(paths.libva)) {
    log_once(LoggingSeverity::Info, "libva.so.2 is not found");
    return false;
  }
  if (!livekit_ffi::va::library_loads(paths.libva_drm)) {
    log_once(LoggingSeverity::Info, "libva-drm.so.2 is not found");
    return false;
  }
  {
    // The display lives only for this block, so the probe holds no GPU node afterwards.
    livekit_ffi::VaapiDisplayDrm display;
    if (!display.Open()) {
      log_once(LoggingSeverity::Warning, "Failed to open VAAPI display.");
      return false;
    }
    display.Close();
  }
  // The element does the encoding here, so a driver without it is no backend.
  if (!livekit_ffi::registered_h264_element()) {
    log_once(LoggingSeverity::Info,
             "No VA-API H.264 encoder element (vah264enc, vaapih264enc) is registered");
    return false;
  }
  log(LoggingSeverity::Info, "VAAPI is supported.");
  return true;
}

std::vector<SdpVideoFormat> VAAPIVideoEncoderFactory::GetSupportedFormats() const {
  return supported_formats_;
}

std::vector<SdpVideoFormat> VAAPIVideoEncoderFactory::GetImplementations() const {
  return supported_formats_;
}

std::unique_ptr<VideoEncoder> VAAPIVideoEncoderFactory::Create(const SdpVideoFormat &format) {
  for (const SdpVideoFormat &supported : supported_formats_) {
    if (IsSameCodec(format, supported)) {
      // The encoder receives the negotiated format rather than the advertised one, since it reads
      // its profile and packetization mode from it.
      return std::make_unique<VAAPIH264EncoderWrapper>(format);
    }
  }
  return nullptr;
}

} // namespace webrtc
