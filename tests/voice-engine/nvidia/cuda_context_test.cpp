/*
 * Drives the process-wide `CudaContext` instance against the fake driver and checks the results,
 * the exact log lines and the counters the fake keeps. A test first changes the script through
 * `cuda_` or `use_paths`, then calls the code, since the fake answers from the script at the
 * moment of the call. The instance outlives a single test, so the fixture's teardown releases any
 * references left over and its setup zeroes the counters. Expected log lines are compared in
 * order, which is why `lines_` is cleared between steps.
 */
#include <gmock/gmock.h>

#include <thread>

#include "fake_nvidia_fixture.hpp"

namespace {

using livekit_ffi::CudaContext;
using livekit_ffi::LoggingSeverity;
using nvidia_testing::FakeNvidia;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using CudaContextTest = FakeNvidia;

// Asking for availability is silent, while a failed `Initialize` logs an error. `cuda_` still
// points at the fake library the fixture opened itself, so its zero call count shows that nothing
// fell back to that copy.
TEST_F(CudaContextTest, AbsentDriverIsUnavailableWithoutADriverCall) {
  use_paths(FAKE_NVIDIA_DIR "/missing/libcuda.so.1", FAKE_NVIDIA_DIR "/libnvidia-encode.so.1");

  EXPECT_FALSE(CudaContext::IsAvailable());
  EXPECT_THAT(texts(), IsEmpty());

  EXPECT_FALSE(CudaContext::GetInstance()->Initialize());
  EXPECT_THAT(
      texts(),
      ElementsAre("Failed to load CUDA modules. maybe the NVIDIA driver is not installed?"));
  EXPECT_EQ(lines_[0].severity, LoggingSeverity::Error);
  EXPECT_EQ(cuda_->calls, 0);
  EXPECT_EQ(CudaContext::GetInstance()->references(), 0);
}

// The partial library lacks just `cuCtxGetDevice`. One unresolved entry point makes the whole
// driver count as absent, so no later call can go through a null pointer.
TEST_F(CudaContextTest, DriverMissingAnEntryPointCountsAsAbsent) {
  use_paths(FAKE_PARTIAL_DIR "/libcuda.so.1", FAKE_NVIDIA_DIR "/libnvidia-encode.so.1");

  EXPECT_FALSE(CudaContext::IsAvailable());
  EXPECT_FALSE(CudaContext::GetInstance()->Initialize());
  EXPECT_EQ(CudaContext::GetInstance()->references(), 0);
}

// The checks run in the order version, init, device count, and the first failure ends them, so a
// failing row expects a single line. Version 11000 is accepted and 10999 is refused.
TEST_F(CudaContextTest, AvailabilityFollowsTheDriver) {
  struct Case {
    const char *name;
    int driver_version;
    int driver_status;
    int init_status;
    int device_count;
    bool available;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"oldest accepted", 11000, 0, 0, 1, true, {}},
      {"too old",
       10999,
       0,
       0,
       1,
       false,
       {"CUDA driver version is not higher than the required version. 10999"}},
      {"version unreadable", 0, 3, 0, 1, false, {"CudaContext error CUDA_ERROR_NOT_INITIALIZED"}},
      {"init fails", 12000, 0, 100, 1, false, {"Failed to initialize CUDA."}},
      {"no device", 12000, 0, 0, 0, false, {"No CUDA devices found."}},
      {"two devices", 12000, 0, 0, 2, true, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    cuda_->driver_version = c.driver_version;
    cuda_->driver_status = c.driver_status;
    cuda_->init_status = c.init_status;
    cuda_->device_count = c.device_count;
    EXPECT_EQ(CudaContext::IsAvailable(), c.available);
    EXPECT_EQ(texts(), c.lines);
    // The counter is not reset between rows, so it also shows that no earlier row created a
    // context.
    EXPECT_EQ(cuda_->contexts_created, 0);
  }
}

TEST_F(CudaContextTest, NoDeviceLeavesNoReference) {
  cuda_->device_count = 0;
  EXPECT_FALSE(CudaContext::GetInstance()->Initialize());
  EXPECT_THAT(texts(), ElementsAre("No CUDA devices found."));
  EXPECT_EQ(CudaContext::GetInstance()->references(), 0);
  EXPECT_EQ(cuda_->contexts_created, 0);
  EXPECT_EQ(CudaContext::GetInstance()->GetContext(), nullptr);
}

// Walks the count through 1, 2, 1 and 0. The driver context is created on the first reference and
// destroyed on the last release; the steps in between only change the count.
TEST_F(CudaContextTest, ReferencesKeepTheContextUntilTheLastRelease) {
  cuda_->device_count = 2;
  CudaContext *context = CudaContext::GetInstance();
  ASSERT_TRUE(context->Initialize());
  // The fixture presets -1, so 0 shows that a device was really requested and that it was the
  // first of the two.
  EXPECT_EQ(cuda_->last_ordinal, 0);
  ASSERT_TRUE(context->Initialize());
  EXPECT_THAT(texts(),
              ElementsAre("CUDA device name: Fake GeForce", "CUDA context initialized (refs=1).",
                          "CUDA context already initialized; reusing existing context (refs=2)."));
  EXPECT_EQ(cuda_->contexts_created, 1);

  lines_.clear();
  context->Shutdown();
  EXPECT_THAT(texts(), ElementsAre("CUDA context released (refs=1)."));
  EXPECT_EQ(cuda_->live_contexts, 1);
  EXPECT_NE(context->GetContext(), nullptr);

  lines_.clear();
  context->Shutdown();
  EXPECT_THAT(texts(), ElementsAre("CUDA context destroyed successfully (refs=0)."));
  EXPECT_EQ(cuda_->live_contexts, 0);

  lines_.clear();
  // Releasing with no reference held must do nothing: no log line, no driver call and no count
  // below zero.
  const int calls = cuda_->calls;
  context->Shutdown();
  EXPECT_THAT(texts(), IsEmpty());
  EXPECT_EQ(cuda_->calls, calls);
  EXPECT_EQ(cuda_->contexts_destroyed, 1);

  // A later first user gets a fresh context on device 0.
  ASSERT_TRUE(context->Initialize());
  EXPECT_EQ(context->references(), 1);
  EXPECT_EQ(cuda_->contexts_created, 2);
  EXPECT_EQ(cuda_->last_ordinal, 0);
}

// Creation can fail in two ways: with an error status, or with a success status and a null handle.
// Neither may leave a reference behind.
TEST_F(CudaContextTest, FailedCreationsChangeNothing) {
  cuda_->ctx_create_status = 201;
  EXPECT_FALSE(CudaContext::GetInstance()->Initialize());
  EXPECT_EQ(texts().back(), "CudaContext error CUDA_ERROR_INVALID_CONTEXT");

  // The fake looks at the status before the null flag, so the status must go back to 0 for the
  // second case to be reached.
  cuda_->ctx_create_status = 0;
  cuda_->ctx_create_null = 1;
  EXPECT_FALSE(CudaContext::GetInstance()->Initialize());
  EXPECT_EQ(texts().back(), "Failed to create CUDA context.");
  EXPECT_EQ(CudaContext::GetInstance()->references(), 0);
}

// After a failed destroy the state of the handle is unknown, so it is dropped instead of being
// kept for reuse. The fake has no name for 999, hence "unknown (code=999)" in the log.
TEST_F(CudaContextTest, FailedDestroyStillForgetsTheContext) {
  CudaContext *context = CudaContext::GetInstance();
  ASSERT_TRUE(context->Initialize());
  cuda_->ctx_destroy_status = 999;
  lines_.clear();
  context->Shutdown();
  EXPECT_THAT(texts(), ElementsAre("Failed to destroy CUDA context: unknown (code=999); cleanup is "
                                   "indeterminate and CUDA resources may have leaked. A later "
                                   "Initialize() will create a new context (refs=0)."));
  EXPECT_EQ(context->GetContext(), nullptr);

  cuda_->ctx_destroy_status = 0;
  ASSERT_TRUE(context->Initialize());
  EXPECT_EQ(cuda_->contexts_created, 2);
}

// The current context belongs to a thread. `Initialize` made it current on the test's thread only,
// so a new thread starts with none until `GetContext` sets it there.
TEST_F(CudaContextTest, GetContextMakesItCurrentOnAFreshThread) {
  CudaContext *context = CudaContext::GetInstance();
  ASSERT_TRUE(context->Initialize());
  void *shared = context->GetContext();
  ASSERT_NE(shared, nullptr);

  void *before = nullptr;
  void *returned = nullptr;
  void *after = nullptr;
  // The thread only stores what it saw. The join completes before the values are compared, so
  // reading them needs no lock.
  std::thread([&] {
    before = current_context();
    returned = context->GetContext();
    after = current_context();
  }).join();
  EXPECT_EQ(before, nullptr);
  EXPECT_EQ(returned, shared);
  EXPECT_EQ(after, shared);
}

} // namespace
