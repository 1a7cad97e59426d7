// A stand-in "libcuda.so.1" answering the driver calls of the CUDA context and the probes as
// the test's script says. Built a second time without `cuCtxGetDevice`, as a driver that
// lacks an entry point.
#include <cstring>

#include "fake_nvidia.hpp"

// The driver's context handle type, so calls through the code's pointers match exactly.
struct CUctx_st {
  char unused;
};

namespace {

FakeCudaState state;
CUctx_st contexts[64];
thread_local CUctx_st *current = nullptr;

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT FakeCudaState *fake_cuda_state() { return &state; }

EXPORT int cuDriverGetVersion(int *version) {
  ++state.calls;
  if (state.driver_status == 0) {
    *version = state.driver_version;
  }
  return state.driver_status;
}

EXPORT int cuInit(unsigned int) {
  ++state.calls;
  return state.init_status;
}

EXPORT int cuDeviceGetCount(int *count) {
  ++state.calls;
  *count = state.device_count;
  return 0;
}

EXPORT int cuDeviceGet(int *device, int ordinal) {
  ++state.calls;
  state.last_ordinal = ordinal;
  if (state.device_get_status == 0) {
    *device = ordinal;
  }
  return state.device_get_status;
}

EXPORT int cuDeviceGetName(char *name, int length, int) {
  ++state.calls;
  std::strncpy(name, state.device_name, static_cast<std::size_t>(length));
  return 0;
}

EXPORT int cuDeviceGetAttribute(int *value, int attribute, int) {
  ++state.calls;
  if (attribute != 75) {
    return 1; // CUDA_ERROR_INVALID_VALUE
  }
  *value = state.compute_major;
  return 0;
}

EXPORT int cuCtxCreate_v2(CUctx_st **context, unsigned int, int) {
  ++state.calls;
  if (state.ctx_create_status != 0) {
    return state.ctx_create_status;
  }
  if (state.ctx_create_null != 0) {
    *context = nullptr;
    return 0;
  }
  *context = &contexts[state.contexts_created % 64];
  ++state.contexts_created;
  ++state.live_contexts;
  current = *context;
  return 0;
}

EXPORT int cuCtxDestroy_v2(CUctx_st *context) {
  ++state.calls;
  if (current == context) {
    current = nullptr;
  }
  ++state.contexts_destroyed;
  --state.live_contexts;
  return state.ctx_destroy_status;
}

EXPORT int cuCtxGetCurrent(CUctx_st **context) {
  ++state.calls;
  *context = current;
  return 0;
}

EXPORT int cuCtxSetCurrent(CUctx_st *context) {
  ++state.calls;
  current = context;
  return 0;
}

#ifndef FAKE_CUDA_WITHOUT_CTX_GET_DEVICE
EXPORT int cuCtxGetDevice(int *device) {
  ++state.calls;
  *device = 0;
  return 0;
}
#endif

EXPORT int cuGetErrorName(int error, const char **name) {
  switch (error) {
  case 3:
    *name = "CUDA_ERROR_NOT_INITIALIZED";
    return 0;
  case 100:
    *name = "CUDA_ERROR_NO_DEVICE";
    return 0;
  case 201:
    *name = "CUDA_ERROR_INVALID_CONTEXT";
    return 0;
  default:
    return 1; // CUDA_ERROR_INVALID_VALUE: the code has no name
  }
}
