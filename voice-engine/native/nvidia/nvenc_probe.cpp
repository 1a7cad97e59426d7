/*
 * Answers whether an NVENC session can be opened on this machine and, if so, whether that session
 * offers AV1. The checks run from cheap to costly: CUDA, the encode library, its entry points and
 * version, then a real session on a temporary context. A failed step logs its reason and yields a
 * result with both flags false. The result is kept in one slot under a mutex, so failures are
 * remembered just like successes.
 */
#include "native/nvidia/nvenc_probe.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native/nvidia/cuda_context.hpp"
#include "native/nvidia/nvenc_api.hpp"
#include "native/vaapi/vaapi_log.hpp"

namespace livekit_ffi {

namespace {

using namespace nvenc;
using cuda::CUDA_SUCCESS;
using vaapi::log;

// Guards the slot below and is held for the whole probe, so two threads can't probe at once.
std::mutex probe_mutex;
// Returns a reference into shared state, so callers must hold `probe_mutex` for as long as they
// use it. An empty slot means not probed yet, which differs from a stored negative answer.
std::optional<NvencProbeResult> &probe_slot() {
  static std::optional<NvencProbeResult> result;
  return result;
}

// Needs an open session, because the driver answers these queries per encoder. A missing function
// or a failed query counts as no AV1 and leaves the NVENC answer untouched.
bool supports_av1_encoding(const NV_ENCODE_API_FUNCTION_LIST &list, void *encoder) {
  if (list.nvEncGetEncodeGUIDCount == nullptr || list.nvEncGetEncodeGUIDs == nullptr ||
      list.nvEncGetInputFormatCount == nullptr || list.nvEncGetInputFormats == nullptr ||
      list.nvEncGetEncodeCaps == nullptr) {
    return false;
  }
  uint32_t count = 0;
  if (list.nvEncGetEncodeGUIDCount(encoder, &count) != NV_ENC_SUCCESS || count == 0) {
    return false;
  }
  std::vector<GUID> guids(count, GUID{});
  uint32_t written = 0;
  if (list.nvEncGetEncodeGUIDs(encoder, guids.data(), count, &written) != NV_ENC_SUCCESS) {
    return false;
  }
  // The driver may write fewer entries than it announced. With count 5 and written 3 the list is
  // cut to 3, so the zero-filled tail is not searched; `min` keeps a larger `written` from growing
  // the list.
  guids.resize(std::min(written, count));
  if (std::find(guids.begin(), guids.end(), NV_ENC_CODEC_AV1_GUID) == guids.end()) {
    return false;
  }
  uint32_t format_count = 0;
  if (list.nvEncGetInputFormatCount(encoder, NV_ENC_CODEC_AV1_GUID, &format_count) !=
          NV_ENC_SUCCESS ||
      format_count == 0) {
    return false;
  }
  std::vector<int> formats(format_count, 0);
  uint32_t formats_written = 0;
  if (list.nvEncGetInputFormats(encoder, NV_ENC_CODEC_AV1_GUID, formats.data(), format_count,
                                &formats_written) != NV_ENC_SUCCESS) {
    return false;
  }
  formats.resize(std::min(formats_written, format_count));
  // AV1 counts only if the encoder takes IYUV input; other input formats alone are not enough.
  if (std::find(formats.begin(), formats.end(), NV_ENC_BUFFER_FORMAT_IYUV) == formats.end()) {
    return false;
  }
  // A maximum width or height of zero or less is treated as no usable AV1 encoder.
  for (const int cap : {NV_ENC_CAPS_WIDTH_MAX, NV_ENC_CAPS_HEIGHT_MAX}) {
    NV_ENC_CAPS_PARAM param{};
    param.version = NV_ENC_CAPS_PARAM_VER;
    param.capsToQuery = cap;
    int value = 0;
    if (list.nvEncGetEncodeCaps(encoder, NV_ENC_CODEC_AV1_GUID, &param, &value) != NV_ENC_SUCCESS ||
        value <= 0) {
      return false;
    }
  }
  return true;
}

struct LibraryHandle {
  void *handle = nullptr;
  ~LibraryHandle() {
    if (handle != nullptr) {
      dlclose(handle);
    }
  }
};

NvencProbeResult probe() {
  if (!CudaContext::IsAvailable()) {
    log(LoggingSeverity::Warning, "CUDA is not available, NVENC disabled.");
    return {};
  }
  // Declared before the function list so that it is destroyed after it: the pointers in the list
  // lead into this library and are valid only while it is loaded.
  LibraryHandle library{
      dlopen(cuda::nvidia_paths().libnvidia_encode.c_str(), RTLD_LAZY | RTLD_LOCAL)};
  if (library.handle == nullptr) {
    log(LoggingSeverity::Warning,
        "NVENC library (libnvidia-encode.so.1) not found, hardware encoding unavailable.");
    return {};
  }
  const auto get_max_version = reinterpret_cast<GetMaxSupportedVersionFunction>(
      dlsym(library.handle, "NvEncodeAPIGetMaxSupportedVersion"));
  const auto create_instance =
      reinterpret_cast<CreateInstanceFunction>(dlsym(library.handle, "NvEncodeAPICreateInstance"));
  auto list = std::make_unique<NV_ENCODE_API_FUNCTION_LIST>();
  // The version must be set before `create_instance`, since NVENC rejects structures whose version
  // it does not recognise.
  list->version = NV_ENCODE_API_FUNCTION_LIST_VER;
  if (get_max_version == nullptr || create_instance == nullptr) {
    log(LoggingSeverity::Warning, "NVENC API entry points not found in library.");
    return {};
  }
  uint32_t version = 0;
  if (get_max_version(&version) != NV_ENC_SUCCESS) {
    log(LoggingSeverity::Warning, "NvEncodeAPIGetMaxSupportedVersion failed.");
    return {};
  }
  if (version < required_max_version) {
    log(LoggingSeverity::Warning, "NVENC driver version too old: driver supports " +
                                      std::to_string(version) + ", SDK requires " +
                                      std::to_string(required_max_version));
    return {};
  }
  if (create_instance(list.get()) != NV_ENC_SUCCESS) {
    log(LoggingSeverity::Warning, "NvEncodeAPICreateInstance failed.");
    return {};
  }
  // The session needs a context; the probe makes a temporary one of its own.
  const std::unique_ptr<cuda::CudaLibrary> cuda_library = cuda::CudaLibrary::load();
  if (cuda_library == nullptr || cuda_library->cuInit(0) != CUDA_SUCCESS) {
    log(LoggingSeverity::Warning, "cuInit failed during NVENC probe.");
    return {};
  }
  cuda::CUdevice device = 0;
  if (cuda_library->cuDeviceGet(&device, 0) != CUDA_SUCCESS) {
    log(LoggingSeverity::Warning, "cuDeviceGet failed during NVENC probe.");
    return {};
  }
  cuda::CUcontext context = nullptr;
  // From here to `cuCtxDestroy` there is no early return. Keep it so, or the temporary context
  // leaks.
  if (cuda_library->cuCtxCreate(&context, 0, device) != CUDA_SUCCESS || context == nullptr) {
    log(LoggingSeverity::Warning, "cuCtxCreate failed during NVENC probe.");
    return {};
  }
  NvencProbeResult result;
  void *encoder = nullptr;
  // Starts as a failure, so a function list without an open function takes the error branch below
  // and logs status=-1.
  int status = -1;
  if (list->nvEncOpenEncodeSessionEx != nullptr) {
    auto params = std::make_unique<NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS>();
    params->version = NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER;
    params->deviceType = NV_ENC_DEVICE_TYPE_CUDA;
    params->device = context;
    params->apiVersion = NVENCAPI_VERSION;
    status = list->nvEncOpenEncodeSessionEx(params.get(), &encoder);
  }
  if (status != NV_ENC_SUCCESS || encoder == nullptr) {
    std::array<char, 80> name{};
    // The length passed is 79 of 80 bytes, so the last byte stays zero and the name is terminated
    // even if the driver fills the rest.
    if (cuda_library->cuDeviceGetName(name.data(), static_cast<int>(name.size()) - 1, device) !=
        CUDA_SUCCESS) {
      name[0] = '\0';
    }
    log(LoggingSeverity::Warning, std::string("NVENC not available on GPU \"") + name.data() +
                                      "\" (status=" + std::to_string(status) +
                                      "). This GPU likely lacks encode hardware.");
  } else {
    result = {true, supports_av1_encoding(*list, encoder)};
  }
  // Tested apart from `status`, so a handle returned along with an error is released too. The
  // session goes before the context it was opened on.
  if (encoder != nullptr && list->nvEncDestroyEncoder != nullptr) {
    list->nvEncDestroyEncoder(encoder);
  }
  cuda_library->cuCtxDestroy(context);
  return result;
}

} // namespace

NvencProbeResult CachedNvencProbe() {
  std::lock_guard lock(probe_mutex);
  std::optional<NvencProbeResult> &slot = probe_slot();
  if (!slot) {
    // Stored even when negative, so a failed probe is not retried until the slot is reset.
    slot = probe();
    log(LoggingSeverity::Info, std::string("NVIDIA NVENC hardware encoder ") +
                                   (slot->nvenc_available ? "is available." : "is not available."));
  }
  return *slot;
}

void forget_nvenc_probe_for_testing() {
  std::lock_guard lock(probe_mutex);
  probe_slot().reset();
}

} // namespace livekit_ffi
