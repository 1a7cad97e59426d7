/*
 * Checks which encoder a factory hands out and what the pass-through encoder does with ready-made
 * units. The hardware probes are replaced by fakes wherever a test needs them, and the environment
 * variable and the log sink are swapped for the span of a scope, so the order of backends and the
 * warnings can be compared exactly. The pass-through tests take real units from a GStreamer
 * pipeline, wrap them as frames of a Producer and send them through the encoder into a Collect
 * callback. Results come back two ways: images and drops in the callback, key-frame wishes and
 * rates through pointers that each unit carries.
 */
#include "native/video_encoder_factory.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "native/av1_bitstream.hpp"
#include "native/passthrough_video_encoder.hpp"
#include "native/vaapi/vaapi_log.hpp"

namespace video_encoder_factory_test {
namespace {

using namespace livekit_ffi;
using webrtc::SdpVideoFormat;
using Bytes = std::vector<uint8_t>;

// The hardware factories' log lines, kept for the test.
class Lines {
public:
  // The sink captures this, so the object can be neither copied nor moved while it is installed.
  // The lock lets a line arrive from another thread while a test is counting.
  Lines() {
    previous_ = vaapi::set_log_sink([this](LoggingSeverity, std::string_view text) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(text);
    });
  }
  // Puts the former sink back before the members go, since a later log line would otherwise write
  // into a dead vector. Nested objects of this class therefore have to end in reverse order, as
  // scopes do.
  ~Lines() { vaapi::set_log_sink(previous_); }
  Lines(const Lines &) = delete;
  Lines &operator=(const Lines &) = delete;
  // Counts lines that contain the part, not occurrences, so a line that holds it twice counts
  // once. An empty part would match every line.
  std::size_t count(std::string_view part) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(
        lines_, [&](const std::string &line) { return line.find(part) != std::string::npos; }));
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  vaapi::LogLine previous_;
};

// Sets an environment variable for a scope and restores its former state after it. A null value
// unsets the variable, which is a different case from the empty string: the table below expects a
// warning for "" and none for null.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may no longer be
    // valid after setenv or unsetenv.
    if (const char *old = std::getenv(name)) {
      old_ = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  // Only the pointer is kept and the destructor reads it again, so the name must outlive the
  // object. The callers here pass string literals.
  const char *name_;
  // Empty means the variable was not set before, so the destructor removes it instead of leaving
  // it set to "".
  std::optional<std::string> old_;
};

const SdpVideoFormat h264{"H264",
                          {{"profile-level-id", "42e01f"},
                           {"level-asymmetry-allowed", "1"},
                           {"packetization-mode", "1"}}};

// A hardware backend that lists H.264 and may fail to create.
bool creates = true;
// Counts the calls of FakeHardware::Create, failed ones too. Like the flag above it lasts for the
// whole process, so a test zeroes it before counting.
int created = 0;
class FakeEncoder : public webrtc::VideoEncoder {
public:
  int InitEncode(const webrtc::VideoCodec *, const webrtc::VideoEncoderSettings &) override {
    return 0;
  }
  int RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback *) override { return 0; }
  int Release() override { return 0; }
  int Encode(const webrtc::VideoFrame &, const std::vector<webrtc::VideoFrameType> *) override {
    ++encoded;
    return 0;
  }
  void SetRates(const webrtc::RateControlParameters &) override {}
  webrtc::EncoderInfo GetEncoderInfo() const override {
    webrtc::EncoderInfo info;
    info.implementation_name = "fake hardware";
    return info;
  }
  static inline int encoded = 0;
};
class FakeHardware : public webrtc::VideoEncoderFactory {
public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {h264}; }
  std::unique_ptr<webrtc::VideoEncoder> Create(const SdpVideoFormat &) override {
    ++created;
    return creates ? std::make_unique<FakeEncoder>() : nullptr;
  }
};

// Builds a backend set whose probes give fixed answers. The lambdas capture nothing and the plus
// turns each into a plain function pointer, so the chosen answer is baked into which function is
// stored.
HardwareBackends fake(bool nvenc, bool vaapi) {
  HardwareBackends out;
  out.nvenc_supported = nvenc ? +[] { return true; } : +[] { return false; };
  out.vaapi_supported = vaapi ? +[] { return true; } : +[] { return false; };
  out.make_nvenc = +[]() -> std::unique_ptr<webrtc::VideoEncoderFactory> {
    return std::make_unique<FakeHardware>();
  };
  // Both backends make the same fake, so a test tells them apart by the backend tag or parameter
  // and not by the encoder it gets. Creations through either add to the same counter.
  out.make_vaapi = out.make_nvenc;
  return out;
}

