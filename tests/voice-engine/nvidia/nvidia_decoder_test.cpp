#include <gmock/gmock.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdlib>
#include <thread>

#include "fake_nvidia_fixture.hpp"
#include "native/nvidia/nvdec_decoder.hpp"
#include "native/nvidia/nvidia_decoder_factory.hpp"
#include "native/runtime.hpp"

namespace {

using livekit_ffi::CudaContext;
using livekit_ffi::NvdecCodec;
using nvidia_testing::FakeNvidia;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace webrtc;

// Keeps each picture and its QP in step, so the same index in both vectors refers to the same
// picture. The vectors have no lock: the tests read them only after the Decode calls have
// returned.
class Frames : public DecodedImageCallback {
public:
  void Decoded(VideoFrame &frame, std::optional<int32_t>, std::optional<uint8_t> qp) override {
    frames.push_back(frame);
    qps.push_back(qp);
  }
  std::vector<VideoFrame> frames;
  std::vector<std::optional<uint8_t>> qps;
};

// Access units of a small H.264 stream, each key frame with its parameter sets.
std::vector<std::vector<uint8_t>> h264_stream(int pictures) {
  GError *error = nullptr;
  // gop-size=1 makes each picture a key frame, so a unit can be decoded without the ones before
  // it. alignment=au puts one whole picture in each sample, and sync=false hands samples out
  // without waiting for the clock.
  const std::string description =
      "videotestsrc num-buffers=" + std::to_string(pictures) +
      " ! video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! openh264enc gop-size=1 ! "
      "h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au ! "
      "appsink name=out sync=false";
  GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
  EXPECT_EQ(error, nullptr);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::vector<std::vector<uint8_t>> units;
  // Pulling blocks until a sample is ready and gives null at end of stream, which comes after
  // num-buffers pictures, so h264_stream(3) yields three units.
  while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    units.emplace_back(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
  }
  // An element must be back in the NULL state before its last reference goes. The sink has its own
  // unref because looking it up by name returned a new reference.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return units;
}

class NvidiaDecoderTest : public FakeNvidia {
public:
  void SetUp() override {
    FakeNvidia::SetUp();
    ASSERT_TRUE(livekit_ffi::ensure_gstreamer());
    unsetenv("LK_DISABLE_NVDEC");
    // The disabled message is logged once per process, so the record of it is cleared to keep
    // tests independent of their order.
    forget_nvdec_disabled_logged_for_testing();
    // No GPU here: the software decoders stand in for nvh264dec and nvh265dec.
    livekit_ffi::set_nvdec_element_for_testing(NvdecCodec::H264, "avdec_h264");
    livekit_ffi::set_nvdec_element_for_testing(NvdecCodec::H265, "avdec_h265");
  }
  void TearDown() override {
    unsetenv("LK_DISABLE_NVDEC");
    livekit_ffi::set_nvdec_element_for_testing(NvdecCodec::H264, std::nullopt);
    livekit_ffi::set_nvdec_element_for_testing(NvdecCodec::H265, std::nullopt);
    FakeNvidia::TearDown();
  }

