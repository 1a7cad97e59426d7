// The VA-API factory's probe and the hardware H.264 encoder over the fake libva pair, with an
// `identity` element standing in for the VA-API encoder element (no GPU here): formats, profile
// choice, settings given to the element, key frames, pausing and the codec result codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_va_fixture.hpp"
#include "native/vaapi/vaapi_encoder_factory.hpp"
#include "native/vaapi/vaapi_h264_encoder.hpp"
#include "native/vaapi/vaapi_h264_encoder_core.hpp"

namespace vaapi_encoder_test {
namespace {

using namespace webrtc;
using livekit_ffi::LoggingSeverity;
using livekit_ffi::VaProfile;
using ::testing::Contains;
using ::testing::ElementsAre;

// Two tests compare this with a whole log line, so any change to the probe's wording has to be
// made here too.
constexpr const char *open_failed =
    "Failed to open VA drm display. Maybe the AMD video driver or libva-dev/libdrm-dev is not "
    "installed?";
// The tests read bucket 1 of this histogram through metrics::NumEvents. An encoder adds to it at
// most once in the cases below, however many calls fail.
constexpr const char *error_histogram = "WebRTC.Video.H264EncoderImpl.Event";

// The default packetization mode "1" is the one the factory offers. Passing "0" is how a test
// builds a format that differs in nothing but the mode.
SdpVideoFormat h264(const std::string &profile_level_id, const std::string &packetization = "1") {
  return {"H264", {{"profile-level-id", profile_level_id}, {"packetization-mode", packetization}}};
}

// The rates here are in kilobits per second, while the encoder reports bits per second: 300 here
// is read back as 300'000. A start rate of 0 also makes the maximum 0, which the pausing test
// uses.
VideoCodec codec_of(int width, int height, unsigned int start_kbps, uint32_t fps) {
  VideoCodec codec;
  codec.codecType = VideoCodecType::kVideoCodecH264;
  codec.width = width;
  codec.height = height;
  codec.startBitrate = start_kbps;
  codec.maxBitrate = start_kbps * 2;
  codec.maxFramerate = fps;
  return codec;
}

// The luma plane is filled with the low byte of the timestamp, so a picture can be recognised in
// the output: timestamp 90 gives luma 90, and 3090 gives 18 (3090 - 12 * 256). The colour space is
// set so that a test can see it carried over to the encoded image.
VideoFrame frame_of(int width, int height, uint32_t timestamp) {
  auto buffer = std::make_shared<I420Buffer>(width, height);
  std::fill_n(buffer->MutableDataY(), width * height, static_cast<uint8_t>(timestamp));
  return {buffer, timestamp, ColorSpace{1, 1, 1, 1}};
}

// Stores a copy of each delivered image together with its codec info, so both can be checked after
// Encode has returned. The info pointer is dereferenced without a check, so the encoder has to
// pass one with every image.
struct Collected : EncodedImageCallback {
  struct Entry {
    EncodedImage image;
    CodecSpecificInfo info;
  };
  std::vector<Entry> images;
  Result OnEncodedImage(const EncodedImage &image, const CodecSpecificInfo *info) override {
    images.push_back({image, *info});
    return {};
  }
};

// A buffer that cannot become I420.
struct NativeBuffer : VideoFrameBuffer {
  // The kind appears by name in the encoder's log line, "Failed to convert kNative image to I420",
  // which EncodeResultCodes looks for.
  VideoFrameBufferType type() const override { return VideoFrameBufferType::kNative; }
  int width() const override { return 64; }
  int height() const override { return 48; }
  // The null answer is what sends Encode down its conversion failure path; the size above is an
  // ordinary one, so nothing else about the frame is wrong.
  std::shared_ptr<const I420Buffer> ToI420() const override { return nullptr; }
};

// Puts each test on the fake libva pair with one device node present, the `identity` element in
// place of the encoder and empty histograms. A test that needs something missing takes it away
// itself after SetUp has run.
class VaapiEncoder : public vaapi_testing::FakeVa {
protected:
  // The node has to exist before an encoder is initialised: NoDisplayFailsInitEncode removes it
  // and InitEncode then fails. The histograms outlive a single test, so without the reset an event
  // of an earlier test would be counted in the exact comparisons below.
  void SetUp() override {
    FakeVa::SetUp();
    make_node(first_node_);
    livekit_ffi::set_h264_element_for_testing("identity");
    metrics::ResetForTesting();
  }
  // An empty name ends the override, after which the probe looks for the real element names again.
  // It is cleared here because the setting is global and would otherwise reach tests that do not
  // use this fixture.
  void TearDown() override {
    livekit_ffi::set_h264_element_for_testing({});
    FakeVa::TearDown();
  }

