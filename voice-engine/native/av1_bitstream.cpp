/*
 * Finds the OBUs in an AV1 buffer and rewrites the buffer around them. `ParseObus` is the base of
 * nearly everything here: it lists the OBUs worth sending, and its empty result serves the other
 * functions as the sign that a buffer is not low-overhead AV1. The rewriting steps check their
 * guess about the container against the stated lengths before they replace anything, so an
 * ordinary frame passes through them unchanged.
 */
#include "native/av1_bitstream.hpp"

#include <algorithm>
#include <cstring>

namespace livekit::av1 {

namespace {

// Nine groups of 7 bits make 63, so the shifts stay within a `uint64_t`.
constexpr std::size_t kMaxLeb128Bytes = 9;
constexpr std::size_t kIvfFileHeaderSize = 32;
constexpr std::size_t kIvfFrameHeaderSize = 12;

constexpr uint8_t kExtensionFlag = 0x04;
constexpr uint8_t kHasSizeField = 0x02;

// The type sits in bits 3 to 6: 0x0A gives 1, a sequence header, and 0x12 gives 2, a temporal
// delimiter.
int obu_type_of(uint8_t header) { return (header >> 3) & 0x0F; }

bool transferred(int type) {
  return type != kObuTemporalDelimiter && type != kObuTileList && type != kObuPadding;
}

} // namespace

// Each byte adds 7 bits, lowest group first: AC 02 reads as 44 + (2 << 7) = 300. On failure
// `position` and `value` keep their old contents.
bool ReadLeb128(const uint8_t *data, std::size_t size, std::size_t &position, uint64_t &value) {
  if (data == nullptr) {
    return false;
  }
  uint64_t result = 0;
  std::size_t at = position;
  for (std::size_t index = 0; index < kMaxLeb128Bytes; ++index, ++at) {
    if (at >= size) {
      return false;
    }
    const uint8_t byte = data[at];
    result |= static_cast<uint64_t>(byte & 0x7F) << (7 * index);
    if ((byte & 0x80) == 0) {
      position = at + 1;
      value = result;
      return true;
    }
  }
  return false; // the ninth byte still said more follows
}

// For 12 00 0A 01 00 the delimiter at offset 0 is skipped and one span, offset 2 and size 3, is
// returned. One malformed OBU discards the spans already found, and a buffer of only skipped types
// also gives an empty list, so callers cannot tell the two apart.
std::vector<ObuSpan> ParseObus(const uint8_t *data, std::size_t size) {
  std::vector<ObuSpan> out;
  if (data == nullptr || size == 0) {
    return out;
  }
  std::size_t position = 0;
  while (position < size) {
    const std::size_t start = position;
    const uint8_t header = data[position++];
    if ((header & kExtensionFlag) != 0) {
      if (position >= size) {
        return {};
      }
      ++position;
    }
    // An OBU without a size field runs to the end of the buffer.
    std::size_t end = size;
    if ((header & kHasSizeField) != 0) {
      uint64_t obu_size = 0;
      // Comparing with the bytes left, instead of adding to `position`, keeps a huge stated size
      // from wrapping around.
      if (!ReadLeb128(data, size, position, obu_size) || obu_size > size - position) {
        return {};
      }
      end = position + static_cast<std::size_t>(obu_size);
    }
    const int type = obu_type_of(header);
    if (transferred(type)) {
      out.push_back({start, end - start, type});
    }
    position = end;
  }
  return out;
}

bool HasSequenceHeaderObu(const uint8_t *data, std::size_t size) {
  return std::ranges::any_of(ParseObus(data, size),
                             [](const ObuSpan &obu) { return obu.obu_type == kObuSequenceHeader; });
}

bool ExtractSequenceHeaderObu(const uint8_t *data, std::size_t size, std::vector<uint8_t> *out) {
  if (out == nullptr) {
    return false;
  }
  for (const ObuSpan &obu : ParseObus(data, size)) {
    if (obu.obu_type == kObuSequenceHeader) {
      out->assign(data + obu.offset, data + obu.offset + obu.size);
      return true;
    }
  }
  return false;
}

// Does not test whether the frame is a key frame; the caller has to choose. A frame that already
// carries a sequence header is left alone, so repeating the call on it adds no second one.
void EnsureSequenceHeaderOnKeyframe(std::vector<uint8_t> &frame,
                                    const std::vector<uint8_t> &sequence_header) {
  if (frame.empty() || sequence_header.empty() ||
      HasSequenceHeaderObu(frame.data(), frame.size())) {
    return;
  }
  frame.insert(frame.begin(), sequence_header.begin(), sequence_header.end());
}

void StripIvfFrameHeaderIfPresent(std::vector<uint8_t> &frame) {
  if (frame.size() < kIvfFrameHeaderSize) {
    return;
  }
  if (frame.size() >= kIvfFileHeaderSize && std::memcmp(frame.data(), "DKIF", 4) == 0) {
    frame.erase(frame.begin(), frame.begin() + kIvfFileHeaderSize);
    if (frame.size() < kIvfFrameHeaderSize) {
      return;
    }
  }
  const uint32_t stated = static_cast<uint32_t>(frame[0]) | static_cast<uint32_t>(frame[1]) << 8 |
                          static_cast<uint32_t>(frame[2]) << 16 |
                          static_cast<uint32_t>(frame[3]) << 24;
  const std::size_t rest = frame.size() - kIvfFrameHeaderSize;
  // The first four bytes are a little-endian payload length: in a 112-byte buffer they must state
  // 100. Parsing the payload as well guards against OBU data that happens to match.
  if (stated != 0 && stated == rest &&
      !ParseObus(frame.data() + kIvfFrameHeaderSize, rest).empty()) {
    frame.erase(frame.begin(), frame.begin() + kIvfFrameHeaderSize);
  }
}

// Unwraps nested lengths: 05 04 03 0A 01 00 is a temporal unit of 5 bytes, a frame unit of 4 and
// an OBU of 3, and becomes 0A 01 00. The result is built apart, so every early return leaves
// `frame` untouched. A low-overhead buffer starting with 12 00 is turned away at the latest by its
// zero, which is no valid frame unit size.
void ConvertAnnexBToLowOverheadIfPresent(std::vector<uint8_t> &frame) {
  const uint8_t *data = frame.data();
  const std::size_t size = frame.size();
  std::size_t position = 0;
  uint64_t temporal_unit_size = 0;
  if (!ReadLeb128(data, size, position, temporal_unit_size) || temporal_unit_size == 0 ||
      temporal_unit_size != size - position) {
    return;
  }
  std::vector<uint8_t> out;
  out.reserve(size);
  while (position < size) {
    uint64_t frame_unit_size = 0;
    if (!ReadLeb128(data, size, position, frame_unit_size) || frame_unit_size == 0 ||
        frame_unit_size > size - position) {
      return;
    }
    const std::size_t frame_unit_end = position + static_cast<std::size_t>(frame_unit_size);
    while (position < frame_unit_end) {
      uint64_t obu_length = 0;
      if (!ReadLeb128(data, frame_unit_end, position, obu_length) || obu_length == 0 ||
          obu_length > frame_unit_end - position) {
        return;
      }
      const std::size_t obu_end = position + static_cast<std::size_t>(obu_length);
      const uint8_t header = data[position];
      const std::size_t header_size = (header & kExtensionFlag) != 0 ? 2 : 1;
      if (obu_length < header_size) {
        return;
      }
      // An OBU may also state its own size; it has to agree with the outer length.
      if ((header & kHasSizeField) != 0) {
        std::size_t size_at = position + header_size;
        uint64_t obu_size = 0;
        if (!ReadLeb128(data, obu_end, size_at, obu_size) || obu_size != obu_end - size_at) {
          return;
        }
      }
      out.insert(out.end(), data + position, data + obu_end);
      position = obu_end;
    }
  }
  if (!out.empty() && !ParseObus(out.data(), out.size()).empty()) {
    frame = std::move(out);
  }
}

void StripNonTransferObusIfPresent(std::vector<uint8_t> &frame) {
  const std::vector<ObuSpan> obus = ParseObus(frame.data(), frame.size());
  if (obus.empty()) {
    return;
  }
  std::size_t covered = 0;
  bool contiguous = true;
  for (const ObuSpan &obu : obus) {
    if (obu.offset != covered) {
      contiguous = false;
      break;
    }
    covered += obu.size;
  }
  // Spans that join up from the first byte to the last mean nothing was skipped, so the copy is
  // saved.
  if (contiguous && covered == frame.size()) {
    return;
  }
  std::vector<uint8_t> out;
  out.reserve(frame.size());
  for (const ObuSpan &obu : obus) {
    out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(obu.offset),
               frame.begin() + static_cast<std::ptrdiff_t>(obu.offset + obu.size));
  }
  frame = std::move(out);
}

// The IVF header is the outermost wrapping and hides the lengths behind it, so it goes first. The
// last step reads low-overhead OBUs and needs the Annex B prefixes gone.
void NormalizeForRtp(std::vector<uint8_t> &frame) {
  StripIvfFrameHeaderIfPresent(frame);
  ConvertAnnexBToLowOverheadIfPresent(frame);
  StripNonTransferObusIfPresent(frame);
}

bool IsWebRtcParseable(const uint8_t *data, std::size_t size) {
  return size != 0 && !ParseObus(data, size).empty();
}

} // namespace livekit::av1
