// A 640×480 camera frame from its Base64 JPEG text to the I420 buffer pushed into the camera's
// source (Base64, JPEG decoding, the BT.601 conversion, the push), beside libturbojpeg decoding
// the same JPEG alone.
#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/encoding.hpp"
#include "engine/camera.hpp"
#include "ratio_reporter.hpp"
#include "rtc/video_source.hpp"

namespace {

constexpr int width = 640;
constexpr int height = 480;

// A camera-like picture: smooth gradients with some texture, at the quality cameras send.
std::vector<uint8_t> camera_jpeg() {
  std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t *p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      // Multiplying before dividing keeps the integer ramp fine: x = 320 gives 127 and the last
      // column, 639, gives 254, so no value wraps in a byte.
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      // Blue alternates between 100 and 160 in squares of 8 pixels: at y = 0, x = 7 gives 100 and
      // x = 8 gives 160.
      p[2] = static_cast<uint8_t>(((x / 8 + y / 8) % 2) * 60 + 100);
    }
  }
  tjhandle encoder = tjInitCompress();
  // A null pointer makes TurboJPEG allocate the output itself, so the bytes are copied into a
  // vector and the buffer goes back through tjFree, not free or delete.
  unsigned char *jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(encoder, rgb.data(), width, width * 3, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 80,
              0);
  std::vector<uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(encoder);
  return out;
}

// Encoded once, on the first call, and shared, so both benchmarks decode the very same bytes.
const std::vector<uint8_t> &jpeg() {
  static const std::vector<uint8_t> bytes = camera_jpeg();
  return bytes;
}

void BM_CameraFrame(benchmark::State &state) {
  // The Base64 text, the source and the camera are made before the loop, so only capture is timed.
  const std::string text = common::encoding::base64(jpeg());
  const rtc::NativeVideoSource source({320, 320}, false);
  const engine::camera::Camera camera{"TR_camera", source, nullptr};
  for (auto _ : state) {
    auto captured = camera.capture(text);
    benchmark::DoNotOptimize(captured);
  }
}
BENCHMARK(BM_CameraFrame)->Name("camera_frame")->Unit(benchmark::kMicrosecond);

void BM_TurboJpegDecode(benchmark::State &state) {
  // One decoder and one output buffer serve every pass, leaving their setup out of the time
  // compared.
  tjhandle decoder = tjInitDecompress();
  std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (auto _ : state) {
    tjDecompress2(decoder, jpeg().data(), static_cast<unsigned long>(jpeg().size()), rgb.data(),
                  width, width * 3, height, TJPF_RGB, 0);
    benchmark::DoNotOptimize(rgb.data());
  }
  tjDestroy(decoder);
}
BENCHMARK(BM_TurboJpegDecode)->Name("turbojpeg_decode")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("camera_frame", "turbojpeg_decode", "1.50");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
