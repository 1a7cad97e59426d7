/*
 * Checks the NVENC encoder factory and the H.264 and H.265 encoders against a fake CUDA library,
 * with a GStreamer identity element in place of the hardware encoder. Since identity returns the
 * raw picture, the tests look at return codes, log lines, rates, key frame decisions and the
 * images handed to a callback, not at real compression. An encoder produces output only after
 * InitEncode, a registered callback and a bitrate above zero, and several tests leave one of these
 * out.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <memory>

#include "fake_nvidia_fixture.hpp"
#include "native/nvidia/nvenc_encoder.hpp"
#include "native/nvidia/nvidia_encoder_factory.hpp"

namespace {

using livekit_ffi::CudaContext;
using livekit_ffi::NvencCodec;
using nvidia_testing::FakeNvidia;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace webrtc;

// The factory's first offer is compared with this as a whole, so the name and all parameters have
// to match. In 42e01f the last byte, 0x1f, is 31, which is level 3.1.
const SdpVideoFormat h264_format{"H264",
                                 {{"profile-level-id", "42e01f"},
                                  {"level-asymmetry-allowed", "1"},
                                  {"packetization-mode", "1"}}};

class Collect : public EncodedImageCallback {
public:
  // An encoder has to pass codec information with each image, since the type is read from it.
  Result OnEncodedImage(const EncodedImage &image, const CodecSpecificInfo *info) override {
    images.push_back(image);
    types.push_back(info->codecType);
    return {};
  }
  std::vector<EncodedImage> images;
  std::vector<VideoCodecType> types;
};

class NvidiaEncoderTest : public FakeNvidia {
public:
  void SetUp() override {
    FakeNvidia::SetUp();
    // No GPU here: an identity element stands in for nvh264enc and nvh265enc.
    livekit_ffi::set_nvenc_element_for_testing(NvencCodec::H264, "identity");
    livekit_ffi::set_nvenc_element_for_testing(NvencCodec::H265, "identity");
    // Metrics are counted process-wide; without the reset, NumEvents() would include errors from
    // earlier tests.
    metrics::ResetForTesting();
  }
  void TearDown() override {
    livekit_ffi::set_nvenc_element_for_testing(NvencCodec::H264, std::nullopt);
    livekit_ffi::set_nvenc_element_for_testing(NvencCodec::H265, std::nullopt);
    FakeNvidia::TearDown();
  }

  // Bitrates are in kbps here but in bps in rates(). A start_kbps of 0 leaves the encoder
  // initialised yet not sending.
  static VideoCodec settings(VideoCodecType type, unsigned int start_kbps = 500) {
    VideoCodec codec;
    codec.codecType = type;
    codec.width = 64;
    codec.height = 48;
    codec.startBitrate = start_kbps;
    codec.maxBitrate = 2000;
    codec.maxFramerate = 30;
    return codec;
  }

  static VideoFrame frame(uint32_t timestamp = 90) {
    auto buffer = std::make_shared<I420Buffer>(64, 48);
    return {buffer, timestamp, std::nullopt};
  }

  static RateControlParameters rates(uint32_t bps, double fps) {
    RateControlParameters parameters;
    parameters.bitrate.SetBitrate(0, 0, bps);
    parameters.framerate_fps = fps;
    return parameters;
  }
};

TEST_F(NvidiaEncoderTest, MissingLibraryIsNotSupportedAndLoggedOnce) {
  use_paths(FAKE_NVIDIA_DIR "/libcuda.so.1", FAKE_NVIDIA_DIR "/missing/libnvidia-encode.so.1");
  EXPECT_FALSE(NvidiaVideoEncoderFactory::IsSupported());
  EXPECT_THAT(texts(), ElementsAre("NVENC library (libnvidia-encode.so.1) not found, hardware "
                                   "encoding unavailable.",
                                   "NVIDIA NVENC hardware encoder is not available."));
  lines_.clear();
  EXPECT_FALSE(NvidiaVideoEncoderFactory::IsSupported());
  EXPECT_THAT(texts(), IsEmpty());
}

TEST_F(NvidiaEncoderTest, SupportNeedsAnEncoderElement) {
  EXPECT_TRUE(NvidiaVideoEncoderFactory::IsSupported());
  // With the overrides gone, only elements registered on the machine count, so the checks below
  // run only where neither encoder is registered.
  livekit_ffi::set_nvenc_element_for_testing(NvencCodec::H264, std::nullopt);
  livekit_ffi::set_nvenc_element_for_testing(NvencCodec::H265, std::nullopt);
  // This machine's GStreamer has no nvcodec encoder without a GPU.
  if (!livekit_ffi::registered_nvenc_element(NvencCodec::H264) &&
      !livekit_ffi::registered_nvenc_element(NvencCodec::H265)) {
    EXPECT_FALSE(NvidiaVideoEncoderFactory::IsSupported());
    NvidiaVideoEncoderFactory factory;
    EXPECT_EQ(factory.Create(h264_format), nullptr);
    EXPECT_EQ(CudaContext::GetInstance()->references(), 0);
  }
}

TEST_F(NvidiaEncoderTest, FactoryOffersH264AndH265ButNeverAv1) {
  NvidiaVideoEncoderFactory factory;
  EXPECT_THAT(texts(), Contains("NVIDIA AV1 NVENC encoder is not supported on this GPU."));
  const std::vector<SdpVideoFormat> formats = factory.GetSupportedFormats();
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(formats[0], h264_format);
  // H265 and HEVC are two names for one codec; Create gives the H.265 encoder for HEVC too.
  EXPECT_EQ(formats[1], (SdpVideoFormat{"H265", {}}));
  EXPECT_EQ(formats[2], (SdpVideoFormat{"HEVC", {}}));
  EXPECT_EQ(factory.GetImplementations(), formats);
  EXPECT_EQ(factory.Create({"AV1", {}}), nullptr);
}

TEST_F(NvidiaEncoderTest, OtherCodecsTouchNoCuda) {
  NvidiaVideoEncoderFactory factory;
  lines_.clear();
  // The count is taken after construction, so only calls made by Create() can change it.
  const int calls = cuda_->calls;
  EXPECT_EQ(factory.Create({"VP8", {}}), nullptr);
  EXPECT_EQ(factory.Create({"h265", {}}), nullptr); // the name is matched exactly
  EXPECT_THAT(texts(), IsEmpty());
  EXPECT_EQ(cuda_->calls, calls);
  EXPECT_EQ(CudaContext::GetInstance()->references(), 0);
}

TEST_F(NvidiaEncoderTest, FactoryHoldsOneCudaReference) {
  {
    NvidiaVideoEncoderFactory factory;
    lines_.clear();
    auto h264 = factory.Create(h264_format);
    auto hevc = factory.Create({"HEVC", {}});
    ASSERT_NE(h264, nullptr);
    ASSERT_NE(hevc, nullptr);
    EXPECT_EQ(h264->GetEncoderInfo().implementation_name, "NVIDIA H264 Encoder");
    EXPECT_EQ(hevc->GetEncoderInfo().implementation_name, "NVIDIA H265 Encoder");
    EXPECT_THAT(texts(), Contains("Using NVIDIA HW encoder (NVENC) for H264"));
    EXPECT_THAT(texts(), Contains("Using NVIDIA HW encoder (NVENC) for H265/HEVC"));
    // Two encoders are alive, yet the count is 1: it does not grow with each Create().
    EXPECT_EQ(CudaContext::GetInstance()->references(), 1);
    EXPECT_EQ(cuda_->contexts_created, 2); // the probe's own, then the shared one
    // Cleared last, so the log then holds only what destruction writes. The encoders go first,
    // being declared after the factory, and add no line.
    lines_.clear();
  }
  EXPECT_THAT(texts(), ElementsAre("NvidiaVideoEncoderFactory destroyed; releasing CUDA context.",
                                   "CUDA context destroyed successfully (refs=0)."));
  EXPECT_EQ(CudaContext::GetInstance()->references(), 0);
  EXPECT_EQ(cuda_->live_contexts, 0);
}

TEST_F(NvidiaEncoderTest, CudaFailureGivesNoEncoderAndIsRetried) {
  NvidiaVideoEncoderFactory factory;
  // Set after the factory is built, so the failure strikes Create() and not the construction.
  cuda_->ctx_create_status = 201;
  EXPECT_EQ(factory.Create(h264_format), nullptr);
  EXPECT_EQ(texts().back(), "Failed to initialize CUDA context.");
  cuda_->ctx_create_status = 0;
  EXPECT_NE(factory.Create(h264_format), nullptr);
  // A count of 1 shows that the failed attempt left no reference of its own behind.
  EXPECT_EQ(CudaContext::GetInstance()->references(), 1);
}

TEST_F(NvidiaEncoderTest, LevelComesFromTheProfileLevelId) {
  struct Case {
    std::optional<std::string> profile_level_id;
    int level;
  };
  // The three bytes are profile, constraint flags and level. 42e01f ends in 0x1f, so 31; 4d000b
  // ends in 0x0b, so 11. 42f00b also ends in 0x0b, but for this profile the flag bit 0x10, set in
  // 0xf0, turns level 1.1 into level 1b, which is written as 0. An unreadable or absent value
  // gives 0 as well.
  const std::vector<Case> cases = {{"42e01f", 31}, {"42e033", 51}, {"42f00b", 0},
                                   {"4d000b", 11}, {"zzzzzz", 0},  {{}, 0}};
  for (const Case &c : cases) {
    SdpVideoFormat format{"H264", {}};
    if (c.profile_level_id) {
      format.parameters["profile-level-id"] = *c.profile_level_id;
    }
    SCOPED_TRACE(c.profile_level_id.value_or("absent"));
    EXPECT_EQ(NvidiaH264EncoderImpl(nullptr, format).nvenc_level(), c.level);
  }
  // Level 0, which stands for 1b, has a value of its own, while 14 is no H.264 level and gives 0.
  EXPECT_EQ(H264LevelToNvEncLevel(0), 9);
  EXPECT_EQ(H264LevelToNvEncLevel(14), 0);
}

TEST_F(NvidiaEncoderTest, InvalidSettingsReportOneError) {
  struct Case {
    const char *name;
    VideoCodec codec;
  };
  VideoCodec no_width = settings(VideoCodecType::kVideoCodecH264);
  no_width.width = 0;
  VideoCodec no_rate = settings(VideoCodecType::kVideoCodecH264);
  no_rate.maxFramerate = 0;
  // One encoder takes all five failing calls, the four cases and the null settings, yet the error
  // event is counted once.
  NvidiaH264EncoderImpl encoder(nullptr, h264_format);
  for (const Case &c : {Case{"width 0", no_width}, Case{"frame rate 0", no_rate},
                        Case{"VP8", settings(VideoCodecType::kVideoCodecVP8)},
                        Case{"H.265 settings", settings(VideoCodecType::kVideoCodecH265)}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encoder.InitEncode(&c.codec, {}), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  }
  EXPECT_EQ(encoder.InitEncode(nullptr, {}), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_EQ(metrics::NumEvents("WebRTC.Video.H264EncoderImpl.Event", 1), 1);
}

TEST_F(NvidiaEncoderTest, EncodeBeforeACallbackIsUninitialized) {
  NvidiaH264EncoderImpl encoder(nullptr, h264_format);
  const VideoCodec codec = settings(VideoCodecType::kVideoCodecH264);
  ASSERT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(encoder.Encode(frame(), nullptr), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  EXPECT_THAT(texts(), Contains("InitEncode() has been called, but a callback function has not "
                                "been set with RegisterEncodeCompleteCallback()"));
  EXPECT_EQ(metrics::NumEvents("WebRTC.Video.H264EncoderImpl.Event", 1), 1);

  // After Release the callback is present and the initialisation is missing, the reverse of the
  // case above, with the same result.
  encoder.Release();
  Collect sink;
  encoder.RegisterEncodeCompleteCallback(&sink);
  EXPECT_EQ(encoder.Encode(frame(), nullptr), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  lines_.clear();
  encoder.SetRates(rates(300000, 30));
  EXPECT_THAT(texts(), ElementsAre("SetRates() while uninitialized."));
}

TEST_F(NvidiaEncoderTest, ZeroStartBitrateWaitsForARateThenSendsAKeyFrame) {
  NvidiaH264EncoderImpl encoder(nullptr, h264_format);
  Collect sink;
  encoder.RegisterEncodeCompleteCallback(&sink);
  // A start bitrate of 0 is accepted by InitEncode; it only keeps the encoder from sending.
  const VideoCodec codec = settings(VideoCodecType::kVideoCodecH264, 0);
  ASSERT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_THAT(texts(), Contains("NVIDIA H264 NVENC initialized: 64x48 @ 30fps, target_bps=0"));
  EXPECT_FALSE(encoder.sending());
  EXPECT_EQ(encoder.Encode(frame(), nullptr), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
  const std::vector<VideoFrameType> key = {VideoFrameType::kVideoFrameKey};
  EXPECT_EQ(encoder.Encode(frame(), &key), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
  EXPECT_THAT(sink.images, IsEmpty());

  encoder.SetRates(rates(400000, 30));
  EXPECT_TRUE(encoder.sending());
  EXPECT_EQ(encoder.Encode(frame(1234), nullptr), WEBRTC_VIDEO_CODEC_OK);
  // The first picture after sending starts is forced to be a key frame though this call asked for
  // no type. The next one leaves the count at 1.
  EXPECT_EQ(encoder.key_frames_forced(), 1);
  EXPECT_EQ(encoder.Encode(frame(), nullptr), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(encoder.key_frames_forced(), 1);
  ASSERT_EQ(sink.images.size(), 2u);
  EXPECT_EQ(sink.images[0].rtp_timestamp, 1234u);
  EXPECT_EQ(sink.images[0].encoded_width, 64);
  EXPECT_EQ(sink.types[0], VideoCodecType::kVideoCodecH264);

  // kEmptyFrame asks for no picture, so the frame is skipped although the encoder is sending.
  const std::vector<VideoFrameType> empty = {VideoFrameType::kEmptyFrame};
  EXPECT_EQ(encoder.Encode(frame(), &empty), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
  // Dropping the bitrate to 0 pauses the encoder again without a new InitEncode.
  encoder.SetRates(rates(0, 30));
  EXPECT_FALSE(encoder.sending());
  EXPECT_EQ(encoder.Encode(frame(), nullptr), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
}

TEST_F(NvidiaEncoderTest, FrameRatesAreRoundedAndInvalidOnesKeepTheRates) {
  NvidiaH264EncoderImpl encoder(nullptr, h264_format);
  const VideoCodec codec = settings(VideoCodecType::kVideoCodecH264);
  ASSERT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_OK);
  encoder.SetRates(rates(600000, 29.6));
  EXPECT_EQ(encoder.frame_rate(), 30u);
  EXPECT_EQ(encoder.target_bitrate(), 600000u);
  // The buffer holds five pictures' worth of bits: 600000 / 30 is 20000, times 5 is 100000. The
  // rounded 30 is used, not 29.6.
  EXPECT_EQ(encoder.vbv_buffer_bits(), 600000u / 30 * 5);

  struct Case {
    double fps;
    const char *line;
  };
  for (const Case &c : {Case{0.5, "Invalid frame rate: 0.5"},
                        Case{std::numeric_limits<double>::quiet_NaN(), "Invalid frame rate: nan"},
                        Case{std::numeric_limits<double>::infinity(), "Invalid frame rate: inf"}}) {
    SCOPED_TRACE(c.line);
    lines_.clear();
    // A bad frame rate drops the whole update. If only the frame rate were ignored,
    // target_bitrate() would now show 100000 instead of 600000.
    encoder.SetRates(rates(100000, c.fps));
    EXPECT_THAT(texts(), ElementsAre(c.line));
    EXPECT_EQ(encoder.frame_rate(), 30u);
    EXPECT_EQ(encoder.target_bitrate(), 600000u);
    EXPECT_TRUE(encoder.sending());
  }
}

TEST_F(NvidiaEncoderTest, FrameTypesFollowTheCodec) {
  // The stand-in hands the picture back as it came, so a luma plane starting with an IDR
  // slice's NAL header reads as an H.264 key frame.
  auto picture = std::make_shared<I420Buffer>(64, 48);
  // A four-byte start code, then 0x65: its low five bits are 5, the NAL unit type of an IDR slice.
  const uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88};
  std::copy(std::begin(idr), std::end(idr), picture->MutableDataY());
  const VideoFrame idr_frame{picture, 7, std::nullopt};

  NvidiaH264EncoderImpl h264(nullptr, h264_format);
  NvidiaH265EncoderImpl h265(nullptr, {"H265", {}});
  Collect h264_sink;
  Collect h265_sink;
  h264.RegisterEncodeCompleteCallback(&h264_sink);
  h265.RegisterEncodeCompleteCallback(&h265_sink);
  const VideoCodec h264_codec = settings(VideoCodecType::kVideoCodecH264);
  const VideoCodec h265_codec = settings(VideoCodecType::kVideoCodecH265);
  ASSERT_EQ(h264.InitEncode(&h264_codec, {}), WEBRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(h265.InitEncode(&h265_codec, {}), WEBRTC_VIDEO_CODEC_OK);

  // The first picture is forced to a key frame in both encoders, so only the second one tells
  // their ways of choosing the type apart.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(h264.Encode(idr_frame, nullptr), WEBRTC_VIDEO_CODEC_OK);
    ASSERT_EQ(h265.Encode(idr_frame, nullptr), WEBRTC_VIDEO_CODEC_OK);
  }
  // H.264 reads the output; H.265 marks only the frame it forced (the first after sending).
  EXPECT_EQ(h264_sink.images[1].frame_type, VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(h265_sink.images[0].frame_type, VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(h265_sink.images[1].frame_type, VideoFrameType::kVideoFrameDelta);
  EXPECT_EQ(h265_sink.images[1].qp, -1);
  EXPECT_EQ(h265_sink.types[0], VideoCodecType::kVideoCodecH265);
}

} // namespace

namespace {

TEST_F(NvidiaEncoderTest, AnElementThatCannotStartFailsInitialisation) {
  livekit_ffi::set_nvenc_element_for_testing(NvencCodec::H264, "velmora-no-such-element");
  NvidiaH264EncoderImpl encoder(nullptr, h264_format);
  const VideoCodec codec = settings(VideoCodecType::kVideoCodecH264);
  // The settings are valid, so the result is ERROR and not ERR_PARAMETER.
  EXPECT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_ERROR);
  EXPECT_THAT(texts(),
              Contains("Failed Initialize NvEncoder cannot create velmora-no-such-element"));
  Collect sink;
  encoder.RegisterEncodeCompleteCallback(&sink);
  // A failed InitEncode leaves the encoder uninitialised, even with a callback in place.
  EXPECT_EQ(encoder.Encode(frame(), nullptr), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
}

TEST_F(NvidiaEncoderTest, APictureThatDoesNotComeOutIsAnEncoderFailure) {
  // The override is launch text and can carry properties. With a drop probability of 1.0 identity
  // throws each buffer away, so the encoder starts but no picture reaches its output.
  livekit_ffi::set_nvenc_element_for_testing(NvencCodec::H264, "identity drop-probability=1.0");
  NvidiaH264EncoderImpl encoder(nullptr, h264_format);
  Collect sink;
  encoder.RegisterEncodeCompleteCallback(&sink);
  const VideoCodec codec = settings(VideoCodecType::kVideoCodecH264);
  ASSERT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_OK);
  // Encode notices the missing output within the call and returns a failure, and the callback is
  // not run.
  EXPECT_EQ(encoder.Encode(frame(), nullptr), WEBRTC_VIDEO_CODEC_ENCODER_FAILURE);
  EXPECT_THAT(texts(), Contains("Failed EncodeFrame NvEncoder no picture came out"));
  EXPECT_THAT(sink.images, IsEmpty());
}

} // namespace