  // Compares whole lines, not parts of them, so the expected text must be complete. The log is
  // fetched once into a local, because begin and end must come from the same vector.
  bool logged(const std::string &text) const {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
};

TEST_F(VaapiEncoder, FactoryOffersOneH264Format) {
  VAAPIVideoEncoderFactory factory;
  const std::vector<SdpVideoFormat> formats = factory.GetSupportedFormats();
  ASSERT_EQ(formats.size(), 1u);
  // GetImplementations has to give the same list as GetSupportedFormats, including the parameters
  // checked below.
  EXPECT_EQ(formats, factory.GetImplementations());
  EXPECT_EQ(formats[0].name, "H264");
  EXPECT_EQ(formats[0].parameters,
            (std::map<std::string, std::string>{{"level-asymmetry-allowed", "1"},
                                                {"packetization-mode", "1"},
                                                {"profile-level-id", "42e01f"}}));
}

// A format matches by codec name, profile and packetization mode. The formats passed here carry no
// level-asymmetry-allowed, although the offered one does, so its absence does not prevent a match.
TEST_F(VaapiEncoder, FactoryCreatesOnlyMatchingH264Encoders) {
  VAAPIVideoEncoderFactory factory;
  EXPECT_NE(factory.Create(h264("42e01f")), nullptr);
  EXPECT_EQ(factory.Create(h264("42001f")), nullptr); // Baseline is another profile
  // The codec name is compared without regard to case, so "h264" gets an encoder just as "H264"
  // does.
  EXPECT_NE(factory.Create({"h264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}}),
            nullptr);
  EXPECT_EQ(factory.Create({"VP8", {}}), nullptr);
  EXPECT_EQ(factory.Create(h264("42e01f", "0")), nullptr);
  // The encoder class itself accepts this High profile, as ProfileFromProfileLevelId shows. It is
  // the factory that refuses it, since its single offered format is Constrained Baseline.
  EXPECT_EQ(factory.Create(h264("640c1f")), nullptr);
  EXPECT_EQ(state_->displays_given, 0); // creating touches no hardware
}

TEST_F(VaapiEncoder, IsSupportedWithDriverAndElement) {
  EXPECT_TRUE(VAAPIVideoEncoderFactory::IsSupported());
  EXPECT_EQ(texts().back(), "VAAPI is supported.");
  EXPECT_EQ(state_->live_displays, 0); // the probe's display is closed again
}

// Takes away one piece at a time and checks the end of the log, the answer and that no display
// stays open. SetUp and TearDown are called by hand for each case, on top of the calls googletest
// makes around the whole test. Both therefore have to bear running twice in a row.
TEST_F(VaapiEncoder, IsSupportedAnswersAbsentForEachMissingPiece) {
  struct Case {
    const char *name;
    std::function<void(VaapiEncoder &)> arrange;
    std::vector<std::string> tail;
  };
  // Nothing here creates this file, so loading it fails. The expected lines still name the library
  // as libva.so.2 or libva-drm.so.2: the message does not depend on the path that was tried.
  const std::string missing = (velmora::testing::test_folder() / "absent.so.2").string();
  const Case cases[] = {
      {"libva missing",
       [&](VaapiEncoder &t) { t.use_paths(missing, FAKE_VA_DIR "/libva-drm.so.2"); },
       {"libva.so.2 is not found"}},
      {"libva-drm missing",
       [&](VaapiEncoder &t) { t.use_paths(FAKE_VA_DIR "/libva.so.2", missing); },
       {"libva-drm.so.2 is not found"}},
      {"no encode entry point",
       [](VaapiEncoder &t) {
         // Every node is cut down to one entry point, since a node left whole could still satisfy
         // the probe. The display itself opens in this case, and the four expected lines run from
         // the missing entry point outwards to the failed open.
         for (FakeVaNode &node : t.state_->nodes) {
           node.entrypoint_count = 1;
         }
       },
       {"Can't find VAEntrypointEncSlice or VAEntrypointEncSliceLP for H264 profiles",
        "Failed to initialize VAAPI with status: success (no error)", open_failed,
        "Failed to open VAAPI display."}},
      {"no element",
       [](VaapiEncoder &) { livekit_ffi::set_h264_element_for_testing({}); },
       {"No VA-API H.264 encoder element (vah264enc, vaapih264enc) is registered"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange(*this);
    EXPECT_FALSE(VAAPIVideoEncoderFactory::IsSupported());
    const std::vector<std::string> all = texts();
    // Must stop the case on failure: with fewer lines than the tail has, the iterator arithmetic
    // below would step in front of the first line.
    ASSERT_GE(all.size(), c.tail.size());
    // Only the end of the log is compared, so lines written earlier in the probe do not matter.
    // For the case without an encode entry point these are the last four lines. The cast keeps the
    // subtraction in signed numbers, as iterator differences are.
    EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<long>(c.tail.size()), all.end()),
              c.tail);
    // The second probe runs again but says nothing of what it already said.
    EXPECT_FALSE(VAAPIVideoEncoderFactory::IsSupported());
    const std::vector<std::string> after = texts();
    // Two probes have run by now, so a count of 1 shows that the second one kept silent while
    // still answering false.
    for (const std::string &line : c.tail) {
      EXPECT_EQ(std::count(after.begin(), after.end(), line), 1) << line;
    }
    // A probe that fails after opening the display has to close it as well, as the case without an
    // encode entry point requires.
    EXPECT_EQ(state_->live_displays, 0);
    TearDown();
  }
}

TEST(VaapiOnThisMachine, EveryProbeAnswersAbsent) {
  // Debian's libva without a GPU or a VA-API element: the software backends are all there is.
  std::vector<std::string> lines;
  // Lines that are logged once stay suppressed for the rest of the process. If an earlier test had
  // already caused them, this probe would say nothing and the list would stay empty.
  livekit_ffi::vaapi::forget_logged_once_for_testing();
  // The sink writes into the local list by reference, so it is taken out again right after the
  // probe, before the list goes out of scope.
  livekit_ffi::vaapi::set_log_sink(
      [&](LoggingSeverity, std::string_view text) { lines.emplace_back(text); });
  EXPECT_FALSE(VAAPIVideoEncoderFactory::IsSupported());
  livekit_ffi::vaapi::set_log_sink({});
  // Has to be an assertion that ends the test, because back() below may not be called on an empty
  // list.
  ASSERT_FALSE(lines.empty());
  // Which lines are expected depends on the machine. Without libva there is one reason; with libva
  // but no render node open to this user there are exactly two lines. If a node can be read and
  // written, neither branch applies and the checks above are all that is made.
  if (!livekit_ffi::va::library_loads("libva.so.2")) {
    EXPECT_EQ(lines.back(), "libva.so.2 is not found");
  } else if (access("/dev/dri/renderD128", R_OK | W_OK) != 0 &&
             access("/dev/dri/renderD129", R_OK | W_OK) != 0) {
    EXPECT_THAT(lines, ElementsAre(open_failed, "Failed to open VAAPI display."));
  }
}

// The first byte of the id picks the profile: 42 with the constraint bits e0 is Constrained
// Baseline, 4d is Main and 64 is High. The bits 0c make 640c1f Constrained High, which is given
// the same VA profile as plain High. CABAC is off only for Constrained Baseline, a profile that
// does not allow it.
TEST_F(VaapiEncoder, ProfileFromProfileLevelId) {
  struct Case {
    const char *profile_level_id;
    VaProfile profile;
    bool cabac;
  };
  const Case cases[] = {
      {"42e01f", VaProfile::H264ConstrainedBaseline, false},
      {"4d001f", VaProfile::H264Main, true},
      {"640c1f", VaProfile::H264High, true},
      {"64001f", VaProfile::H264High, true},
  };
  for (const Case &c : cases) {
    // The profile comes from the format given to the constructor, so every row needs an encoder of
    // its own.
    VAAPIH264EncoderWrapper encoder(h264(c.profile_level_id));
    const VideoCodec codec = codec_of(64, 48, 300, 30);
    ASSERT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_OK) << c.profile_level_id;
    EXPECT_EQ(encoder.va_profile(), c.profile) << c.profile_level_id;
    EXPECT_EQ(encoder.core().element_settings().profile, c.profile);
    EXPECT_EQ(encoder.core().element_settings().cabac, c.cabac);
  }
  EXPECT_EQ(metrics::NumEvents(error_histogram, 1), 0);
}

// The byte f4 stands for High 4:4:4 Predictive, which the encoder has no VA profile for. It is
// refused before any display is opened, and the log names the profile by its enum number.
TEST_F(VaapiEncoder, PredictiveHigh444IsAParameterError) {
  VAAPIH264EncoderWrapper encoder(h264("f4001f"));
  const VideoCodec codec = codec_of(64, 48, 300, 30);
  EXPECT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_TRUE(logged("Unsupported H264 profile: 5"));
  EXPECT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_EQ(metrics::NumEvents(error_histogram, 1), 1); // once per wrapper
  EXPECT_EQ(state_->displays_given, 0);
}

// Null settings, another codec, a zero frame rate and a zero width or height are each refused with
// the same code. One encoder takes all five calls, so the histogram still shows a single event at
// the end.
TEST_F(VaapiEncoder, BadCodecSettingsAreParameterErrors) {
  VAAPIH264EncoderWrapper encoder(h264("42e01f"));
  VideoCodec vp8 = codec_of(64, 48, 300, 30);
  vp8.codecType = VideoCodecType::kVideoCodecVP8;
  const VideoCodec no_rate = codec_of(64, 48, 300, 0);
  const VideoCodec no_width = codec_of(0, 48, 300, 30);
  const VideoCodec no_height = codec_of(64, 0, 300, 30);
  EXPECT_EQ(encoder.InitEncode(nullptr, {}), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  const VideoCodec *const bad[] = {&vp8, &no_rate, &no_width, &no_height};
  for (const VideoCodec *codec : bad) {
    EXPECT_EQ(encoder.InitEncode(codec, {}), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  }
  EXPECT_EQ(metrics::NumEvents(error_histogram, 1), 1);
}

// Follows the codec settings into the element: 300 kilobits become 300'000 bits per second, and
// the rate control is constant bitrate.
TEST_F(VaapiEncoder, SettingsGivenToTheElement) {
  VAAPIH264EncoderWrapper encoder(h264("42e01f"));
  const VideoCodec codec = codec_of(64, 48, 300, 30);
  ASSERT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_OK);
  // This is a reference into the core, not a copy, so its values are read before Release is
  // called.
  const livekit_ffi::H264ElementSettings &settings = encoder.core().element_settings();
  EXPECT_EQ(settings.element, "identity");
  EXPECT_EQ(settings.key_int_max, 150); // five seconds of frames at 30
  EXPECT_EQ(settings.bitrate, 300'000);
  EXPECT_EQ(settings.rate_control, livekit_ffi::VA_RC_CBR);
  // The core's own bitrate and the element's agree right after InitEncode. They can differ later,
  // since the element gets a new rate only with a key frame.
  EXPECT_EQ(encoder.core().bitrate(), 300'000);
  EXPECT_EQ(encoder.core().frame_rate(), 30);
  EXPECT_EQ(state_->live_displays, 1); // the encoder holds its display
  // Release gives the display back while the encoder object lives on; the two checks below depend
  // on that and not on the destructor.
  encoder.Release();
  EXPECT_FALSE(encoder.core().IsInitialized());
  EXPECT_EQ(state_->live_displays, 0);
}

// The caller asks for no frame type here, so the key frame comes from the encoder's own request
// after InitEncode. The timestamps 90 and 3090 are 3000 ticks apart, which is one frame at 30 per
// second on the 90 kHz RTP clock.
TEST_F(VaapiEncoder, FirstFrameIsAKeyFrame) {
  VAAPIH264EncoderWrapper encoder(h264("42e01f"));
  Collected collected;
  encoder.RegisterEncodeCompleteCallback(&collected);
  const VideoCodec codec = codec_of(64, 48, 300, 30);
  ASSERT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(encoder.Encode(frame_of(64, 48, 90), nullptr), WEBRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(encoder.Encode(frame_of(64, 48, 3090), nullptr), WEBRTC_VIDEO_CODEC_OK);
  // The count is read without waiting: the callback has to run before Encode returns.
  ASSERT_EQ(collected.images.size(), 2u);
  const auto &first = collected.images[0];
  EXPECT_EQ(first.image.frame_type, VideoFrameType::kVideoFrameKey);
  EXPECT_TRUE(first.info.H264.idr_frame);
  EXPECT_EQ(first.info.codecType, VideoCodecType::kVideoCodecH264);
  // Follows from packetization-mode "1" in the format.
  EXPECT_EQ(first.info.H264.packetization_mode, H264PacketizationMode::NonInterleaved);
  EXPECT_EQ(first.info.H264.temporal_idx, kNoTemporalIdx);
  EXPECT_EQ(first.image.encoded_width, 64);
  EXPECT_EQ(first.image.encoded_height, 48);
  EXPECT_EQ(first.image.rtp_timestamp, 90u);
  EXPECT_EQ(first.image.color_space, (ColorSpace{1, 1, 1, 1}));
  // The stand-in element passes the picture through: no slice, so no QP.
  EXPECT_EQ(first.image.qp, -1);
  ASSERT_NE(first.image.data, nullptr);
  // A whole I420 picture: 64 * 48 = 3072 luma bytes and half as many chroma bytes, 4608 in all.
  EXPECT_EQ(first.image.data->size(), 64u * 48u * 3u / 2u);
  // The first byte is the luma of the first pixel, which frame_of set to the timestamp 90. It
  // shows that the data belongs to the first frame and not to the second.
  EXPECT_EQ(first.image.data->front(), 90);
  EXPECT_EQ(collected.images[1].image.frame_type, VideoFrameType::kVideoFrameDelta);
  EXPECT_FALSE(collected.images[1].info.H264.idr_frame);
  // Two frames went through but just the first asked for a key frame.
  EXPECT_EQ(encoder.core().key_frame_requests(), 1);
}

// A start rate of 0 is valid: InitEncode succeeds, but the encoder is paused and each frame gives
// NO_OUTPUT without reaching the callback.
TEST_F(VaapiEncoder, ZeroRatePausesAndTheRateBackResumesWithAKeyFrame) {
  VAAPIH264EncoderWrapper encoder(h264("42e01f"));
  Collected collected;
  encoder.RegisterEncodeCompleteCallback(&collected);
  const VideoCodec codec = codec_of(64, 48, 0, 30);
  ASSERT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(encoder.Encode(frame_of(64, 48, 1), nullptr), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
  EXPECT_EQ(encoder.Encode(frame_of(64, 48, 2), nullptr), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
  EXPECT_TRUE(collected.images.empty());
  // Frames that arrive during a pause must not use up the key frame request. The picture after the
  // pause could otherwise be a delta frame with nothing before it to refer to.
  EXPECT_EQ(encoder.core().key_frame_requests(), 0);

  RateControlParameters rates;
  // The first two arguments are the spatial and the temporal layer. The rate goes on layer 0, the
  // one whose rate decides whether this encoder runs, as SetRatesChecks shows.
  rates.bitrate.SetBitrate(0, 0, 500'000);
  rates.framerate_fps = 25.0;
  encoder.SetRates(rates);
  EXPECT_EQ(encoder.core().bitrate(), 500'000);
  EXPECT_EQ(encoder.core().frame_rate(), 25);
  ASSERT_EQ(encoder.Encode(frame_of(64, 48, 3), nullptr), WEBRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(collected.images.size(), 1u);
  EXPECT_EQ(collected.images[0].image.frame_type, VideoFrameType::kVideoFrameKey);

  // The allocation is left as constructed, with no rate on any layer; only the frame rate is set,
  // because a rate below one frame per second would be refused before the pause took effect.
  RateControlParameters zero;
  zero.framerate_fps = 25.0;
  encoder.SetRates(zero); // a zero allocation pauses again
  EXPECT_EQ(encoder.Encode(frame_of(64, 48, 4), nullptr), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
}

// Frame 1 is the initial key frame at 300'000. SetRates then asks for 800'000, but frame 2 is a
// delta frame and leaves the element's settings alone. Frame 3 is requested as a key frame and
// brings the new rate with it.
TEST_F(VaapiEncoder, NewBitrateReachesTheElementWithTheNextKeyFrame) {
  VAAPIH264EncoderWrapper encoder(h264("42e01f"));
  Collected collected;
  encoder.RegisterEncodeCompleteCallback(&collected);
  const VideoCodec codec = codec_of(64, 48, 300, 30);
  ASSERT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(encoder.Encode(frame_of(64, 48, 1), nullptr), WEBRTC_VIDEO_CODEC_OK);
  RateControlParameters rates;
  rates.bitrate.SetBitrate(0, 0, 800'000);
  rates.framerate_fps = 30.0;
  encoder.SetRates(rates);
  ASSERT_EQ(encoder.Encode(frame_of(64, 48, 2), nullptr), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(encoder.core().element_settings().bitrate, 300'000);
  const std::vector<VideoFrameType> key = {VideoFrameType::kVideoFrameKey};
  ASSERT_EQ(encoder.Encode(frame_of(64, 48, 3), &key), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(encoder.core().element_settings().bitrate, 800'000);
  // One request for the first frame and one for the explicit one; the change of rate alone adds
  // none.
  EXPECT_EQ(encoder.core().key_frame_requests(), 2);
}

// The request that InitEncode leaves behind is consumed by the first Encode call even when that
// call asks for an empty frame. The second frame therefore comes out as a delta frame although no
// key frame was delivered before it. A caller that skips the first frame has to ask for a key
// frame itself, as the last part does.
TEST_F(VaapiEncoder, EmptyFrameTypeGivesNoOutputAndClearsTheRequest) {
  VAAPIH264EncoderWrapper encoder(h264("42e01f"));
  Collected collected;
  encoder.RegisterEncodeCompleteCallback(&collected);
  const VideoCodec codec = codec_of(64, 48, 300, 30);
  ASSERT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_OK);
  const std::vector<VideoFrameType> empty = {VideoFrameType::kEmptyFrame};
  EXPECT_EQ(encoder.Encode(frame_of(64, 48, 1), &empty), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
  ASSERT_EQ(encoder.Encode(frame_of(64, 48, 2), nullptr), WEBRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(collected.images.size(), 1u);
  EXPECT_EQ(collected.images[0].image.frame_type, VideoFrameType::kVideoFrameDelta);

  const std::vector<VideoFrameType> key = {VideoFrameType::kVideoFrameKey};
  ASSERT_EQ(encoder.Encode(frame_of(64, 48, 3), &key), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(collected.images.back().image.frame_type, VideoFrameType::kVideoFrameKey);
}

// Walks one encoder through its states: not initialised, initialised without a callback, given a
// frame it cannot convert, and finally working. The order matters, because each step supplies just
// what the step before lacked.
TEST_F(VaapiEncoder, EncodeResultCodes) {
  VAAPIH264EncoderWrapper encoder(h264("42e01f"));
  EXPECT_EQ(encoder.Encode(frame_of(64, 48, 1), nullptr), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  const VideoCodec codec = codec_of(64, 48, 300, 30);
  ASSERT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(encoder.Encode(frame_of(64, 48, 1), nullptr), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  EXPECT_TRUE(logged("InitEncode() has been called, but a callback function has not been set "
                     "with RegisterEncodeCompleteCallback()"));
  // Both calls above returned UNINITIALIZED, yet there is one event in all.
  EXPECT_EQ(metrics::NumEvents(error_histogram, 1), 1);

  Collected collected;
  encoder.RegisterEncodeCompleteCallback(&collected);
  const VideoFrame native{std::make_shared<NativeBuffer>(), 5, std::nullopt};
  // A failed conversion has a code of its own, different from the plain ERROR for a picture the
  // element did not return. It does not spoil the encoder: the ordinary frame that follows is
  // encoded.
  EXPECT_EQ(encoder.Encode(native, nullptr), WEBRTC_VIDEO_CODEC_ENCODER_FAILURE);
  EXPECT_TRUE(logged("Failed to convert kNative image to I420. Can't encode frame."));
  EXPECT_EQ(encoder.Encode(frame_of(64, 48, 6), nullptr), WEBRTC_VIDEO_CODEC_OK);
}

TEST_F(VaapiEncoder, APictureTheElementKeepsIsAnEncodeError) {
  // The text is more than an element name: it may carry properties. With drop-probability=1.0
  // `identity` throws away every buffer, so the encoder waits for a picture that does not come.
  livekit_ffi::set_h264_element_for_testing("identity drop-probability=1.0");
  VAAPIH264EncoderWrapper encoder(h264("42e01f"));
  Collected collected;
  encoder.RegisterEncodeCompleteCallback(&collected);
  const VideoCodec codec = codec_of(64, 48, 300, 30);
  ASSERT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(encoder.Encode(frame_of(64, 48, 1), nullptr), WEBRTC_VIDEO_CODEC_ERROR);
  // Two lines are expected for one failure, one about the element and one about the frame.
  EXPECT_TRUE(logged("The H.264 encoder element gave no picture"));
  EXPECT_TRUE(logged("Failed to encode frame."));
  EXPECT_TRUE(collected.images.empty());
  // Unlike a failed InitEncode, a lost picture is not counted as an error event.
  EXPECT_EQ(metrics::NumEvents(error_histogram, 1), 0);
  EXPECT_TRUE(encoder.core().IsInitialized()); // the next frame is tried as usual
}

// SetRates returns nothing, so a refused call shows only in the log and in rates that stay as they
// were.
TEST_F(VaapiEncoder, SetRatesChecks) {
  VAAPIH264EncoderWrapper encoder(h264("42e01f"));
  RateControlParameters rates;
  rates.bitrate.SetBitrate(0, 0, 500'000);
  rates.framerate_fps = 30.0;
  encoder.SetRates(rates);
  EXPECT_TRUE(logged("SetRates() while uninitialized."));

  const VideoCodec codec = codec_of(64, 48, 300, 30);
  ASSERT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_OK);
  // Anything refused is refused whole. The request still carries 500'000 bits per second, but with
  // a frame rate of 0.5 neither value is taken over and the encoder stays at 300'000 and 30.
  rates.framerate_fps = 0.5;
  encoder.SetRates(rates);
  EXPECT_TRUE(logged("Invalid frame rate: 0.5"));
  EXPECT_EQ(encoder.core().bitrate(), 300'000);
  EXPECT_EQ(encoder.core().frame_rate(), 30);

  RateControlParameters upper_layer_only;
  // The whole rate goes to spatial layer 1 and layer 0 gets nothing. The encoder looks at layer 0,
  // so it pauses even though the sum of the allocation is not zero.
  upper_layer_only.bitrate.SetBitrate(1, 0, 200'000);
  upper_layer_only.framerate_fps = 30.0;
  encoder.SetRates(upper_layer_only);
  Collected collected;
  encoder.RegisterEncodeCompleteCallback(&collected);
  EXPECT_EQ(encoder.Encode(frame_of(64, 48, 1), nullptr), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
}

// The information has to be available from a const encoder that was never initialised. Native
// handles are not supported, which fits with Encode converting each frame to I420.
TEST_F(VaapiEncoder, EncoderInfo) {
  const VAAPIH264EncoderWrapper encoder(h264("42e01f"));
  const EncoderInfo info = encoder.GetEncoderInfo();
  EXPECT_EQ(info.implementation_name, "VAAPI H264 Encoder");
  EXPECT_TRUE(info.is_hardware_accelerated);
  EXPECT_FALSE(info.scaling_settings_enabled);
  EXPECT_FALSE(info.supports_native_handle);
  EXPECT_FALSE(info.supports_simulcast);
  EXPECT_THAT(info.preferred_pixel_formats, ElementsAre(VideoFrameBufferPixelFormat::kI420));
}

// The settings are valid here, so the result is the plain ERROR and not the parameter error. The
// failure leaves the core uninitialised and adds one event.
TEST_F(VaapiEncoder, NoDisplayFailsInitEncode) {
  std::filesystem::remove(first_node_);
  VAAPIH264EncoderWrapper encoder(h264("42e01f"));
  const VideoCodec codec = codec_of(64, 48, 300, 30);
  EXPECT_EQ(encoder.InitEncode(&codec, {}), WEBRTC_VIDEO_CODEC_ERROR);
  EXPECT_TRUE(logged("Failed to initialize VAAPI H264 encoder"));
  EXPECT_FALSE(encoder.core().IsInitialized());
  EXPECT_EQ(metrics::NumEvents(error_histogram, 1), 1);
}

// Uses the core directly to reach cases the outer encoder does not pass on, such as key frame
// periods that do not fit together. With 100 and 150 neither number is a multiple of the other,
// and Initialize refuses them before it opens a display.
TEST_F(VaapiEncoder, CoreChecksAndDefaults) {
  livekit_ffi::VaapiH264EncoderWrapper core;
  EXPECT_FALSE(core.Initialize(1280, 720, 0, 100, 150, 1, 30, VaProfile::H264ConstrainedBaseline,
                               livekit_ffi::VA_RC_CBR));
  EXPECT_TRUE(logged("intra_idr_period must be a multiplier of intra_period"));
  EXPECT_EQ(state_->displays_given, 0);

  ASSERT_TRUE(core.Initialize(1280, 720, 0, 150, 150, 1, 30, VaProfile::H264ConstrainedBaseline,
                              livekit_ffi::VA_RC_CBR));
  // A bitrate of 0 asks for a default derived from the picture. The value equals 1280 * 720 * 12
  // bits * 30 frames / 50, one fiftieth of the raw I420 rate.
  EXPECT_EQ(core.element_settings().bitrate, 6'635'520);
  EXPECT_TRUE(logged("Use profile VAProfileH264ConstrainedBaseline"));

  // Initialises the same core again without Destroy in between. H.264 codes in blocks of 16 x 16,
  // so 1080 lines are rounded up to 1088 (68 blocks) and the surplus is cropped, while 1920
  // already is a multiple of 16.
  ASSERT_TRUE(core.Initialize(1920, 1080, 2'000'000, 150, 150, 1, 30, VaProfile::H264Main,
                              livekit_ffi::VA_RC_CBR));
  EXPECT_TRUE(logged("Source frame is 1920x1080 and will code clip to 1920x1088 with crop"));
  EXPECT_EQ(state_->live_displays, 1); // the second Initialize let go of the first display
  // The vector starts with known bytes so that the check below can tell a refused Encode, which
  // must leave the output alone, from one that cleared it.
  std::vector<uint8_t> out = {1, 2, 3};
  EXPECT_FALSE(core.Encode(0x32315659, nullptr, nullptr, nullptr, false, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  core.Destroy();
  // A second Destroy has to do nothing; the display count would otherwise drop below the zero
  // expected next.
  core.Destroy();
  EXPECT_EQ(state_->live_displays, 0);
}

} // namespace
} // namespace vaapi_encoder_test
