/*
 * Runs `CachedNvencProbe` against the fake libraries and checks its two flags, the exact log lines
 * and what the fakes recorded. The result is kept for the whole process, so a new probe happens
 * only after `forget_nvenc_probe_for_testing`. The fixture calls that around each test, and the
 * table test calls it again for every row. Paths and script must be set before the probe, as a
 * cached answer no longer looks at them.
 */
#include <gmock/gmock.h>

#include <sstream>

#include "fake_nvidia_fixture.hpp"
#include "native/nvidia/nvenc_api.hpp"

namespace {

using livekit_ffi::CachedNvencProbe;
using livekit_ffi::NvencProbeResult;
using nvidia_testing::FakeNvidia;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using NvencProbeTest = FakeNvidia;

// The closing line of a failed probe, logged after the line that names the reason.
constexpr const char *not_available = "NVIDIA NVENC hardware encoder is not available.";

// The second call answers from the cache, so the same missing library is not reported again.
TEST_F(NvencProbeTest, MissingLibraryIsLoggedOncePerProcess) {
  use_paths(FAKE_NVIDIA_DIR "/libcuda.so.1", FAKE_NVIDIA_DIR "/missing/libnvidia-encode.so.1");

  EXPECT_FALSE(CachedNvencProbe().nvenc_available);
  EXPECT_THAT(texts(), ElementsAre("NVENC library (libnvidia-encode.so.1) not found, hardware "
                                   "encoding unavailable.",
                                   not_available));
  lines_.clear();
  EXPECT_FALSE(CachedNvencProbe().nvenc_available);
  EXPECT_THAT(texts(), IsEmpty());
}

// Each row breaks one piece and leaves the others working, so the expected warning can only stem
// from that piece. The rows follow the chain from CUDA through the library and its version to the
// instance and the session.
TEST_F(NvencProbeTest, EachMissingPieceDisablesNvenc) {
  struct Case {
    const char *name;
    const char *libcuda;
    const char *libnvidia_encode;
    int devices;
    uint32_t max_version;
    int create_status;
    int open_status;
    // The "no device" row needs two lines: the CUDA check logs its own reason before the probe
    // adds that NVENC is disabled.
    std::string warnings; // one a line
  };
  const std::vector<Case> cases = {
      {"no CUDA", FAKE_NVIDIA_DIR "/missing/libcuda.so.1", FAKE_NVIDIA_DIR "/libnvidia-encode.so.1",
       1, 193, 0, 0, "CUDA is not available, NVENC disabled."},
      {"no device", FAKE_NVIDIA_DIR "/libcuda.so.1", FAKE_NVIDIA_DIR "/libnvidia-encode.so.1", 0,
       193, 0, 0, "No CUDA devices found.\nCUDA is not available, NVENC disabled."},
      {"no instance entry point", FAKE_NVIDIA_DIR "/libcuda.so.1",
       FAKE_PARTIAL_DIR "/libnvidia-encode.so.1", 1, 193, 0, 0,
       "NVENC API entry points not found in library."},
      {"driver too old", FAKE_NVIDIA_DIR "/libcuda.so.1", FAKE_NVIDIA_DIR "/libnvidia-encode.so.1",
       1, 191, 0, 0, "NVENC driver version too old: driver supports 191, SDK requires 192"},
      {"instance refused", FAKE_NVIDIA_DIR "/libcuda.so.1",
       FAKE_NVIDIA_DIR "/libnvidia-encode.so.1", 1, 193, 8, 0, "NvEncodeAPICreateInstance failed."},
      {"no encode hardware", FAKE_NVIDIA_DIR "/libcuda.so.1",
       FAKE_NVIDIA_DIR "/libnvidia-encode.so.1", 1, 193, 0, 2,
       "NVENC not available on GPU \"Fake GeForce\" (status=2). This GPU likely lacks encode "
       "hardware."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    // Without this, later rows would get the result cached by the first one and log nothing.
    livekit_ffi::forget_nvenc_probe_for_testing();
    use_paths(c.libcuda, c.libnvidia_encode);
    cuda_->device_count = c.devices;
    nvenc_->max_version = c.max_version;
    nvenc_->create_status = c.create_status;
    nvenc_->open_status = c.open_status;
    const NvencProbeResult result = CachedNvencProbe();
    EXPECT_FALSE(result.nvenc_available);
    EXPECT_FALSE(result.av1_supported);
    std::vector<std::string> expected;
    std::istringstream warnings(c.warnings);
    // Splits the row's warnings at the newlines, so that they compare one by one with the logged
    // lines.
    for (std::string line; std::getline(warnings, line);) {
      expected.push_back(line);
    }
    expected.push_back(not_available);
    EXPECT_EQ(texts(), expected);
    // The probe's own context never outlives it.
    EXPECT_EQ(cuda_->live_contexts, 0);
  }
}

TEST_F(NvencProbeTest, OldestSupportedDriverOpensASessionOnATemporaryContext) {
  // The driver packs its version as major * 16 + minor, so 12.0 is 192. It is the lowest accepted
  // value; the table above has 191 refused.
  nvenc_->max_version = 192;
  const NvencProbeResult result = CachedNvencProbe();
  EXPECT_TRUE(result.nvenc_available);
  EXPECT_FALSE(result.av1_supported);
  EXPECT_THAT(texts(), ElementsAre("NVIDIA NVENC hardware encoder is available."));
  // Both structure versions carry the API version 12 (0x0C) in their low bits, matching
  // `open_api_version` below. A real driver checks these values, so the fake records them for an
  // exact comparison.
  EXPECT_EQ(nvenc_->list_version, 0x7002000Cu);
  EXPECT_EQ(nvenc_->open_version, 0x7001000Cu);
  EXPECT_EQ(nvenc_->open_device_type, 1);
  EXPECT_EQ(nvenc_->open_api_version, 12u);
  EXPECT_NE(nvenc_->open_device, nullptr);
  // An opened session has to be closed again; otherwise each probe would leave one behind in the
  // driver.
  EXPECT_EQ(nvenc_->sessions_opened, 1);
  EXPECT_EQ(nvenc_->sessions_destroyed, 1);
  // One context created and none alive means that the probe destroyed its own.
  EXPECT_EQ(cuda_->contexts_created, 1);
  EXPECT_EQ(cuda_->live_contexts, 0);
  // The shared context was not touched.
  EXPECT_EQ(livekit_ffi::CudaContext::GetInstance()->references(), 0);
}

TEST_F(NvencProbeTest, Av1IsReportedWhenTheEncoderListsIt) {
  // Makes the fake list two codec GUIDs instead of one, the second being AV1. With the default of
  // 0 only H.264 is listed and the flag stays false, as in the test above.
  nvenc_->av1 = 1;
  const NvencProbeResult result = CachedNvencProbe();
  EXPECT_TRUE(result.nvenc_available);
  EXPECT_TRUE(result.av1_supported);
}

} // namespace