// Reads the backends in the order the internal factory holds them, which is the order the table
// test compares.
std::vector<VideoEncoderBackend> order(const VideoEncoderFactory &factory) {
  std::vector<VideoEncoderBackend> out;
  for (const auto &backend : factory.internal().backends()) {
    out.push_back(backend.backend);
  }
  return out;
}

TEST(VideoEncoderFactory, PreferredHardwareEncoderTable) {
  using B = VideoEncoderBackend;
  // In a row, a null value leaves the variable unset and a null warning means that no line may
  // mention it. The warning is matched as a part of a line, so the row with no hardware at all can
  // give just "VAAPI is unavailable".
  const struct {
    const char *value;
    bool nvenc;
    bool vaapi;
    std::vector<B> order;
    const char *warning;
  } cases[] = {
      {nullptr, true, true, {B::Preencoded, B::Nvenc, B::Vaapi}, nullptr},
      {"vaapi", true, true, {B::Preencoded, B::Vaapi, B::Nvenc}, nullptr},
      {"nvenc", true, true, {B::Preencoded, B::Nvenc, B::Vaapi}, nullptr},
      {"VAAPI",
       true,
       true,
       {B::Preencoded, B::Nvenc, B::Vaapi},
       "Ignoring invalid LIVEKIT_PREFERRED_HW_ENCODER=\"VAAPI\"; expected \"nvenc\" or \"vaapi\"."},
      {"",
       true,
       true,
       {B::Preencoded, B::Nvenc, B::Vaapi},
       "Ignoring invalid LIVEKIT_PREFERRED_HW_ENCODER=\"\"; expected \"nvenc\" or \"vaapi\"."},
      {"vaapi",
       true,
       false,
       {B::Preencoded, B::Nvenc},
       "LIVEKIT_PREFERRED_HW_ENCODER=vaapi requested, but VAAPI is unavailable; falling back to "
       "other encoders."},
      {"nvenc",
       false,
       true,
       {B::Preencoded, B::Vaapi},
       "LIVEKIT_PREFERRED_HW_ENCODER=nvenc requested, but NVENC is unavailable; falling back to "
       "other encoders."},
      {"vaapi", false, false, {B::Preencoded}, "VAAPI is unavailable"},
      {nullptr, false, false, {B::Preencoded}, nullptr},
  };
  for (const auto &c : cases) {
    // The variable and the log sink have to be in place before the factory is built, as the order
    // and the warnings are checked straight after construction. Both are undone at the end of each
    // pass, so no row sees the settings or lines of another.
    ScopedEnv env("LIVEKIT_PREFERRED_HW_ENCODER", c.value);
    Lines lines;
    VideoEncoderFactory factory(fake(c.nvenc, c.vaapi));
    EXPECT_EQ(order(factory), c.order) << (c.value ? c.value : "unset");
    if (c.warning != nullptr) {
      EXPECT_EQ(lines.count(c.warning), 1u) << c.warning;
    } else {
      // The bare variable name is part of both kinds of warning, the invalid value and the
      // unavailable backend, so one search rules out the two.
      EXPECT_EQ(lines.count("LIVEKIT_PREFERRED_HW_ENCODER"), 0u);
    }
  }
}

TEST(VideoEncoderFactory, WithoutHardwareTheSoftwareAndPassThroughFormatsAreOffered) {
  ScopedEnv env("LIVEKIT_PREFERRED_HW_ENCODER", nullptr);
  VideoEncoderFactory factory; // the real probes: no GPU here
  EXPECT_EQ(order(factory), std::vector<VideoEncoderBackend>{VideoEncoderBackend::Preencoded});
  std::vector<std::string> names;
  for (const SdpVideoFormat &format : factory.GetSupportedFormats()) {
    names.push_back(format.name);
  }
  // Software VP8, H.264, VP9; then the pass-through's for the codecs they cover. No AV1 (no
  // payloader in this GStreamer) and no H.265 without a hardware encoder.
  EXPECT_EQ(names, (std::vector<std::string>{"VP8", "H264", "VP9", "VP8", "VP9", "H264"}));
  // Six formats give only three implementations, and each is marked software: the pass-through's
  // three entries are offered as formats but are not listed as implementations.
  const auto implementations = factory.GetImplementations();
  ASSERT_EQ(implementations.size(), 3u);
  for (const SdpVideoFormat &format : implementations) {
    EXPECT_EQ(format.parameters.at(std::string(kBackendParameter)), "software");
  }
}

