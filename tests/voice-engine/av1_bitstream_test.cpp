/*
 * Checks the AV1 helpers that turn an encoded temporal unit into plain size-prefixed OBUs ready to
 * send. Small builders make OBUs, IVF framing and Annex B framing by hand, and a short GStreamer
 * encode supplies real units. The tests wrap one unit in several framings and expect the same
 * bytes back from NormalizeForRtp, or damage the framing and expect no change. The helpers edit
 * their buffer in place, so a test that needs the input again copies it first.
 */
#include "native/av1_bitstream.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace av1_bitstream_test {
namespace {

using namespace livekit::av1;
using Bytes = std::vector<uint8_t>;

// Low-overhead OBUs with size fields, as libaom writes them.
Bytes obu(int type, const Bytes &payload) {
  // The type sits in bits 3 to 6 and 0x02 says that a size field follows. The size is written as
  // one plain byte, which is valid LEB128 only below 128, so payloads must stay that short. obu(6,
  // {1, 2, 3}) gives 0x32, 3, 1, 2, 3.
  Bytes out = {static_cast<uint8_t>(type << 3 | 0x02), static_cast<uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

void leb128(Bytes &out, uint64_t value) {
  // Seven bits go out per byte, lowest first, with the top bit set while more follow. 300 becomes
  // 0xAC 0x02. The loop tests at its end so that zero still produces one byte.
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    out.push_back(value != 0 ? (byte | 0x80) : byte);
  } while (value != 0);
}

Bytes ivf_frame(const Bytes &unit, uint32_t stated) {
  // The stated size is a separate argument, stored little-endian, so that a test can build a
  // header that disagrees with its unit.
  Bytes out = {static_cast<uint8_t>(stated), static_cast<uint8_t>(stated >> 8),
               static_cast<uint8_t>(stated >> 16), static_cast<uint8_t>(stated >> 24)};
  out.resize(12, 0); // the 64-bit timestamp
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes ivf_file_header() {
  // The two bytes 32, 0 are the header's own length, little-endian, and the resize below fills up
  // to exactly that length.
  Bytes out = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'A', 'V', '0', '1'};
  out.resize(32, 0);
  return out;
}

// One temporal unit of one frame unit holding every OBU of `unit`.
Bytes annex_b(const Bytes &unit) {
  Bytes frame_unit;
  std::size_t position = 0;
  while (position < unit.size()) {
    // Steps over the header byte, and over the extension byte when flag 0x04 is set, to reach the
    // OBU's size field.
    std::size_t at = position + 1 + ((unit[position] & 0x04) != 0 ? 1 : 0);
    uint64_t size = 0;
    EXPECT_TRUE(ReadLeb128(unit.data(), unit.size(), at, size));
    // ReadLeb128 has moved `at` past the size field, so `end` is the end of the payload.
    const std::size_t end = at + size;
    // The Annex B length counts header, size field and payload together, and the OBU keeps its own
    // size field. An OBU 0x0A, 3, 0, 0, 0 is therefore written as 5, 0x0A, 3, 0, 0, 0.
    leb128(frame_unit, end - position);
    frame_unit.insert(frame_unit.end(), unit.begin() + position, unit.begin() + end);
    position = end;
  }
  Bytes temporal_unit;
  leb128(temporal_unit, frame_unit.size());
  temporal_unit.insert(temporal_unit.end(), frame_unit.begin(), frame_unit.end());
  Bytes out;
  leb128(out, temporal_unit.size());
  out.insert(out.end(), temporal_unit.begin(), temporal_unit.end());
  return out;
}

// Temporal units of a short libaom encode.
std::vector<Bytes> encoded_units(int count) {
  gst_init(nullptr, nullptr);
  // num-buffers ends the stream after `count` frames, which is what ends the pull loop below. With
  // sync=false the sink hands out units without waiting for their display time.
  const std::string launch = "videotestsrc num-buffers=" + std::to_string(count) +
                             " ! video/x-raw,format=I420,width=64,height=64,framerate=30/1 ! "
                             "av1enc cpu-used=8 usage-profile=realtime ! appsink name=out "
                             "sync=false";
  GError *error = nullptr;
  GstElement *pipeline = gst_parse_launch(launch.c_str(), &error);
  EXPECT_EQ(error, nullptr);
  std::vector<Bytes> units;
  if (pipeline == nullptr) {
    // An empty result makes the callers' size assertions fail, so they stop before indexing into
    // it.
    return units;
  }
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // The call blocks until a unit arrives and returns null at end of stream.
  while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    // The bytes are copied here because the mapping is valid only until the unmap. The buffer is
    // borrowed from the sample, so only the sample is released.
    units.emplace_back(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
  }
  // A pipeline has to be brought to the NULL state before its last reference goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return units;
}

bool has_type(const Bytes &unit, int type) {
  // A raw walk, since ParseObus hides the OBUs that are not transferred.
  std::size_t position = 0;
  while (position < unit.size()) {
    const int found = (unit[position] >> 3) & 0x0F;
    if (found == type) {
      return true;
    }
    // The walk takes the byte after the header as a size, so the unit must have size fields
    // throughout.
    std::size_t at = position + 1 + ((unit[position] & 0x04) != 0 ? 1 : 0);
    uint64_t size = 0;
    if (!ReadLeb128(unit.data(), unit.size(), at, size)) {
      return false;
    }
    position = at + size;
  }
  return false;
}

TEST(Av1Bitstream, LibaomUnitsComeOutLowOverheadWithoutDelimiters) {
  const std::vector<Bytes> units = encoded_units(3);
  ASSERT_EQ(units.size(), 3u);
  ASSERT_TRUE(HasSequenceHeaderObu(units[0].data(), units[0].size()));
  for (const Bytes &unit : units) {
    Bytes normalised = unit;
    NormalizeForRtp(normalised);
    EXPECT_TRUE(IsWebRtcParseable(normalised.data(), normalised.size()));
    EXPECT_FALSE(has_type(normalised, kObuTemporalDelimiter));
    // Exactly the transferred OBUs, in order.
    Bytes expected;
    // A span covers the whole OBU with its header, so joining the spans gives the expected output
    // without relying on NormalizeForRtp.
    for (const ObuSpan &span : ParseObus(unit.data(), unit.size())) {
      expected.insert(expected.end(), unit.begin() + span.offset,
                      unit.begin() + span.offset + span.size);
    }
    EXPECT_EQ(normalised, expected);

    Bytes framed = concat({ivf_file_header(), ivf_frame(unit, unit.size())});
    NormalizeForRtp(framed);
    EXPECT_EQ(framed, expected) << "IVF file and frame header";
    Bytes frame_only = ivf_frame(unit, unit.size());
    NormalizeForRtp(frame_only);
    EXPECT_EQ(frame_only, expected) << "IVF frame header";
    Bytes wrapped = annex_b(unit);
    NormalizeForRtp(wrapped);
    EXPECT_EQ(wrapped, expected) << "Annex B";
  }
}

TEST(Av1Bitstream, SequenceHeaderIsPrependedOnceToAKeyFrameWithout) {
  const std::vector<Bytes> units = encoded_units(1);
  ASSERT_EQ(units.size(), 1u);
  Bytes header;
  ASSERT_TRUE(ExtractSequenceHeaderObu(units[0].data(), units[0].size(), &header));
  EXPECT_EQ((header[0] >> 3) & 0x0F, kObuSequenceHeader);
  // Without somewhere to put the header the call reports failure, even though this unit has one.
  EXPECT_FALSE(ExtractSequenceHeaderObu(units[0].data(), units[0].size(), nullptr));

  // The payload is no real frame, so this holds only while the helper looks at OBU headers and
  // sizes and leaves the payload alone.
  const Bytes frame = obu(6, {1, 2, 3});
  Bytes keyframe = frame;
  EnsureSequenceHeaderOnKeyframe(keyframe, header);
  EXPECT_EQ(keyframe, concat({header, frame}));
  EnsureSequenceHeaderOnKeyframe(keyframe, header);
  EXPECT_EQ(keyframe, concat({header, frame})) << "a frame that has one is not changed";
  Bytes empty;
  EnsureSequenceHeaderOnKeyframe(empty, header);
  EXPECT_TRUE(empty.empty());
}

TEST(Av1Bitstream, ParsingEdgeCases) {
  const Bytes delimiter = {static_cast<uint8_t>(kObuTemporalDelimiter << 3 | 0x02), 0};
  // A delimiter is well formed but not transferred, so the result is empty, and a unit with
  // nothing else in it does not count as parseable.
  EXPECT_TRUE(ParseObus(delimiter.data(), delimiter.size()).empty());
  EXPECT_FALSE(IsWebRtcParseable(delimiter.data(), delimiter.size()));
  EXPECT_TRUE(ParseObus(nullptr, 0).empty());

  // Without a size field an OBU runs to the end; with the extension flag one byte is skipped.
  const Bytes unsized = {6 << 3, 9, 9, 9};
  ASSERT_EQ(ParseObus(unsized.data(), unsized.size()).size(), 1u);
  // Four bytes are the header and its three payload bytes.
  EXPECT_EQ(ParseObus(unsized.data(), unsized.size())[0].size, 4u);
  // The flag promises an extension byte that the buffer does not have.
  const Bytes extension_only = {6 << 3 | 0x04};
  EXPECT_TRUE(ParseObus(extension_only.data(), extension_only.size()).empty());
  // The size field claims 5 bytes where 2 are left.
  const Bytes too_long = {6 << 3 | 0x02, 5, 1, 2};
  EXPECT_TRUE(ParseObus(too_long.data(), too_long.size()).empty());
  // One bad OBU empties the whole result.
  const Bytes good_then_bad = concat({obu(6, {1}), too_long});
  EXPECT_TRUE(ParseObus(good_then_bad.data(), good_then_bad.size()).empty());
}

TEST(Av1Bitstream, Leb128OfNineBytes) {
  // Eight bytes of 0x80 add 56 zero bits, so the 1 in the ninth byte lands at bit 56.
  Bytes nine(8, 0x80);
  nine.push_back(0x01);
  std::size_t position = 0;
  uint64_t value = 0;
  ASSERT_TRUE(ReadLeb128(nine.data(), nine.size(), position, value));
  EXPECT_EQ(position, 9u);
  EXPECT_EQ(value, uint64_t{1} << 56);
  // Now the ninth byte asks for another. The read is refused although a tenth byte would end the
  // number, and the position stays where it was.
  nine.back() = 0x81;
  nine.push_back(0x01);
  position = 0;
  EXPECT_FALSE(ReadLeb128(nine.data(), nine.size(), position, value));
  EXPECT_EQ(position, 0u);
  const Bytes cut = {0x80};
  EXPECT_FALSE(ReadLeb128(cut.data(), cut.size(), position, value));
  EXPECT_FALSE(ReadLeb128(nullptr, 4, position, value));
}

TEST(Av1Bitstream, MalformedFramingIsLeftUnchanged) {
  // The OBUs take 5 and 10 bytes, 15 in all; the sizes below build on that.
  const Bytes unit = concat({obu(1, {0, 0, 0}), obu(6, {1, 2, 3, 4, 5, 6, 7, 8})});

  Bytes wrong_size = ivf_frame(unit, unit.size() + 1);
  const Bytes ivf_before = wrong_size;
  StripIvfFrameHeaderIfPresent(wrong_size);
  EXPECT_EQ(wrong_size, ivf_before);

  Bytes short_unit = {1, 2, 3};
  StripIvfFrameHeaderIfPresent(short_unit);
  EXPECT_EQ(short_unit, (Bytes{1, 2, 3}));
  // A file header with no frame behind it is still removed, which leaves nothing.
  Bytes only_file_header = ivf_file_header();
  StripIvfFrameHeaderIfPresent(only_file_header);
  EXPECT_TRUE(only_file_header.empty());

  // An OBU whose own size field disagrees with its Annex B length.
  Bytes disagreeing = annex_b(unit);
  const Bytes annex_before = disagreeing;
  // The unit is wrapped as 18, 17, 5, 0x0A, 3 and so on: temporal unit size, frame unit size, OBU
  // length, then the OBU. Index 3 is thus its header and index 4 its own size field. The assertion
  // guards those offsets.
  ASSERT_EQ(disagreeing[3], unit[0]);
  disagreeing[4] = 2; // the sequence header says 2 bytes, its obu_length says 3
  Bytes changed = disagreeing;
  ConvertAnnexBToLowOverheadIfPresent(changed);
  EXPECT_EQ(changed, disagreeing);
  // A temporal unit size that is not the rest of the buffer.
  Bytes truncated = annex_before;
  // The first byte still says 18 while 17 bytes are left.
  truncated.pop_back();
  Bytes kept = truncated;
  ConvertAnnexBToLowOverheadIfPresent(kept);
  EXPECT_EQ(kept, truncated);
  // A wrong LEB128 (nine continuation bytes) as the temporal unit size.
  Bytes bad_leb(9, 0xFF);
  bad_leb.insert(bad_leb.end(), unit.begin(), unit.end());
  Bytes same = bad_leb;
  NormalizeForRtp(same);
  EXPECT_EQ(same, bad_leb);

  // A low-overhead unit with nothing to drop comes out byte for byte.
  Bytes plain = unit;
  NormalizeForRtp(plain);
  EXPECT_EQ(plain, unit);
}

TEST(Av1Bitstream, DelimiterPaddingAndTileListsAreDropped) {
  const Bytes frame = obu(6, {4, 5});
  Bytes unit = concat(
      {obu(kObuTemporalDelimiter, {}), frame, obu(kObuPadding, {0, 0}), obu(kObuTileList, {7})});
  // The frame stands between dropped OBUs on both sides, so removal has to work at the start, in
  // the middle and at the end.
  StripNonTransferObusIfPresent(unit);
  EXPECT_EQ(unit, frame);
}

} // namespace
} // namespace av1_bitstream_test
