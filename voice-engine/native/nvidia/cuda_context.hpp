// The one CUDA context every NVIDIA video codec of the worker shares: whether CUDA is usable
// here, the context created on device 0 by the first user, a count of its users, the handle
// made current on the calling thread, and its destruction by the last user.
//
// States: no context (count 0) -> `Initialize` true -> context held (count n >= 1) -> more
// `Initialize` / `Shutdown` -> count 0: context destroyed and the driver library closed. A failed
// `Initialize` changes nothing. Every member takes one process-wide mutex.
#pragma once

#include <memory>

#include "native/nvidia/cuda_library.hpp"

namespace livekit_ffi {

class CudaContext {
public:
  static CudaContext *GetInstance();

  // Library present, driver at least 11000, initialisable, and at least one device. Creates
  // nothing; a missing library is not logged.
  static bool IsAvailable();

  // Takes one reference; true means the caller must balance it with one `Shutdown`.
  bool Initialize();
  // The shared context, made current on the calling thread; null while none exists.
  cuda::CUcontext GetContext();
  // Releases one reference; the last one destroys the context. Without references: nothing.
  void Shutdown();

  // The bound driver while a context exists (null otherwise), for users that hold a reference
  // and make their own driver calls on it.
  cuda::CudaLibrary *driver();

  // For tests: the references held.
  int references() const;

  CudaContext(const CudaContext &) = delete;
  CudaContext &operator=(const CudaContext &) = delete;

private:
  CudaContext() = default;

  std::unique_ptr<cuda::CudaLibrary> library_; // loaded exactly while a context exists
  cuda::CUdevice device_ = 0;
  cuda::CUcontext context_ = nullptr;
  int references_ = 0;
};

} // namespace livekit_ffi