// Fills only the fields these tests need and leaves the rest at their defaults. WebRTC takes the
// two bitrates in kilobits per second, so 300 and 1000 stand for 0.3 and 1 Mbit/s.
webrtc::VideoCodec settings(webrtc::VideoCodecType type, int width, int height) {
  webrtc::VideoCodec codec;
  codec.codecType = type;
  codec.width = width;
  codec.height = height;
  codec.startBitrate = 300;
  codec.maxBitrate = 1000;
  codec.maxFramerate = 30;
  return codec;
}

// Records what an encoder delivers. The image and its codec type are pushed together, so the same
// index in both vectors belongs to one delivery, and a missing info is stored as the generic type.
class Collect : public webrtc::EncodedImageCallback {
public:
  Result OnEncodedImage(const webrtc::EncodedImage &image,
                        const webrtc::CodecSpecificInfo *info) override {
    images.push_back(image);
    types.push_back(info != nullptr ? info->codecType : webrtc::VideoCodecType::kVideoCodecGeneric);
    return {result};
  }
  void OnFrameDropped(uint32_t rtp_timestamp, int, bool) override {
    dropped.push_back(rtp_timestamp);
  }
  std::vector<webrtc::EncodedImage> images;
  std::vector<webrtc::VideoCodecType> types;
  std::vector<uint32_t> dropped;
  // The answer given to the encoder on each delivery. The image is stored before this is returned,
  // so a test that sets an error still finds the image in the list.
  Result::Error result = Result::OK;
};

// Makes a flat grey picture, with 128 as the neutral chroma value. Each plane is filled in one
// run, which needs rows without padding and even sizes: 64 by 48 gives 3072 luma bytes and 32 * 24
// = 768 bytes for each chroma plane.
webrtc::VideoFrame grey_frame(int width, int height, uint32_t timestamp) {
  auto buffer = std::make_shared<webrtc::I420Buffer>(width, height);
  std::memset(buffer->MutableDataY(), 90, static_cast<std::size_t>(width) * height);
  std::memset(buffer->MutableDataU(), 128, static_cast<std::size_t>(width / 2) * (height / 2));
  std::memset(buffer->MutableDataV(), 128, static_cast<std::size_t>(width / 2) * (height / 2));
  return {buffer, timestamp, std::nullopt};
}

