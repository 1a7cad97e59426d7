/*
 * Checks the byte layout of the packet trailer by building it, attaching it to frames and taking
 * it off again. An element is a tag, a length and a value, all stored inverted; one inverted byte
 * with the trailer's total length and four plain magic bytes close the trailer. Plain frames carry
 * it at their end, AV1 frames inside a metadata OBU. Small builders spell out expected bytes by
 * hand, and later tests feed malformed input and units from real GStreamer encoders.
 */
#include "native/packet_trailer_format.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace packet_trailer_format_test {
namespace {

using namespace livekit_ffi;
using Bytes = std::vector<uint8_t>;

Bytes magic() { return {'L', 'K', 'T', 'S'}; }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Writes the size as one byte, which is valid LEB128 up to 127; a longer payload would set the
// continuation bit. The 0x02 bit announces the size field: type 6 with three bytes starts 0x32,
// 0x03.
Bytes obu(int type, const Bytes &payload) {
  Bytes out = {static_cast<uint8_t>(type << 3 | 0x02), static_cast<uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// GStreamer's warnings of this process, as the log sink would see them.
class Warnings {
public:
  Warnings() {
    gst_init(nullptr, nullptr);
    // GStreamer hands a log function just the messages that pass the threshold, and by default
    // warnings do not. The setting is process-wide.
    gst_debug_set_default_threshold(GST_LEVEL_WARNING);
    (gst_debug_add_log_function)(&Warnings::log, this, nullptr);
  }
  // The registered function holds a raw pointer to this object, so it must be gone before the
  // members are destroyed.
  ~Warnings() { gst_debug_remove_log_function_by_data(this); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  static void log(GstDebugCategory *, GstDebugLevel level, const gchar *, const gchar *, gint,
                  GObject *, GstDebugMessage *message, gpointer data) {
    // Errors have a level of their own and are not collected. The text is copied because the
    // message belongs to GStreamer and ends with the call.
    if (level == GST_LEVEL_WARNING) {
      auto *self = static_cast<Warnings *>(data);
      std::lock_guard lock(self->mutex_);
      self->lines_.emplace_back(gst_debug_message_get(message));
    }
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(PacketTrailerFormat, EmptyMetadataLeavesTheFrameAsItWas) {
  const Bytes frame = {1, 2, 3, 4, 5, 6};
  // Zero and empty stand for absent fields. With nothing to write, not even a bare length and
  // magic are added.
  EXPECT_EQ(AppendTrailer(frame, 0, 0, {}, false), frame);
  EXPECT_EQ(AppendTrailer(frame, 0, 0, {}, true), frame);
  EXPECT_TRUE(BuildTrailerPayload(0, 0, {}).empty());
}

TEST(PacketTrailerFormat, FrameIdSevenIsWrittenInverted) {
  const Bytes frame = {0x10, 0x20};
  // 0xFD is tag 2 inverted, 0xFB is length 4 inverted, and the value is big-endian 00 00 00 07
  // inverted. 0xF4 is 11 inverted: six element bytes, the length byte and four magic bytes.
  EXPECT_EQ(AppendTrailer(frame, 0, 7, {}, false),
            concat({frame, {0xFD, 0xFB, 0xFF, 0xFF, 0xFF, 0xF8, 0xF4}, magic()}));
}

TEST(PacketTrailerFormat, RoundTripsForPlainAndAv1Frames) {
  const Bytes data = {0x00, 0xFF, 'h', 'i'};
  const Bytes plain = {0x9D, 0x01, 0x2A, 0x55, 0x66};
  const Bytes av1_frame = concat({obu(2, {}), obu(1, {0x00, 0x00, 0x00}), obu(6, {1, 2, 3, 4})});
  for (const auto &[frame, av1] : {std::pair{plain, false}, std::pair{av1_frame, true}}) {
    const Bytes sent = AppendTrailer(frame, 1'735'000'000'123'456ULL, 0xA1B2C3D4u, data, av1);
    ASSERT_NE(sent, frame);
    Bytes received;
    const auto metadata = ExtractTrailer(sent, received, av1);
    ASSERT_TRUE(metadata.has_value()) << av1;
    EXPECT_EQ(received, frame);
    EXPECT_EQ(metadata->user_timestamp, 1'735'000'000'123'456ULL);
    EXPECT_EQ(metadata->frame_id, 0xA1B2C3D4u);
    EXPECT_EQ(metadata->user_data, data);
    EXPECT_EQ(metadata->ssrc, 0u);
  }
}

TEST(PacketTrailerFormat, UserDataFillsTheBudgetExactly) {
  // 232 bytes fit beside both fixed elements: the trailer is then the full 255 bytes.
  const Bytes data(232, 0x42);
  // Timestamp 2 + 8, frame id 2 + 4, user data 2 + 232, then length byte and magic: 10 + 6 + 234 +
  // 5 = 255, the largest total that one length byte can state.
  const Bytes trailer = BuildTrailerPayload(5, 6, data);
  EXPECT_EQ(trailer.size(), 255u);
  const auto metadata = ParseTrailerPayload(trailer);
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(metadata->user_data, data);
  // Without the two fixed elements their 16 bytes go to the user data: 2 + 248 + 5 = 255.
  EXPECT_EQ(BuildTrailerPayload(0, 0, Bytes(248, 1)).size(), 255u);
}

TEST(PacketTrailerFormat, UserDataOverTheBudgetIsDroppedWithTheWarning) {
  Warnings warnings;
  const Bytes frame = {7, 7, 7};
  const Bytes sent = AppendTrailer(frame, 9, 8, Bytes(233, 0x42), false);
  Bytes received;
  const auto metadata = ExtractTrailer(sent, received, false);
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(received, frame);
  EXPECT_EQ(metadata->user_timestamp, 9u);
  EXPECT_EQ(metadata->frame_id, 8u);
  EXPECT_TRUE(metadata->user_data.empty());
  EXPECT_EQ(sent.size(), frame.size() + 10 + 6 + 5);
  const std::vector<std::string> lines = warnings.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "BuildTrailerPayload dropping user_data: 233 bytes exceeds remaining "
                      "trailer budget (232 bytes)");
}

TEST(PacketTrailerFormat, UnknownTagsAreSkipped) {
  // An unknown tag 9 with 2 bytes between the timestamp and the frame id; a frame id element of
  // the wrong length is skipped too.
  Bytes elements = {0xFE, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, // timestamp 1
                    0xF6, 0xFD, 0x00, 0x00,                                     // tag 9
                    0xFD, 0xFD, 0x00, 0x00,                                     // frame id, 2 bytes
                    0xFD, 0xFB, 0xFF, 0xFF, 0xFF, 0xFC};                        // frame id 3
  // The stated length covers the elements, itself and the magic: 24 + 5 = 29, stored as 0xE2.
  elements.push_back(static_cast<uint8_t>(~(elements.size() + 5)));
  const Bytes trailer = concat({elements, magic()});
  const auto metadata = ParseTrailerPayload(trailer);
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(metadata->user_timestamp, 1u);
  EXPECT_EQ(metadata->frame_id, 3u);
}

TEST(PacketTrailerFormat, MalformedTrailersLeaveTheFrameUnchanged) {
  const Bytes body = {1, 2, 3};
  const Bytes good = BuildTrailerPayload(0, 7, {});
  Bytes lying_length = good;
  // The good trailer has 11 bytes, so index size - 5 is its length byte. 200 exceeds the 14 bytes
  // of body and trailer.
  lying_length[lying_length.size() - 5] = static_cast<uint8_t>(~200u); // longer than the frame
  Bytes short_length = good;
  short_length[short_length.size() - 5] = static_cast<uint8_t>(~5u); // no elements
  Bytes overlong_element = good;
  overlong_element[1] = static_cast<uint8_t>(~40u); // element runs past the trailer
  Bytes over_250 = good;
  // Stored values above 250 invert to less than 5, too little for the length byte and the magic:
  // 0xFB means 4.
  over_250[over_250.size() - 5] = 0xFB;
  // Tag 15 with no value and a correct total of 7. The structure is sound but yields no known
  // field, so the bytes stay in the frame.
  const Bytes only_unknown = concat({{0xF0, 0xFF, 0xF8}, magic()});
  const Bytes cases[] = {concat({body, lying_length}),
                         concat({body, short_length}),
                         concat({body, overlong_element}),
                         concat({body, over_250}),
                         concat({body, only_unknown}),
                         magic(),
                         {'L', 'K', 'T'},
                         {}};
  for (const Bytes &frame : cases) {
    // Starts with a foreign byte to show that a failed extraction still replaces the output with
    // the frame.
    Bytes received = {0xEE};
    EXPECT_FALSE(ExtractTrailer(frame, received, false).has_value());
    EXPECT_EQ(received, frame);
  }
  // The whole frame as a trailer, with a length equal to the frame.
  Bytes received;
  EXPECT_TRUE(ExtractTrailer(good, received, false).has_value());
  EXPECT_TRUE(received.empty());
}

TEST(PacketTrailerFormat, Av1ObuGoesAfterTheSequenceHeaderOrAtTheStart) {
  const Bytes trailer = BuildTrailerPayload(0, 7, {});
  // 0x2A is OBU type 5 with a size field. The size counts the metadata type byte 0x1F too: 1 + 11
  // = 12.
  const Bytes meta_obu = concat({{0x2A, static_cast<uint8_t>(1 + trailer.size()), 0x1F}, trailer});
  const Bytes td = obu(2, {});
  const Bytes seq = obu(1, {0xAA, 0xBB});
  const Bytes frame_obu = obu(6, {1, 2, 3});
  EXPECT_EQ(AppendTrailer(concat({td, seq, frame_obu}), 0, 7, {}, true),
            concat({td, seq, meta_obu, frame_obu}));
  EXPECT_EQ(AppendTrailer(concat({td, frame_obu}), 0, 7, {}, true),
            concat({meta_obu, td, frame_obu}));
  EXPECT_EQ(AppendTrailer({}, 0, 7, {}, true), meta_obu);
  // A forbidden bit puts it at the start.
  EXPECT_EQ(AppendTrailer(concat({seq, {0x80, 0x00}}), 0, 7, {}, true),
            concat({meta_obu, seq, {0x80, 0x00}}));
}

TEST(PacketTrailerFormat, Av1ExtractionLeavesForeignMetadataAndBrokenFrames) {
  const Bytes foreign = obu(5, {0x04, 1, 2}); // metadata type 4
  const Bytes frame_obu = obu(6, {1, 2, 3});
  // The second frame claims 127 payload bytes and has one.
  for (const Bytes &frame : {concat({foreign, frame_obu}), Bytes{0x2A, 0x7F, 0x1F}, Bytes{}}) {
    Bytes received;
    EXPECT_FALSE(av1::ExtractTrailer(frame, received).has_value());
    EXPECT_EQ(received, frame);
  }
  // There is no sequence header, so the trailer's OBU goes first, and extraction has to tell it
  // from another OBU of the same type.
  const Bytes sent = AppendTrailer(concat({foreign, frame_obu}), 3, 0, {}, true);
  Bytes received;
  ASSERT_TRUE(av1::ExtractTrailer(sent, received).has_value());
  EXPECT_EQ(received, concat({foreign, frame_obu}));
}

TEST(PacketTrailerFormat, Leb128AndMimeTypes) {
  std::size_t at = 0;
  uint64_t value = 0;
  // Low seven bits come first: 0x65 + (0x0E << 7) + (0x26 << 14) = 101 + 1792 + 622592 = 624485.
  EXPECT_TRUE(av1::ReadLeb128(Bytes{0xE5, 0x8E, 0x26}, at, value));
  EXPECT_EQ(value, 624485u);
  EXPECT_EQ(at, 3u);
  at = 0;
  // Both inputs end while the continuation bit still promises another byte. Failure has to leave
  // the position where it was.
  EXPECT_FALSE(av1::ReadLeb128(Bytes{0x80, 0x80}, at, value));
  EXPECT_FALSE(av1::ReadLeb128(Bytes(8, 0x80), at, value));
  EXPECT_EQ(at, 0u);
  EXPECT_TRUE(av1::IsAv1Frame("video/AV1"));
  EXPECT_FALSE(av1::IsAv1Frame("video/VP8"));
}

// Units of a short encode by a real encoder.
std::vector<Bytes> encoded_units(const std::string &encoder) {
  gst_init(nullptr, nullptr);
  const std::string launch = "videotestsrc num-buffers=5 ! "
                             "video/x-raw,format=I420,width=64,height=64,framerate=30/1 ! " +
                             encoder + " ! appsink name=out sync=false";
  GError *error = nullptr;
  GstElement *pipeline = gst_parse_launch(launch.c_str(), &error);
  EXPECT_EQ(error, nullptr);
  std::vector<Bytes> units;
  // EXPECT_EQ does not stop the helper; the empty result then fails the caller's count of units.
  if (pipeline == nullptr) {
    return units;
  }
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Blocks for the next sample and returns null at end of stream, which num-buffers=5 brings after
  // five frames.
  while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    Bytes unit(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, unit.data(), unit.size());
    units.push_back(std::move(unit));
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return units;
}

TEST(PacketTrailerFormat, RealVp8AndAv1UnitsRoundTrip) {
  for (const auto &[encoder, av1] :
       {std::pair{std::string("vp8enc deadline=1"), false},
        std::pair{std::string("av1enc cpu-used=8 usage-profile=realtime"), true}}) {
    const std::vector<Bytes> units = encoded_units(encoder);
    ASSERT_EQ(units.size(), 5u) << encoder;
    for (std::size_t i = 0; i < units.size(); ++i) {
      // Frame ids start at 1 because 0 would count as absent: unit 0 gets timestamp 1000 and id 1.
      const Bytes sent =
          AppendTrailer(units[i], 1000 + i, static_cast<uint32_t>(i + 1), Bytes{'u'}, av1);
      Bytes received;
      const auto metadata = ExtractTrailer(sent, received, av1);
      ASSERT_TRUE(metadata.has_value()) << encoder << " unit " << i;
      EXPECT_EQ(received, units[i]);
      EXPECT_EQ(metadata->user_timestamp, 1000 + i);
      EXPECT_EQ(metadata->frame_id, i + 1);
    }
    if (av1) {
      // libaom's key unit: temporal delimiter, sequence header, then the trailer's OBU.
      const Bytes sent = AppendTrailer(units[0], 1, 0, {}, true);
      ASSERT_GT(units[0].size(), 2u);
      ASSERT_EQ((units[0][0] >> 3) & 0x0F, 2);
      // Skips the header byte, one size byte and the payload, which holds for sizes below 128. An
      // empty delimiter gives 2.
      const std::size_t after_delimiter = 2 + units[0][1];
      ASSERT_EQ((units[0][after_delimiter] >> 3) & 0x0F, 1);
      const std::size_t after_sequence_header = after_delimiter + 2 + units[0][after_delimiter + 1];
      EXPECT_EQ(sent[after_sequence_header], 0x2A);
    }
  }
}

} // namespace
} // namespace packet_trailer_format_test
