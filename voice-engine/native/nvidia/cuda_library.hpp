// The few CUDA driver types and entry points the NVIDIA codecs use, declared here and bound at
// run time: the driver is a platform interface that may be missing, and CUDA's headers are not
// in the distribution. Values and exported names are the driver's published ones.
//
// The library names come from `nvidia_paths()`, which tests point at fake libraries of their own.
#pragma once

#include <memory>
#include <string>

// The driver's opaque context type, at global scope as the driver declares it.
struct CUctx_st;

namespace livekit_ffi::cuda {

using CUresult = int;
using CUdevice = int;
using CUcontext = ::CUctx_st *;

inline constexpr CUresult CUDA_SUCCESS = 0;
inline constexpr int CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR = 75;

struct NvidiaPaths {
  std::string libcuda = "libcuda.so.1";
  std::string libnvidia_encode = "libnvidia-encode.so.1";
  std::string libnvcuvid = "libnvcuvid.so.1";
};

NvidiaPaths nvidia_paths();
// For tests: library paths of their own; `{}` restores the machine's.
void set_nvidia_paths_for_testing(NvidiaPaths paths);

// The driver library loaded and every entry point bound; the library stays loaded while it
// lives, and is closed exactly once by the destructor.
struct CudaLibrary {
  CUresult (*cuDriverGetVersion)(int *version) = nullptr;
  CUresult (*cuInit)(unsigned int flags) = nullptr;
  CUresult (*cuDeviceGetCount)(int *count) = nullptr;
  CUresult (*cuDeviceGet)(CUdevice *device, int ordinal) = nullptr;
  CUresult (*cuDeviceGetName)(char *name, int length, CUdevice device) = nullptr;
  CUresult (*cuDeviceGetAttribute)(int *value, int attribute, CUdevice device) = nullptr;
  CUresult (*cuCtxCreate)(CUcontext *context, unsigned int flags, CUdevice device) = nullptr;
  CUresult (*cuCtxDestroy)(CUcontext context) = nullptr;
  CUresult (*cuCtxGetCurrent)(CUcontext *context) = nullptr;
  CUresult (*cuCtxSetCurrent)(CUcontext context) = nullptr;
  CUresult (*cuCtxGetDevice)(CUdevice *device) = nullptr;
  CUresult (*cuGetErrorName)(CUresult error, const char **name) = nullptr;

  CudaLibrary() = default;
  ~CudaLibrary();
  CudaLibrary(const CudaLibrary &) = delete;
  CudaLibrary &operator=(const CudaLibrary &) = delete;

  // None when the library does not load or lacks an entry point: a driver missing one of
  // these is treated as no driver, so nothing is ever called through a null pointer.
  static std::unique_ptr<CudaLibrary> load();

  // The driver's name for the code; "unknown" when it has none.
  std::string error_name(CUresult error) const;

private:
  void *handle_ = nullptr;
};

} // namespace livekit_ffi::cuda