TEST(VideoEncoderFactory, MarksChooseTheBackendAndFallBackAsTheRulesSay) {
  ScopedEnv env("LIVEKIT_PREFERRED_HW_ENCODER", nullptr);
  Lines lines;
  {
    // "nvenc" without NVENC: a warning, then the auto choice (software VP8 here), which encodes.
    VideoEncoderFactory factory(fake(false, false));
    auto encoder = factory.Create(WithBackend({"VP8", {}}, VideoEncoderBackend::Nvenc));
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(lines.count("Requested video encoder backend nvenc is unavailable for VP8; falling "
                          "back to another compatible encoder."),
              1u);
    Collect collect;
    const auto codec = settings(webrtc::VideoCodecType::kVideoCodecVP8, 64, 48);
    // The order matters: the encoder is initialised, then given its callback, and only then fed.
    // The size matches the 64 by 48 frame sent below.
    ASSERT_EQ(encoder->InitEncode(&codec, {}), 0);
    encoder->RegisterEncodeCompleteCallback(&collect);
    const std::vector<webrtc::VideoFrameType> key = {webrtc::VideoFrameType::kVideoFrameKey};
    ASSERT_EQ(encoder->Encode(grey_frame(64, 48, 90), &key), 0);
    ASSERT_EQ(collect.images.size(), 1u);
    EXPECT_EQ(collect.images[0].frame_type, webrtc::VideoFrameType::kVideoFrameKey);
    EXPECT_EQ(collect.types[0], webrtc::VideoCodecType::kVideoCodecVP8);
    EXPECT_FALSE(collect.images[0].data->empty());

    // A pre-encoded unit reaching a real encoder is dropped, the warning once per process.
    auto unit = std::make_shared<livekit::EncodedVideoFrameBuffer>(
        livekit::EncodedVideoFrameBuffer::kVP8, 0, std::make_shared<Bytes>(Bytes{1, 2, 3}), 64, 48);
    const webrtc::VideoFrame encoded{unit, 180, std::nullopt};
    // Both calls return 0 although nothing is delivered, so a caller cannot tell the drop from a
    // success. As the warning comes once per process, a test that ran earlier and sent such a unit
    // to a real encoder would turn the count below into 0.
    EXPECT_EQ(encoder->Encode(encoded, nullptr), 0);
    EXPECT_EQ(encoder->Encode(encoded, nullptr), 0);
    EXPECT_EQ(collect.images.size(), 1u);
    EXPECT_EQ(lines.count("Dropping pre-encoded access unit sent to a non pass-through encoder"),
              1u);
    encoder->Release();

    // "preencoded" for a codec the pass-through does not list: an error, and no real encoder.
    EXPECT_EQ(factory.internal().backends().size(), 1u);
    // Asks the internal factory directly, so the null and the log line come from its own handling
    // of the mark. The bare MP4V is tried on the outer factory afterwards.
    auto internal = std::make_unique<VideoEncoderFactory::InternalFactory>(fake(false, false));
    EXPECT_EQ(internal->Create(WithBackend({"MP4V", {}}, VideoEncoderBackend::Preencoded)),
              nullptr);
    EXPECT_EQ(lines.count("Pre-encoded pass-through encoder is unavailable for MP4V; refusing to "
                          "fall back to a real encoder."),
              1u);
    EXPECT_EQ(factory.Create({"MP4V", {}}), nullptr) << "not a format of the factory";
  }
  {
    // Auto with a hardware backend that lists H.264 and fails: null, software H.264 untried.
    creates = false;
    created = 0;
    VideoEncoderFactory factory(fake(true, false));
    // The null alone would not show who failed; the counter going from 0 to 1 shows that the
    // hardware was asked.
    EXPECT_EQ(factory.Create(h264), nullptr);
    EXPECT_EQ(created, 1);
    // "auto" is no mark at all.
    EXPECT_EQ(factory.Create(WithBackend(h264, VideoEncoderBackend::Auto)), nullptr);
    EXPECT_EQ(created, 2);
    // "software" takes OpenH264.
    EXPECT_NE(factory.Create(WithBackend(h264, VideoEncoderBackend::Software)), nullptr);
    // Still 2, so the software mark went past the hardware backend without trying it, even though
    // NVENC is reported as supported.
    EXPECT_EQ(created, 2);
    // Needed for the next check, and also because the flag is global: left false, it would make
    // the fake hardware fail in tests that run later.
    creates = true;
    EXPECT_NE(factory.Create(WithBackend(h264, VideoEncoderBackend::Hardware)), nullptr);
    EXPECT_EQ(factory.QueryCodecSupport(WithBackend(h264, VideoEncoderBackend::Nvenc), {}),
              (webrtc::CodecSupport{true, true}));
    // With NVENC the hardware implementations come first, twice each.
    const auto implementations = factory.GetImplementations();
    // Stops the test here if the list is too short, since the next lines index its first two
    // entries.
    ASSERT_GE(implementations.size(), 2u);
    EXPECT_EQ(implementations[0].parameters.at(std::string(kBackendParameter)), "nvenc");
    EXPECT_EQ(implementations[1].parameters.at(std::string(kBackendParameter)), "hardware");
  }
}