  static VideoDecoderSettings settings(VideoCodecType type, int width = 64, int height = 48) {
    VideoDecoderSettings s;
    s.codec_type = type;
    s.max_render_resolution = {width, height};
    return s;
  }
};

TEST_F(NvidiaDecoderTest, EmptyDisableVariableSwitchesNvdecOffOncePerProcess) {
  setenv("LK_DISABLE_NVDEC", "", 1);
  EXPECT_FALSE(NvidiaVideoDecoderFactory::IsSupported());
  EXPECT_FALSE(NvidiaVideoDecoderFactory::IsSupported());
  NvidiaVideoDecoderFactory factory;
  EXPECT_THAT(texts(), ElementsAre("NVIDIA NVDEC disabled because LK_DISABLE_NVDEC is set."));
  EXPECT_THAT(factory.GetSupportedFormats(), IsEmpty());
  EXPECT_EQ(CudaContext::GetInstance()->references(), 0);
  // The variable is looked at before CUDA, so not one call reaches the fake library.
  EXPECT_EQ(cuda_->calls, 0);
}

TEST_F(NvidiaDecoderTest, SupportNeedsCudaAndTheRuntimeLibrary) {
  // Only the CUDA path is broken here, so the probe stops at CUDA and says nothing about the codec
  // library.
  use_paths(FAKE_NVIDIA_DIR "/missing/libcuda.so.1", FAKE_NVIDIA_DIR "/libnvidia-encode.so.1");
  EXPECT_FALSE(NvidiaVideoDecoderFactory::IsSupported());
  EXPECT_THAT(texts(), ElementsAre("Cuda Context is not available."));

  lines_.clear();
  livekit_ffi::cuda::set_nvidia_paths_for_testing({FAKE_NVIDIA_DIR "/libcuda.so.1",
                                                   FAKE_NVIDIA_DIR "/libnvidia-encode.so.1",
                                                   FAKE_NVIDIA_DIR "/missing/libnvcuvid.so.1"});
  EXPECT_FALSE(NvidiaVideoDecoderFactory::IsSupported());
  {
    NvidiaVideoDecoderFactory factory;
    EXPECT_THAT(factory.GetSupportedFormats(), IsEmpty());
  }
  const std::string missing =
      "NVDEC runtime library (libnvcuvid.so.1) not found, hardware decoding unavailable.";
  // The runtime message is repeated for each check: once for IsSupported() and once for the
  // factory, which then adds its own line.
  EXPECT_THAT(texts(), ElementsAre(missing, missing,
                                   "NvidiaVideoDecoderFactory created without NVDEC support "
                                   "because the runtime library is unavailable."));
  EXPECT_EQ(CudaContext::GetInstance()->references(), 0);

  use_paths(FAKE_NVIDIA_DIR "/libcuda.so.1", FAKE_NVIDIA_DIR "/libnvidia-encode.so.1");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(NvidiaVideoDecoderFactory::IsSupported());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Nvidia Decoder is supported.\n");
}

TEST_F(NvidiaDecoderTest, FormatsFollowTheComputeCapability) {
  struct Case {
    int major;
    std::vector<std::string> formats; // name and profile-level-id
  };
  // The last two hex digits of a profile-level-id are the level times ten: 0x29 is 41, level 4.1,
  // for compute capability 3, and 0x33 is 51, level 5.1, for 8. The H.265 names carry no such
  // parameter, which leaves the trailing space.
  const std::vector<Case> cases = {
      {3, {"H264 640029", "H264 4d0029"}},
      {8, {"H264 42e033", "H264 420033", "H264 640033", "H264 4d0033", "H265 ", "HEVC "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.major);
    cuda_->compute_major = c.major;
    // Built after compute_major is set and destroyed at the end of the pass, so the count of
    // references does not add up over the cases.
    NvidiaVideoDecoderFactory factory;
    std::vector<std::string> seen;
    for (const SdpVideoFormat &format : factory.GetSupportedFormats()) {
      const auto id = format.parameters.find("profile-level-id");
      seen.push_back(format.name + " " + (id == format.parameters.end() ? "" : id->second));
      EXPECT_EQ(format.parameters.at("implementation_name"), "NvCodec");
    }
    EXPECT_EQ(seen, c.formats);
    EXPECT_EQ(factory.Create({"H265", {}}) == nullptr, c.major <= 3);
    EXPECT_THAT(texts(), Contains("NvidiaVideoDecoderFactory created with " +
                                  std::to_string(c.formats.size()) + " supported formats."));
    EXPECT_EQ(CudaContext::GetInstance()->references(), 1);
  }
  EXPECT_EQ(CudaContext::GetInstance()->references(), 0);
}

TEST_F(NvidiaDecoderTest, ConfigureChecksCodecAndSize) {
  NvidiaVideoDecoderFactory factory;
  auto h264 = factory.Create(CreateH264Format(H264Profile::kProfileConstrainedBaseline, 31, "1"));
  auto h265 = factory.Create({"H265", {}});
  ASSERT_NE(h264, nullptr);
  ASSERT_NE(h265, nullptr);
  EXPECT_EQ(h264->GetDecoderInfo().implementation_name, "NVIDIA H264 Decoder");
  EXPECT_TRUE(h265->GetDecoderInfo().is_hardware_accelerated);
  lines_.clear();
  // The size is wrong but the codec right, and in the next two calls it is the other way round, so
  // each log line points to one check.
  EXPECT_FALSE(h264->Configure(settings(VideoCodecType::kVideoCodecH264, 0, 0)));
  EXPECT_FALSE(h264->Configure(settings(VideoCodecType::kVideoCodecVP8)));
  EXPECT_FALSE(h265->Configure(settings(VideoCodecType::kVideoCodecH264)));
  EXPECT_THAT(texts(),
              ElementsAre("initialization failed on codec_settings width < 0 or height < 0",
                          "initialization failed on codectype is not kVideoCodecH264",
                          "initialization failed: codec type is not H265"));
  // A refused Configure can be repeated: the same decoder accepts matching settings afterwards.
  EXPECT_TRUE(h265->Configure(settings(VideoCodecType::kVideoCodecH265)));
}

TEST_F(NvidiaDecoderTest, DecodesOnTheConfiguringThreadOnly) {
  NvidiaVideoDecoderFactory factory;
  auto decoder =
      factory.Create(CreateH264Format(H264Profile::kProfileConstrainedBaseline, 31, "1"));
  ASSERT_NE(decoder, nullptr);
  const std::vector<std::vector<uint8_t>> units = h264_stream(3);
  ASSERT_EQ(units.size(), 3u);
  EncodedImage image;
  image.data = std::make_shared<const std::vector<uint8_t>>(units[0]);
  image.rtp_timestamp = 9000;

  // Not configured yet.
  EXPECT_EQ(decoder->Decode(image, false, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  ASSERT_TRUE(decoder->Configure(settings(VideoCodecType::kVideoCodecH264)));
  // The result is the same as before Configure, so the log line is what shows that the callback is
  // now the missing part.
  EXPECT_EQ(decoder->Decode(image, false, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  EXPECT_EQ(texts().back(), "decode failed on not set m_decodedCompleteCallback");
  Frames frames;
  decoder->RegisterDecodeCompleteCallback(&frames);
  EXPECT_EQ(decoder->Decode(EncodedImage{}, false, 0), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_EQ(texts().back(), "decode failed on input image is null");

  int elsewhere = 0;
  // A CUDA context is current per thread and a new thread starts with none, so Decode refuses
  // here. The join makes the result visible before it is read.
  std::thread([&] { elsewhere = decoder->Decode(image, false, 0); }).join();
  EXPECT_EQ(elsewhere, WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  EXPECT_EQ(texts().back(), "decode failed on not match current context and hold context");
  EXPECT_THAT(frames.frames, IsEmpty());

  for (std::size_t i = 0; i < units.size(); ++i) {
    image.data = std::make_shared<const std::vector<uint8_t>>(units[i]);
    // 3000 ticks of the 90 kHz RTP clock are one picture at 30 frames per second, giving 9000,
    // 12000 and 15000.
    image.rtp_timestamp = 9000 + 3000 * static_cast<uint32_t>(i);
    ASSERT_EQ(decoder->Decode(image, false, 0), WEBRTC_VIDEO_CODEC_OK);
  }
  // No flush or wait comes first, so all three pictures must have reached the callback by the time
  // the last Decode returns.
  ASSERT_EQ(frames.frames.size(), 3u);
  EXPECT_EQ(frames.frames[0].buffer->width(), 64);
  EXPECT_EQ(frames.frames[0].buffer->height(), 48);
  EXPECT_EQ(frames.frames[2].rtp_timestamp, 15000u);
  ASSERT_TRUE(frames.frames[0].color_space.has_value());
  EXPECT_EQ(frames.frames[0].color_space->range, 1); // the stream does not signal full range
  EXPECT_TRUE(frames.qps[0].has_value());

  // Another thread may decode once it has made the context current.
  int after_get_context = 0;
  // The first unit is a key frame, so it can be decoded again in the middle of a running stream.
  image.data = std::make_shared<const std::vector<uint8_t>>(units[0]);
  std::thread([&] {
    CudaContext::GetInstance()->GetContext();
    after_get_context = decoder->Decode(image, false, 0);
  }).join();
  EXPECT_EQ(after_get_context, WEBRTC_VIDEO_CODEC_OK);
}

} // namespace
