/*
 * Reports which video formats the NVENC backend offers and builds the matching hardware encoder.
 * The constructor fills one format list that both getters return and that Create matches requests
 * against, so a codec missing there cannot be created. Create checks for the GStreamer element
 * first, then brings up the CUDA context on first need and keeps it for later encoders; the
 * destructor shuts it down.
 */
#include "native/nvidia/nvidia_encoder_factory.hpp"

#include "native/nvidia/cuda_context.hpp"
#include "native/nvidia/nvenc_encoder.hpp"
#include "native/nvidia/nvenc_probe.hpp"
#include "native/vaapi/vaapi_log.hpp"

namespace webrtc {

namespace {

using livekit_ffi::LoggingSeverity;
using livekit_ffi::NvencCodec;
using livekit_ffi::vaapi::log;

} // namespace

NvidiaVideoEncoderFactory::NvidiaVideoEncoderFactory() {
  // The probe only picks the log line for AV1. H.264 and H.265 are listed without asking it, so
  // callers need IsSupported first.
  const livekit_ffi::NvencProbeResult probe = livekit_ffi::CachedNvencProbe();
  supported_formats_.push_back({"H264",
                                {{"profile-level-id", "42e01f"},
                                 {"level-asymmetry-allowed", "1"},
                                 {"packetization-mode", "1"}}});
  supported_formats_.push_back({"H265", {}});
  supported_formats_.push_back({"HEVC", {}});
  if (probe.av1_supported) {
    log(LoggingSeverity::Info,
        "NVIDIA AV1 NVENC encoder is not offered: GStreamer has no nvav1enc here.");
  } else {
    log(LoggingSeverity::Info, "NVIDIA AV1 NVENC encoder is not supported on this GPU.");
  }
}

NvidiaVideoEncoderFactory::~NvidiaVideoEncoderFactory() {
  if (cuda_context_ != nullptr) {
    log(LoggingSeverity::Info, "NvidiaVideoEncoderFactory destroyed; releasing CUDA context.");
    cuda_context_->Shutdown();
  }
}

bool NvidiaVideoEncoderFactory::IsSupported() {
  // One registered codec is enough here, while the format list names both, so Create can still
  // return null for a listed format.
  if (!livekit_ffi::CachedNvencProbe().nvenc_available) {
    return false;
  }
  // The element does the encoding here, so a driver without it is no backend.
  return livekit_ffi::registered_nvenc_element(NvencCodec::H264).has_value() ||
         livekit_ffi::registered_nvenc_element(NvencCodec::H265).has_value();
}

std::vector<SdpVideoFormat> NvidiaVideoEncoderFactory::GetSupportedFormats() const {
  return supported_formats_;
}

std::vector<SdpVideoFormat> NvidiaVideoEncoderFactory::GetImplementations() const {
  return supported_formats_;
}

std::unique_ptr<VideoEncoder> NvidiaVideoEncoderFactory::Create(const SdpVideoFormat &format) {
  for (const SdpVideoFormat &supported : supported_formats_) {
    if (!IsSameCodec(format, supported)) {
      continue;
    }
    // Exact, case-sensitive names; H265 and HEVC lead to the same encoder class.
    const bool h264 = format.name == "H264";
    const bool h265 = format.name == "H265" || format.name == "HEVC";
    if (!h264 && !h265) {
      continue;
    }
    // Never an encoder that could not start: without the element there is none.
    if (!livekit_ffi::registered_nvenc_element(h264 ? NvencCodec::H264 : NvencCodec::H265)) {
      return nullptr;
    }
    if (cuda_context_ == nullptr) {
      livekit_ffi::CudaContext *context = livekit_ffi::CudaContext::GetInstance();
      if (!context->Initialize()) {
        log(LoggingSeverity::Error, "Failed to initialize CUDA context.");
        return nullptr;
      }
      // Stored only once Initialize has succeeded, because the destructor takes a non-null pointer
      // as the sign that Shutdown is due. The pointer is borrowed from GetInstance and is not
      // deleted here.
      cuda_context_ = context;
    }
    if (h264) {
      log(LoggingSeverity::Info, "Using NVIDIA HW encoder (NVENC) for H264");
      return std::make_unique<NvidiaH264EncoderImpl>(cuda_context_->GetContext(), format);
    }
    log(LoggingSeverity::Info, "Using NVIDIA HW encoder (NVENC) for H265/HEVC");
    return std::make_unique<NvidiaH265EncoderImpl>(cuda_context_->GetContext(), format);
  }
  return nullptr;
}

} // namespace webrtc