TEST(PassthroughVideoEncoder, FactoryFormatsAndSupport) {
  PassthroughVideoEncoderFactory factory;
  EXPECT_EQ(factory.GetSupportedFormats().size(), 6u);
  // The scalability mode decides here: AV1 is refused with three temporal layers and accepted with
  // one, while VP9 is accepted with three.
  EXPECT_EQ(factory.QueryCodecSupport({"AV1", {}}, "L1T3"), (webrtc::CodecSupport{false, false}));
  EXPECT_EQ(factory.QueryCodecSupport({"AV1", {}}, "L1T1"), (webrtc::CodecSupport{true, true}));
  EXPECT_EQ(factory.QueryCodecSupport({"VP9", {}}, "L1T3"), (webrtc::CodecSupport{true, true}));
  // The support query wants the exact spelling of the name, whereas IsSameCodecName further down
  // ignores case. HEVC is accepted as another name of H265 by both Create and the comparison.
  EXPECT_EQ(factory.QueryCodecSupport({"vp9", {}}, {}), (webrtc::CodecSupport{false, false}));
  EXPECT_EQ(factory.Create({"MP4V", {}}), nullptr);
  ASSERT_NE(factory.Create({"HEVC", {}}), nullptr);
  EXPECT_EQ(factory.Create({"HEVC", {}})->GetEncoderInfo().implementation_name,
            "LiveKit pre-encoded passthrough");
  EXPECT_TRUE(IsSameCodecName("hevc", "H265"));
  EXPECT_TRUE(IsSameCodecName("vp8", "VP8"));
  EXPECT_FALSE(IsSameCodecName("VP8", "VP9"));
}

// Access units of a real encoder.
std::vector<std::pair<Bytes, bool>> units(const std::string &encoder, int count) {
  // Each call may run this again, as gst_init does nothing after the first time.
  gst_init(nullptr, nullptr);
  // The buffer count makes the source end the stream, which is what ends the pull loop below. With
  // sync=false the sink does not wait for the clock, so six frames at 30 per second need not take
  // 200 ms.
  const std::string launch = "videotestsrc num-buffers=" + std::to_string(count) +
                             " ! video/x-raw,format=I420,width=64,height=64,framerate=30/1 ! " +
                             encoder + " ! appsink name=out sync=false";
  GstElement *pipeline = gst_parse_launch(launch.c_str(), nullptr);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::vector<std::pair<Bytes, bool>> out;
  // Blocks until a sample comes and gives null at the end of the stream. The caller owns each
  // sample and releases it at the end of the pass.
  while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    // The bytes are copied because the mapped memory is valid only until the unmap. The flag in
    // the pair is true for a key frame, which is a buffer not marked as a delta unit.
    out.emplace_back(Bytes(map.data, map.data + map.size),
                     !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
  }
  // The pipeline must be stopped before its last reference goes. The sink has a reference of its
  // own, taken by the lookup by name, so it is released separately.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return out;
}

// Plays the source of the encoded units. Every unit it makes points at its flag and its rate
// request, so the producer has to outlive the frames and any encoder still using them.
struct Producer {
  std::atomic<bool> keyframe_wanted{false};
  livekit::RateControlRequest rates;
  uint64_t next = 1;
  webrtc::VideoFrame frame(uint32_t codec, const Bytes &bytes, bool key, uint64_t sequence) {
    auto unit = std::make_shared<livekit::EncodedVideoFrameBuffer>(
        codec, key ? 0 : 1, std::make_shared<Bytes>(bytes), 64, 64, &keyframe_wanted, &rates);
    // The stamp carries the sequence number, and a test makes a gap simply by skipping one, as
    // from 11 to 13. The RTP timestamp follows it at 3000 ticks a step, one frame at 30 per second
    // on a 90 kHz clock: sequence 10 gives 30000.
    unit->stamp(this, sequence);
    return {unit, static_cast<uint32_t>(sequence * 3000), std::nullopt};
  }
};

