// The call camera thread's work on one recorder frame: a 640×640 RGBA picture scaled to 320×320
// and encoded as JPEG at quality 70 in Base64, beside a plain copy of the same frame. The aim is
// a tenth of the 83 ms between the camera's frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calls_ui/camera.hpp"
#include "ratio_reporter.hpp"

namespace {

constexpr int side = 640;

// A camera-like picture: smooth gradients with some texture.
client_core::voice::CameraFrame camera_frame() {
  client_core::voice::CameraFrame frame{side, std::vector<uint8_t>(side * side * 4)};
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      uint8_t *p = frame.rgba.data() + (static_cast<std::size_t>(y) * side + x) * 4;
      p[0] = static_cast<uint8_t>(x * 255 / side);
      p[1] = static_cast<uint8_t>(y * 255 / side);
      p[2] = static_cast<uint8_t>(((x / 8 + y / 8) % 2) * 60 + 100);
      p[3] = 255;
    }
  return frame;
}

void BM_CallCameraFrame(benchmark::State &state) {
  const auto frame = camera_frame();
  for (auto _ : state) {
    auto jpeg = calls_ui::camera::encode_camera_frame(frame);
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(BM_CallCameraFrame)->Name("call_camera_frame")->Unit(benchmark::kMicrosecond);

void BM_FrameCopy(benchmark::State &state) {
  const auto frame = camera_frame();
  std::vector<uint8_t> copy(frame.rgba.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.rgba.data(), frame.rgba.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameCopy)->Name("frame_copy")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // No ratio aim against a copy: the figure that matters is the share of the camera's period.
  reporter.print_ratio("call_camera_frame", "frame_copy", "-");
  std::printf("aim: call_camera_frame under 8300 us (a tenth of the 83 ms period)\n");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
