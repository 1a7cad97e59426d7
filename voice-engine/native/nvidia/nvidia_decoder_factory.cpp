/*
 * Decides whether NVDEC can be used, lists the formats to offer and builds decoders on the shared
 * CUDA context. `IsSupported` is a static check that keeps nothing, while the constructor repeats
 * the environment and library checks itself and then takes the context. The format list is filled
 * only after the context initialises, and `Create` serves only formats matching that list, so a
 * factory that failed to start returns null for each request.
 */
#include "native/nvidia/nvidia_decoder_factory.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "native/nvidia/cuda_context.hpp"
#include "native/nvidia/nvdec_decoder.hpp"
#include "native/vaapi/vaapi_log.hpp"

namespace webrtc {

namespace {

using livekit_ffi::CudaContext;
using livekit_ffi::LoggingSeverity;
using livekit_ffi::NvdecCodec;
using livekit_ffi::vaapi::log;

std::atomic<bool> disabled_logged{false};

// Only the presence of the variable counts: LK_DISABLE_NVDEC=0 disables decoding as well.
bool disabled_by_environment() { return std::getenv(kDisableNvdecEnvVar) != nullptr; }

// Loads the library just to see that it can be loaded, then drops the handle again; nothing is
// called in it.
bool runtime_library_present() {
  void *handle = dlopen(livekit_ffi::cuda::nvidia_paths().libnvcuvid.c_str(), RTLD_LAZY);
  if (handle == nullptr) {
    log(LoggingSeverity::Warning, "NVDEC runtime library (libnvcuvid.so.1) not found, hardware "
                                  "decoding unavailable.");
    return false;
  }
  dlclose(handle);
  return true;
}

} // namespace

void LogNvdecDisabledByEnv() {
  // `exchange` sets the flag and returns its old value in one step, so of several concurrent
  // callers just one sees false and logs.
  if (!disabled_logged.exchange(true)) {
    log(LoggingSeverity::Info, "NVIDIA NVDEC disabled because LK_DISABLE_NVDEC is set.");
  }
}

void forget_nvdec_disabled_logged_for_testing() { disabled_logged = false; }

std::vector<SdpVideoFormat> SupportedNvDecoderCodecs(livekit_ffi::cuda::CUcontext context) {
  int major = 0;
  // The list is for a working device; a driver that cannot say gets the smaller list.
  if (livekit_ffi::cuda::CudaLibrary *driver = CudaContext::GetInstance()->driver()) {
    livekit_ffi::cuda::CUdevice device = 0;
    // The order matters: `cuCtxGetDevice` reports the device of the calling thread's current
    // context, so the context is made current first. It stays current on this thread afterwards.
    if (driver->cuCtxSetCurrent(context) != livekit_ffi::cuda::CUDA_SUCCESS ||
        driver->cuCtxGetDevice(&device) != livekit_ffi::cuda::CUDA_SUCCESS ||
        driver->cuDeviceGetAttribute(
            &major, livekit_ffi::cuda::CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, device) !=
            livekit_ffi::cuda::CUDA_SUCCESS) {
      // Discards anything a failed query may have left behind, so that failure leads to the
      // smaller list.
      major = 0;
    }
  }
  std::vector<SdpVideoFormat> formats;
  // A major version of 4 or more gets all six entries; 3, or the 0 of a failed query, gets only
  // High and Main H.264. H.265 is listed under both of its names, so a request may use either.
  if (major > 3) {
    formats = {CreateH264Format(H264Profile::kProfileConstrainedBaseline, 51, "1"),
               CreateH264Format(H264Profile::kProfileBaseline, 51, "1"),
               CreateH264Format(H264Profile::kProfileHigh, 51, "1"),
               CreateH264Format(H264Profile::kProfileMain, 51, "1"),
               {"H265", {}},
               {"HEVC", {}}};
  } else {
    formats = {CreateH264Format(H264Profile::kProfileHigh, 41, "1"),
               CreateH264Format(H264Profile::kProfileMain, 41, "1")};
  }
  for (SdpVideoFormat &format : formats) {
    // `emplace` adds the marker only where the key is absent and would not overwrite an existing
    // value.
    format.parameters.emplace(kSdpKeyNameCodecImpl, kCodecName);
  }
  return formats;
}

bool NvidiaVideoDecoderFactory::IsSupported() {
  if (disabled_by_environment()) {
    LogNvdecDisabledByEnv();
    return false;
  }
  if (!CudaContext::IsAvailable()) {
    log(LoggingSeverity::Warning, "Cuda Context is not available.");
    return false;
  }
  if (!runtime_library_present()) {
    return false;
  }
  // The element does the decoding here, so a driver without it is no backend.
  if (!livekit_ffi::registered_nvdec_element(NvdecCodec::H264) &&
      !livekit_ffi::registered_nvdec_element(NvdecCodec::H265)) {
    log(LoggingSeverity::Info,
        "No NVDEC decoder element (nvh264dec, nvh265dec) is registered in GStreamer.");
    return false;
  }
  std::fputs("Nvidia Decoder is supported.\n", stdout);
  // Flushed at once, because standard output may be buffered when it is not a terminal.
  std::fflush(stdout);
  return true;
}

NvidiaVideoDecoderFactory::NvidiaVideoDecoderFactory() {
  if (disabled_by_environment()) {
    LogNvdecDisabledByEnv();
    // Leaves the format list empty and the context pointer null, so the destructor has nothing to
    // release.
    return;
  }
  if (!runtime_library_present()) {
    log(LoggingSeverity::Info, "NvidiaVideoDecoderFactory created without NVDEC support because "
                               "the runtime library is unavailable.");
    return;
  }
  CudaContext *context = CudaContext::GetInstance();
  if (context->Initialize()) {
    // Set only after `Initialize` succeeds, so the `Shutdown` in the destructor is matched by a
    // successful `Initialize`.
    cuda_context_ = context;
    supported_formats_ = SupportedNvDecoderCodecs(context->GetContext());
  } else {
    log(LoggingSeverity::Error, "Failed to initialize CUDA context.");
  }
  log(LoggingSeverity::Info, "NvidiaVideoDecoderFactory created with " +
                                 std::to_string(supported_formats_.size()) + " supported formats.");
}

NvidiaVideoDecoderFactory::~NvidiaVideoDecoderFactory() {
  if (cuda_context_ != nullptr) {
    log(LoggingSeverity::Info, "NvidiaVideoDecoderFactory destroyed; releasing CUDA context.");
    cuda_context_->Shutdown();
  }
}

std::vector<SdpVideoFormat> NvidiaVideoDecoderFactory::GetSupportedFormats() const {
  return supported_formats_;
}

std::unique_ptr<VideoDecoder> NvidiaVideoDecoderFactory::Create(const SdpVideoFormat &format) {
  for (const SdpVideoFormat &supported : supported_formats_) {
    if (!IsSameCodec(format, supported)) {
      continue;
    }
    // The decoder is picked by the requested name, not the matched entry's; H265 and HEVC lead to
    // the same class.
    const bool h264 = format.name == "H264";
    const bool h265 = format.name == "H265" || format.name == "HEVC";
    if (!h264 && !h265) {
      continue;
    }
    if (cuda_context_ == nullptr) {
      CudaContext *context = CudaContext::GetInstance();
      if (!context->Initialize()) {
        log(LoggingSeverity::Error, "Failed to initialize CUDA context.");
        return nullptr;
      }
      cuda_context_ = context;
    }
    if (h264) {
      log(LoggingSeverity::Info, "Using NVIDIA HW decoder (NVDEC) for H264");
      return std::make_unique<NvidiaH264DecoderImpl>(cuda_context_->GetContext());
    }
    log(LoggingSeverity::Info, "Using NVIDIA HW decoder (NVDEC) for H265/HEVC");
    return std::make_unique<NvidiaH265DecoderImpl>(cuda_context_->GetContext());
  }
  // Reached when no listed format matches, including when the list is empty; callers must expect
  // null.
  return nullptr;
}

} // namespace webrtc
