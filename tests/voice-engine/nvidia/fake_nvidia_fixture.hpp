// The fake NVIDIA driver libraries loaded through the path seam, scripted per test as a working
// GPU, and the log lines the hardware video code wrote meanwhile.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_nvidia/fake_nvidia.hpp"
#include "native/nvidia/cuda_context.hpp"
#include "native/nvidia/cuda_library.hpp"
#include "native/nvidia/nvenc_probe.hpp"
#include "native/vaapi/vaapi_log.hpp"

namespace nvidia_testing {

// Owns its text, because the log sink receives only a view that need not outlive the call.
struct LogEntry {
  livekit_ffi::LoggingSeverity severity;
  std::string text;
};

// Gives each test a freshly scripted driver and undoes the process-wide changes afterwards: the
// library paths, the log sink, the cached probe result and the references on the shared context.
class FakeNvidia : public ::testing::Test {
public:
  void SetUp() override {
    // Opening a library that is already loaded yields the same copy, so the state reached here is
    // the one the code under test talks to. Holding the handle also keeps that state from being
    // unloaded during the test.
    cuda_handle_ = dlopen(FAKE_NVIDIA_DIR "/libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(cuda_handle_, nullptr) << dlerror();
    nvenc_handle_ = dlopen(FAKE_NVIDIA_DIR "/libnvidia-encode.so.1", RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(nvenc_handle_, nullptr) << dlerror();
    cuda_ = reinterpret_cast<FakeCudaStateFunction>(dlsym(cuda_handle_, "fake_cuda_state"))();
    nvenc_ = reinterpret_cast<FakeNvencStateFunction>(dlsym(nvenc_handle_, "fake_nvenc_state"))();
    // The state survives from test to test while the library stays loaded. Zero also means success
    // for the status fields, so only the other answers need setting.
    std::memset(cuda_, 0, sizeof(*cuda_));
    cuda_->driver_version = 12020;
    cuda_->device_count = 1;
    cuda_->compute_major = 8;
    // No valid ordinal, so a later 0 proves that device 0 was asked for.
    cuda_->last_ordinal = -1;
    std::strcpy(cuda_->device_name, "Fake GeForce");
    std::memset(nvenc_, 0, sizeof(*nvenc_));
    // 193, one above the 192 that the probe requires.
    nvenc_->max_version = 12 * 16 + 1;
    use_paths(FAKE_NVIDIA_DIR "/libcuda.so.1", FAKE_NVIDIA_DIR "/libnvidia-encode.so.1");
    livekit_ffi::forget_nvenc_probe_for_testing();
    livekit_ffi::vaapi::set_log_sink(
        [this](livekit_ffi::LoggingSeverity severity, std::string_view text) {
          lines_.push_back({severity, std::string(text)});
        });
  }

  void TearDown() override {
    livekit_ffi::CudaContext *context = livekit_ffi::CudaContext::GetInstance();
    // A test may stop at a failed assertion while still holding references. They are released
    // while the fake library is loaded and its paths are still set.
    while (context->references() > 0) {
      context->Shutdown();
    }
    // The sink captures `this`, so it must be removed before the fixture is destroyed.
    livekit_ffi::vaapi::set_log_sink({});
    livekit_ffi::cuda::set_nvidia_paths_for_testing({});
    livekit_ffi::forget_nvenc_probe_for_testing();
    // GoogleTest runs the teardown even after a fatal failure in the setup, so a handle may still
    // be null here.
    if (nvenc_handle_ != nullptr) {
      dlclose(nvenc_handle_);
    }
    if (cuda_handle_ != nullptr) {
      dlclose(cuda_handle_);
    }
  }

  static void use_paths(std::string libcuda, std::string libnvidia_encode) {
    livekit_ffi::cuda::set_nvidia_paths_for_testing(
        {std::move(libcuda), std::move(libnvidia_encode), FAKE_NVIDIA_DIR "/libnvcuvid.so.1"});
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const LogEntry &line : lines_) {
      out.push_back(line.text);
    }
    return out;
  }

  // The calling thread's current context as the fake driver sees it.
  void *current_context() const {
    using GetCurrent = int (*)(livekit_ffi::cuda::CUcontext *);
    livekit_ffi::cuda::CUcontext context = nullptr;
    // Goes straight to the driver without touching `CudaContext`. It also raises `calls`, which
    // matters to a test that compares that counter.
    reinterpret_cast<GetCurrent>(dlsym(cuda_handle_, "cuCtxGetCurrent"))(&context);
    return context;
  }

  void *cuda_handle_ = nullptr;
  void *nvenc_handle_ = nullptr;
  // This and `nvenc_` point into the loaded libraries and are valid only until the handles are
  // closed.
  FakeCudaState *cuda_ = nullptr;
  FakeNvencState *nvenc_ = nullptr;
  std::vector<LogEntry> lines_;
};

} // namespace nvidia_testing
