// Remote video for the main program: a 1280×720 camera frame to its event (scaled to 320×180,
// JPEG at quality 70, Base64) beside libturbojpeg encoding the scaled RGB alone; a 1920×1080
// share frame to its RGBA event beside the plain libyuv conversion.
#include <benchmark/benchmark.h>

#include <libyuv/convert_argb.h>
#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include "engine/video.hpp"
#include "ratio_reporter.hpp"

namespace {

// A moving-ball-like picture: gradients with texture, as a camera or a desktop gives.
rtc::BoxVideoFrame picture(uint32_t width, uint32_t height) {
  rtc::I420Buffer buffer = rtc::I420Buffer::create(width, height);
  rtc::I420PlanesMut planes = buffer.data_mut();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Brightness runs from 16 to 243 and so fits a byte: up to 219 from the gradient, 16 of
      // offset and 8 more on alternate 8×8 squares. At x = 8, y = 0 it is 8 + 16 + 8 = 32.
      planes.y[y * width + x] =
          static_cast<uint8_t>((x + y) % 220 + 16 + ((x / 8 + y / 8) % 2) * 8);
    }
  }
  // Chroma has half the resolution, rounded up so that an odd last column or row keeps its sample:
  // 1280 gives 640, and 5 would give 3.
  const uint32_t chroma_width = (width + 1) / 2;
  for (uint32_t y = 0; y < (height + 1) / 2; ++y) {
    for (uint32_t x = 0; x < chroma_width; ++x) {
      planes.u[y * chroma_width + x] = static_cast<uint8_t>(x % 200 + 28);
      planes.v[y * chroma_width + x] = static_cast<uint8_t>(y % 200 + 28);
    }
  }
  rtc::BoxVideoFrame frame;
  frame.buffer = std::make_unique<rtc::I420Buffer>(std::move(buffer));
  return frame;
}

// The picture is built once, before the loop, so only display_frame is timed.
void BM_CameraEvent(benchmark::State &state) {
  const rtc::BoxVideoFrame frame = picture(1280, 720);
  for (auto _ : state) {
    auto event = engine::video::display_frame(frame, 42, std::nullopt);
    benchmark::DoNotOptimize(event);
  }
}
BENCHMARK(BM_CameraEvent)->Name("camera_event")->Unit(benchmark::kMicrosecond);

void BM_TurboJpegEncode(benchmark::State &state) {
  // The scaled picture's RGB, as the camera path has it before encoding.
  const rtc::BoxVideoFrame frame = picture(1280, 720);
  const rtc::I420Buffer scaled = frame.buffer->to_i420().scale(320, 180);
  std::vector<uint8_t> rgba(320 * 180 * 4);
  // ABGR in libyuv's naming lies in memory as R, G, B, A, which the encoder reads as RGBX,
  // ignoring the fourth byte.
  scaled.to_argb(rtc::RgbLayout::Abgr, rgba, 320 * 4, 320, 180);
  tjhandle encoder = tjInitCompress();
  for (auto _ : state) {
    // A null pointer makes the library allocate the output, so each pass includes an allocation
    // and must free it with tjFree.
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder, rgba.data(), 320, 320 * 4, 180, TJPF_RGBX, &jpeg, &size, TJSAMP_420,
                engine::video::camera_jpeg_quality, 0);
    benchmark::DoNotOptimize(jpeg);
    tjFree(jpeg);
  }
  tjDestroy(encoder);
}
BENCHMARK(BM_TurboJpegEncode)->Name("turbojpeg_encode")->Unit(benchmark::kMicrosecond);

// Calls the same function as the camera benchmark, but with a string as the third argument instead
// of nullopt.
void BM_SharePixels(benchmark::State &state) {
  const rtc::BoxVideoFrame frame = picture(1920, 1080);
  for (auto _ : state) {
    auto event = engine::video::display_frame(frame, 42, std::string("TR_share"));
    benchmark::DoNotOptimize(event);
  }
}
BENCHMARK(BM_SharePixels)->Name("share_pixels")->Unit(benchmark::kMicrosecond);

void BM_LibyuvAbgr(benchmark::State &state) {
  const rtc::BoxVideoFrame frame = picture(1920, 1080);
  const rtc::I420Buffer *i420 = frame.buffer->as_i420();
  const rtc::I420Planes planes = i420->data();
  // One 32-bit element a pixel, allocated once outside the timing. A row is therefore 1920 × 4 =
  // 7,680 bytes, and each chroma row is 960 bytes.
  std::vector<uint32_t> out(1920 * 1080);
  for (auto _ : state) {
    libyuv::I420ToABGR(planes.y.data(), 1920, planes.u.data(), 960, planes.v.data(), 960,
                       reinterpret_cast<uint8_t *>(out.data()), 1920 * 4, 1920, 1080);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibyuvAbgr)->Name("libyuv_abgr")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must equal those given to Name() above. print_ratio prints nothing when either is
  // absent, as when a filter leaves one benchmark out.
  reporter.print_ratio("camera_event", "turbojpeg_encode", "1.20");
  reporter.print_ratio("share_pixels", "libyuv_abgr", "1.20");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