TEST(PassthroughVideoEncoder, OpenH264UnitsPassWithGapsHeldUntilTheNextKeyFrame) {
  // A group size of 4 makes units 0 and 4 key frames and the others deltas. The test relies on
  // this when it sends unit 4 as the key frame that resumes the stream.
  const auto h264_units =
      units("openh264enc gop-size=4 ! video/x-h264,stream-format=byte-stream", 6);
  ASSERT_EQ(h264_units.size(), 6u);
  ASSERT_TRUE(h264_units[0].second);
  ASSERT_FALSE(h264_units[1].second);
  PassthroughVideoEncoderFactory factory;
  auto encoder = factory.Create(h264);
  ASSERT_NE(encoder, nullptr);
  Lines lines;
  Collect collect;
  // The missing callback is noticed before the kind of frame: the same grey frame gives -4 once
  // the encoder is set up.
  EXPECT_EQ(encoder->Encode(grey_frame(64, 64, 0), nullptr), -7) << "no callback yet";
  const auto codec = settings(webrtc::VideoCodecType::kVideoCodecH264, 64, 64);
  const auto vp8 = settings(webrtc::VideoCodecType::kVideoCodecVP8, 64, 64);
  EXPECT_EQ(encoder->InitEncode(&vp8, {}), -4);
  ASSERT_EQ(encoder->InitEncode(&codec, {}), 0);
  encoder->RegisterEncodeCompleteCallback(&collect);
  EXPECT_EQ(encoder->Encode(grey_frame(64, 64, 0), nullptr), -4);
  EXPECT_EQ(lines.count("PassthroughVideoEncoder received a non-encoded frame buffer"), 1u);

  Producer producer;
  // A stream that starts with a delta unit: dropped with a key-frame request, no gap message.
  EXPECT_EQ(encoder->Encode(producer.frame(0, h264_units[1].first, false, 1), nullptr), 0);
  // Reads and clears the flag in one step, so a later check cannot pass on this old request.
  EXPECT_TRUE(producer.keyframe_wanted.exchange(false));
  EXPECT_EQ(collect.dropped.size(), 1u);
  EXPECT_EQ(lines.count("frame gap before encoder"), 0u);
  // Units 1 (key), 2, 4: unit 4 is dropped and so is every delta after it.
  webrtc::RateControlParameters rates;
  rates.bitrate.SetBitrate(0, 0, 250'000);
  rates.framerate_fps = 24;
  // The rates are looked at only after the next Encode, because it is the unit that brings the
  // pointer to the producer's rate request.
  encoder->SetRates(rates);
  EXPECT_EQ(encoder->Encode(producer.frame(0, h264_units[0].first, true, 10), nullptr), 0);
  {
    // The request is shared between encoder and producer, so its fields are read under its own
    // mutex.
    std::lock_guard lock(producer.rates.mutex);
    EXPECT_TRUE(producer.rates.pending);
    EXPECT_EQ(producer.rates.bitrate_bps, 250'000u);
    EXPECT_EQ(producer.rates.framerate_fps, 24.0);
  }
  EXPECT_EQ(encoder->Encode(producer.frame(0, h264_units[1].first, false, 11), nullptr), 0);
  EXPECT_EQ(encoder->Encode(producer.frame(0, h264_units[2].first, false, 13), nullptr), 0);
  EXPECT_EQ(encoder->Encode(producer.frame(0, h264_units[3].first, false, 14), nullptr), 0);
  // Sequence 13 comes after 11 and logs the gap. Sequence 14 follows 13 directly but is dropped as
  // well, without a second line, because the encoder is still waiting for a key frame.
  EXPECT_EQ(lines.count("frame gap before encoder"), 1u);
  ASSERT_EQ(collect.images.size(), 2u);
  EXPECT_EQ(collect.images[0].frame_type, webrtc::VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(*collect.images[0].data, h264_units[0].first) << "H.264 passes unchanged";
  EXPECT_EQ(collect.types[0], webrtc::VideoCodecType::kVideoCodecH264);
  // The opening delta and the units 13 and 14 make three drops.
  EXPECT_EQ(collect.dropped.size(), 3u);
  // The next key frame resumes; a key-frame wish on a delta unit reaches the producer.
  EXPECT_EQ(encoder->Encode(producer.frame(0, h264_units[4].first, true, 15), nullptr), 0);
  const std::vector<webrtc::VideoFrameType> key = {webrtc::VideoFrameType::kVideoFrameKey};
  // The units dropped after the gap may have set the flag, so it is cleared to make sure that the
  // wish passed with the next delta is what sets it.
  producer.keyframe_wanted = false;
  EXPECT_EQ(encoder->Encode(producer.frame(0, h264_units[5].first, false, 16), &key), 0);
  EXPECT_TRUE(producer.keyframe_wanted.load());
  // Two images before the gap, then the key frame 15 and the delta 16: a wish for a key frame does
  // not hold the delta back.
  EXPECT_EQ(collect.images.size(), 4u);
  // Another codec's unit and an empty one are refused; the empty one breaks the sync.
  EXPECT_EQ(encoder->Encode(producer.frame(2, h264_units[5].first, false, 17), nullptr), -4);
  EXPECT_EQ(encoder->Encode(producer.frame(0, {}, true, 18), nullptr), -4);
  // The sync state is not part of the general encoder interface, hence the cast. It is valid
  // because this factory's encoder is a PassthroughVideoEncoder.
  EXPECT_FALSE(static_cast<PassthroughVideoEncoder &>(*encoder).in_sync());
  // A failed delivery is an error and breaks the sync too.
  collect.result = webrtc::EncodedImageCallback::Result::ERROR_SEND_FAILED;
  // It has to be a key frame: the encoder is out of sync after the empty unit, so a delta would be
  // dropped before it reached the failing callback.
  EXPECT_EQ(encoder->Encode(producer.frame(0, h264_units[0].first, true, 19), nullptr), -1);
  EXPECT_EQ(lines.count("PassthroughVideoEncoder callback failed 1"), 1u);
  EXPECT_FALSE(static_cast<PassthroughVideoEncoder &>(*encoder).in_sync());
}

TEST(PassthroughVideoEncoder, Av1UnitsAreNormalisedAndKeyFramesGetTheSequenceHeader) {
  const auto av1_units = units("av1enc cpu-used=8 usage-profile=realtime", 2);
  ASSERT_EQ(av1_units.size(), 2u);
  PassthroughVideoEncoderFactory factory;
  auto encoder = factory.Create({"AV1", {}});
  ASSERT_NE(encoder, nullptr);
  Collect collect;
  const auto codec = settings(webrtc::VideoCodecType::kVideoCodecAV1, 64, 64);
  ASSERT_EQ(encoder->InitEncode(&codec, {}), 0);
  encoder->RegisterEncodeCompleteCallback(&collect);
  Producer producer;
  // The first key frame in IVF framing comes out low-overhead, its header cached.
  Bytes header;
  ASSERT_TRUE(livekit::av1::ExtractSequenceHeaderObu(av1_units[0].first.data(),
                                                     av1_units[0].first.size(), &header));
  // An IVF frame header is 12 bytes: the size in four bytes, lowest first, then an eight-byte
  // timestamp, left at zero here. Only the two low size bytes are written, which is enough up to
  // 65535 bytes; a size of 300 gives 0x2C, 0x01.
  Bytes ivf(12, 0);
  const auto size = static_cast<uint32_t>(av1_units[0].first.size());
  ivf[0] = static_cast<uint8_t>(size);
  ivf[1] = static_cast<uint8_t>(size >> 8);
  ivf.insert(ivf.end(), av1_units[0].first.begin(), av1_units[0].first.end());
  ASSERT_EQ(encoder->Encode(producer.frame(4, ivf, true, 1), nullptr), 0);
  ASSERT_EQ(collect.images.size(), 1u);
  // The expected bytes come from normalising a copy of the unframed unit. The function works in
  // place, and the original must stay as the encoder made it.
  Bytes expected = av1_units[0].first;
  livekit::av1::NormalizeForRtp(expected);
  EXPECT_EQ(*collect.images[0].data, expected);
  // A key frame without a sequence header gets the cached one put in front.
  Bytes bare = {0x32, 0x02, 0x10, 0x20}; // one frame OBU
  // In the first byte, 0x32, the type bits give 6, a frame, and the size bit is set; 0x02 then
  // announces the two bytes that follow. With no sequence header inside, the one cached from the
  // first unit is needed.
  ASSERT_EQ(encoder->Encode(producer.frame(4, bare, true, 2), nullptr), 0);
  ASSERT_EQ(collect.images.size(), 2u);
  Bytes with_header = header;
  with_header.insert(with_header.end(), bare.begin(), bare.end());
  EXPECT_EQ(*collect.images[1].data, with_header);
  // A delta unit of only a temporal delimiter cannot be packetised (a key frame would get the
  // cached header).
  Lines lines;
  // Byte 0x12 is a temporal delimiter with a size field and 0x00 says it is empty. Sequence 3
  // follows 2, so the refusal comes from the content and not from a gap.
  EXPECT_EQ(encoder->Encode(producer.frame(4, {0x12, 0x00}, false, 3), nullptr), -4);
  EXPECT_EQ(lines.count("PassthroughVideoEncoder received an AV1 frame that WebRTC cannot "
                        "packetize"),
            1u);
}

} // namespace
} // namespace video_encoder_factory_test
