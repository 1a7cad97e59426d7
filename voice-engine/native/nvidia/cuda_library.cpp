/*
 * Opens the CUDA driver at run time and fills a table of function pointers from it, all or
 * nothing. `load` takes the library name from a process-wide slot guarded by a mutex, opens it and
 * binds one symbol after another; a failure at either step yields null. The returned object owns
 * the library handle, so the bound pointers may be called only while that object lives.
 */
#include "native/nvidia/cuda_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace livekit_ffi::cuda {

namespace {

std::mutex paths_mutex;
// Hands out a reference to shared state, so a caller holds `paths_mutex` for as long as it uses
// the result.
NvidiaPaths &paths_slot() {
  static NvidiaPaths paths;
  return paths;
}

template <typename Function> bool bind(void *handle, const char *name, Function &slot) {
  void *symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    return false;
  }
  slot = reinterpret_cast<Function>(symbol);
  return true;
}

} // namespace

NvidiaPaths nvidia_paths() {
  std::lock_guard lock(paths_mutex);
  return paths_slot();
}

void set_nvidia_paths_for_testing(NvidiaPaths paths) {
  std::lock_guard lock(paths_mutex);
  paths_slot() = std::move(paths);
}

CudaLibrary::~CudaLibrary() {
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
}

std::unique_ptr<CudaLibrary> CudaLibrary::load() {
  auto library = std::make_unique<CudaLibrary>();
  library->handle_ = dlopen(nvidia_paths().libcuda.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (library->handle_ == nullptr) {
    return nullptr;
  }
  void *h = library->handle_;
  CudaLibrary &l = *library;
  // The context calls are exported under their second-generation names.
  if (!bind(h, "cuDriverGetVersion", l.cuDriverGetVersion) || !bind(h, "cuInit", l.cuInit) ||
      !bind(h, "cuDeviceGetCount", l.cuDeviceGetCount) || !bind(h, "cuDeviceGet", l.cuDeviceGet) ||
      !bind(h, "cuDeviceGetName", l.cuDeviceGetName) ||
      !bind(h, "cuDeviceGetAttribute", l.cuDeviceGetAttribute) ||
      !bind(h, "cuCtxCreate_v2", l.cuCtxCreate) || !bind(h, "cuCtxDestroy_v2", l.cuCtxDestroy) ||
      !bind(h, "cuCtxGetCurrent", l.cuCtxGetCurrent) ||
      !bind(h, "cuCtxSetCurrent", l.cuCtxSetCurrent) ||
      !bind(h, "cuCtxGetDevice", l.cuCtxGetDevice) ||
      !bind(h, "cuGetErrorName", l.cuGetErrorName)) {
    // Dropping `library` here runs its destructor, which closes the handle opened above.
    return nullptr;
  }
  return library;
}

std::string CudaLibrary::error_name(CUresult error) const {
  const char *name = nullptr;
  if (cuGetErrorName(error, &name) != CUDA_SUCCESS || name == nullptr) {
    return "unknown";
  }
  return name;
}

} // namespace livekit_ffi::cuda
