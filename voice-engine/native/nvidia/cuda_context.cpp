/*
 * Loads the CUDA driver library at run time and keeps one reference-counted context on device 0
 * for the whole process. Each successful Initialize must be paired with one Shutdown; the last
 * Shutdown destroys the context and closes the library. In between, GetContext makes the context
 * current on the calling thread. One mutex serializes all of this, including the availability
 * check, which works on a library handle of its own.
 */
#include "native/nvidia/cuda_context.hpp"

#include <array>
#include <mutex>
#include <string>

#include "native/vaapi/vaapi_log.hpp"

namespace livekit_ffi {

namespace {

using cuda::CUDA_SUCCESS;
using cuda::CudaLibrary;
using cuda::CUresult;
using vaapi::log;

constexpr int required_driver_version = 11000;

// Not recursive: the public methods take it, so none of them may call another while holding it.
// The helpers below expect the caller to hold it.
std::mutex &cuda_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns true on an error, after logging its name, so callers can bail out in one line.
bool failed(const CudaLibrary &library, CUresult result) {
  if (result == CUDA_SUCCESS) {
    return false;
  }
  log(LoggingSeverity::Error, "CudaContext error " + library.error_name(result));
  return true;
}

// Steps shared by the availability check and the first `Initialize`.
bool driver_usable(const CudaLibrary &library) {
  int version = 0;
  if (failed(library, library.cuDriverGetVersion(&version))) {
    return false;
  }
  if (version < required_driver_version) {
    log(LoggingSeverity::Error,
        "CUDA driver version is not higher than the required version. " + std::to_string(version));
    return false;
  }
  // The version query above works before cuInit, but the device calls that follow do not, so this
  // order must stay.
  if (library.cuInit(0) != CUDA_SUCCESS) {
    log(LoggingSeverity::Error, "Failed to initialize CUDA.");
    return false;
  }
  int count = 0;
  if (library.cuDeviceGetCount(&count) != CUDA_SUCCESS) {
    log(LoggingSeverity::Error, "Failed to get CUDA device count.");
    return false;
  }
  if (count <= 0) {
    log(LoggingSeverity::Error, "No CUDA devices found.");
    return false;
  }
  return true;
}

} // namespace

CudaContext *CudaContext::GetInstance() {
  static CudaContext *instance = new CudaContext(); // lives until the process ends
  return instance;
}

// Creates no context and takes no reference. The library loaded here is released on return,
// whatever the result.
bool CudaContext::IsAvailable() {
  std::lock_guard lock(cuda_mutex());
  const std::unique_ptr<CudaLibrary> library = CudaLibrary::load();
  return library != nullptr && driver_usable(*library);
}

bool CudaContext::Initialize() {
  std::lock_guard lock(cuda_mutex());
  // Later calls only count: two Initialize calls give 2 references, the first Shutdown leaves 1
  // and the second tears everything down.
  if (context_ != nullptr) {
    ++references_;
    log(LoggingSeverity::Info, "CUDA context already initialized; reusing existing context (refs=" +
                                   std::to_string(references_) + ").");
    return true;
  }
  std::unique_ptr<CudaLibrary> library = CudaLibrary::load();
  if (library == nullptr) {
    log(LoggingSeverity::Error,
        "Failed to load CUDA modules. maybe the NVIDIA driver is not installed?");
    return false;
  }
  if (!driver_usable(*library)) {
    return false;
  }
  cuda::CUdevice device = 0;
  if (failed(*library, library->cuDeviceGet(&device, 0))) {
    return false;
  }
  // The array starts zeroed and the driver is told of 79 of its 80 bytes, so the name is
  // terminated even if it fills them.
  std::array<char, 80> name{};
  if (failed(*library,
             library->cuDeviceGetName(name.data(), static_cast<int>(name.size()) - 1, device))) {
    return false;
  }
  log(LoggingSeverity::Info, std::string("CUDA device name: ") + name.data());
  cuda::CUcontext context = nullptr;
  if (failed(*library, library->cuCtxCreate(&context, 0, device))) {
    return false;
  }
  if (context == nullptr) {
    log(LoggingSeverity::Error, "Failed to create CUDA context.");
    return false;
  }
  // Members are set only after every step has succeeded. A failure above leaves the object
  // uninitialized with no references, and Initialize can be called again.
  library_ = std::move(library);
  device_ = device;
  context_ = context;
  references_ = 1;
  log(LoggingSeverity::Info, "CUDA context initialized (refs=1).");
  return true;
}

cuda::CUcontext CudaContext::GetContext() {
  std::lock_guard lock(cuda_mutex());
  if (context_ == nullptr) {
    return nullptr;
  }
  // The current context belongs to a thread, so a caller on another thread than the one that ran
  // Initialize needs it set here. When it is already current, the set is skipped.
  cuda::CUcontext current = nullptr;
  const CUresult got = library_->cuCtxGetCurrent(&current);
  if (got != CUDA_SUCCESS || current != context_) {
    const CUresult set = library_->cuCtxSetCurrent(context_);
    // The callers need the handle either way; their own driver calls will report the failure.
    if (set != CUDA_SUCCESS) {
      log(LoggingSeverity::Error,
          "Failed to make the CUDA context current: " + library_->error_name(set));
    }
  }
  return context_;
}

void CudaContext::Shutdown() {
  std::lock_guard lock(cuda_mutex());
  // A Shutdown without a matching Initialize does nothing, so the count cannot go negative.
  if (references_ == 0) {
    return;
  }
  --references_;
  if (references_ > 0) {
    log(LoggingSeverity::Info, "CUDA context released (refs=" + std::to_string(references_) + ").");
    return;
  }
  if (context_ != nullptr) {
    // Must come before the library is released below, as both this call and error_name go through
    // it.
    const CUresult result = library_->cuCtxDestroy(context_);
    context_ = nullptr;
    if (result == CUDA_SUCCESS) {
      log(LoggingSeverity::Info, "CUDA context destroyed successfully (refs=0).");
    } else {
      log(LoggingSeverity::Error,
          "Failed to destroy CUDA context: " + library_->error_name(result) +
              " (code=" + std::to_string(result) +
              "); cleanup is indeterminate and CUDA resources may have leaked. A later "
              "Initialize() will create a new context (refs=0).");
    }
  }
  library_.reset(); // the driver library is closed after the last release
}

// Null before Initialize and after the last Shutdown. The pointer is not owned by the caller and
// stays valid only while a reference is held.
cuda::CudaLibrary *CudaContext::driver() {
  std::lock_guard lock(cuda_mutex());
  return library_.get();
}

int CudaContext::references() const {
  std::lock_guard lock(cuda_mutex());
  return references_;
}

} // namespace livekit_ffi
