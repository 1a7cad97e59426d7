/*
 * Writes and reads the trailer that carries metadata with an encoded frame. BuildTrailerPayload
 * lays out tag, length and value elements followed by a total-length byte and the magic, and
 * ParseTrailerPayload reads that layout back. AppendTrailer and ExtractTrailer place it at the
 * frame's end, or for AV1 hand over to the av1 namespace, which wraps it in a metadata OBU near
 * the front. The end-of-frame reader works backwards from the magic, so those last five bytes must
 * keep their order and size.
 */
#include "native/packet_trailer_format.hpp"

#include <gst/gst.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace livekit_ffi {
namespace {

constexpr uint8_t kTagUserTimestamp = 1;
constexpr uint8_t kTagFrameId = 2;
constexpr uint8_t kTagUserData = 3;
// Elements, length byte and magic fit in 255 bytes; the length byte itself is at most 250.
constexpr std::size_t kElementBudget = 248;
constexpr uint8_t kMaxLengthByte = 0xFA;

constexpr int kObuMetadata = 5;
constexpr int kObuSequenceHeader = 1;
constexpr int kObuTemporalDelimiter = 2;
constexpr uint8_t kMetadataObuHeader = 0x2A; // type 5, has_size_field
constexpr uint8_t kMetadataTypeTrailer = 0x1F;

// The size test also lets callers read the length byte at size - 5.
bool ends_in_magic(std::span<const uint8_t> bytes) {
  return bytes.size() > 4 && std::equal(std::begin(kPacketTrailerMagic),
                                        std::end(kPacketTrailerMagic), bytes.end() - 4);
}

void put_inverted_be(std::vector<uint8_t> &out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out.push_back(static_cast<uint8_t>(~(value >> (8 * i))));
  }
}

uint64_t get_inverted_be(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (uint8_t b : bytes) {
    value = value << 8 | static_cast<uint8_t>(~b);
  }
  return value;
}

// Seven bits a byte, lowest group first, with the top bit set while more follow: 200 becomes C8
// 01. Zero still writes one byte.
void put_leb128(std::vector<uint8_t> &out, uint64_t value) {
  do {
    const auto byte = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    out.push_back(value != 0 ? static_cast<uint8_t>(byte | 0x80) : byte);
  } while (value != 0);
}

// One OBU header at `position`: its type, where its payload starts and where it ends.
struct ObuHeader {
  int type = 0;
  bool has_size = false;
  std::size_t payload = 0;
  std::size_t end = 0;
};

// Each header returned has `end` beyond `position`, so loops that jump there finish. Gives nullopt
// past the end of the frame, on a set top bit, or when the extension byte or the stated size does
// not fit.
std::optional<ObuHeader> read_obu(std::span<const uint8_t> frame, std::size_t position) {
  if (position >= frame.size()) {
    return std::nullopt;
  }
  const uint8_t header = frame[position];
  if ((header & 0x80) != 0) {
    return std::nullopt;
  }
  ObuHeader obu;
  obu.type = (header >> 3) & 0x0F;
  obu.has_size = (header & 0x02) != 0;
  std::size_t at = position + 1;
  if ((header & 0x04) != 0) {
    if (at >= frame.size()) {
      return std::nullopt;
    }
    ++at;
  }
  obu.payload = at;
  if (obu.has_size) {
    uint64_t size = 0;
    if (!av1::ReadLeb128(frame, at, size) || size > frame.size() - at) {
      return std::nullopt;
    }
    obu.payload = at;
    obu.end = at + static_cast<std::size_t>(size);
  } else {
    // Without a size field the OBU runs to the end of the frame, so nothing can follow it.
    obu.end = frame.size();
  }
  return obu;
}

} // namespace

std::vector<uint8_t> BuildTrailerPayload(uint64_t user_timestamp, uint32_t frame_id,
                                         std::span<const uint8_t> user_data) {
  // Zero stands for absent in both fields: such an element is left out, and the parser's default
  // gives the zero back. Each element costs 2 bytes of tag and length plus 8 or 4 of value.
  const std::size_t fixed = (user_timestamp != 0 ? 10 : 0) + (frame_id != 0 ? 6 : 0);
  // The user data's own tag and length are outside this budget. With both fixed elements 248 - 16
  // leaves 232 bytes, and 16 + 2 + 232 + 5 comes to 255, the most one length byte can state.
  const std::size_t budget = kElementBudget - fixed;
  bool with_data = !user_data.empty();
  if (with_data && user_data.size() > budget) {
    GST_WARNING("BuildTrailerPayload dropping user_data: %zu bytes exceeds remaining trailer "
                "budget (%zu bytes)",
                user_data.size(), budget);
    with_data = false;
  }
  if (user_timestamp == 0 && frame_id == 0 && !with_data) {
    return {};
  }
  std::vector<uint8_t> out;
  out.reserve(fixed + (with_data ? 2 + user_data.size() : 0) + 5);
  if (user_timestamp != 0) {
    out.push_back(static_cast<uint8_t>(~kTagUserTimestamp));
    out.push_back(static_cast<uint8_t>(~8u));
    put_inverted_be(out, user_timestamp, 8);
  }
  if (frame_id != 0) {
    out.push_back(static_cast<uint8_t>(~kTagFrameId));
    out.push_back(static_cast<uint8_t>(~4u));
    put_inverted_be(out, frame_id, 4);
  }
  if (with_data) {
    out.push_back(static_cast<uint8_t>(~kTagUserData));
    out.push_back(static_cast<uint8_t>(~user_data.size()));
    for (uint8_t b : user_data) {
      out.push_back(static_cast<uint8_t>(~b));
    }
  }
  // Counts the whole trailer: the elements so far, this byte and the four of magic. A lone frame
  // id gives 6 + 5 = 11, stored as F4.
  out.push_back(static_cast<uint8_t>(~(out.size() + 5)));
  out.insert(out.end(), std::begin(kPacketTrailerMagic), std::end(kPacketTrailerMagic));
  return out;
}

std::optional<PacketTrailerMetadata> ParseTrailerPayload(std::span<const uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // The stated total must equal the span's size, so a caller cuts the trailer out first. The last
  // test asks for room for at least one tag and length.
  if (!ends_in_magic(bytes) || bytes[n - 5] > kMaxLengthByte ||
      n != static_cast<uint8_t>(~bytes[n - 5]) || n - 5 < 2) {
    return std::nullopt;
  }
  const std::span<const uint8_t> elements = bytes.first(n - 5);
  PacketTrailerMetadata metadata;
  bool found = false;
  std::size_t position = 0;
  while (position + 2 <= elements.size()) {
    const auto tag = static_cast<uint8_t>(~elements[position]);
    const std::size_t length = static_cast<uint8_t>(~elements[position + 1]);
    const std::size_t end = position + 2 + length;
    // An element that runs past the end stops the scan, but those already read are kept.
    if (end > elements.size()) {
      break;
    }
    const std::span<const uint8_t> value = elements.subspan(position + 2, length);
    if (tag == kTagUserTimestamp && length == 8) {
      metadata.user_timestamp = get_inverted_be(value);
      found = true;
    } else if (tag == kTagFrameId && length == 4) {
      metadata.frame_id = static_cast<uint32_t>(get_inverted_be(value));
      found = true;
    } else if (tag == kTagUserData) {
      metadata.user_data.resize(length);
      std::transform(value.begin(), value.end(), metadata.user_data.begin(),
                     [](uint8_t b) { return static_cast<uint8_t>(~b); });
      found = true;
    }
    // Elements with an unknown tag or an unexpected length are skipped by their length, so they do
    // not hide the ones after them. A repeated tag overwrites the earlier value.
    position = end;
  }
  if (!found) {
    return std::nullopt;
  }
  return metadata;
}

std::vector<uint8_t> AppendTrailer(std::span<const uint8_t> frame, uint64_t user_timestamp,
                                   uint32_t frame_id, std::span<const uint8_t> user_data,
                                   bool av1) {
  const std::vector<uint8_t> trailer = BuildTrailerPayload(user_timestamp, frame_id, user_data);
  if (trailer.empty()) {
    return {frame.begin(), frame.end()};
  }
  if (av1) {
    return av1::InsertTrailerObu(frame, trailer);
  }
  std::vector<uint8_t> out;
  out.reserve(frame.size() + trailer.size());
  out.insert(out.end(), frame.begin(), frame.end());
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// `stripped` must not be the vector that `frame` views, since assign would read from storage it is
// overwriting.
std::optional<PacketTrailerMetadata> ExtractTrailer(std::span<const uint8_t> frame,
                                                    std::vector<uint8_t> &stripped, bool av1) {
  if (av1) {
    return av1::ExtractTrailer(frame, stripped);
  }
  if (ends_in_magic(frame)) {
    const uint8_t length_byte = frame[frame.size() - 5];
    const std::size_t length = static_cast<uint8_t>(~length_byte);
    // A lying length byte leaves the frame as it is; nothing before the frame is read.
    if (length_byte <= kMaxLengthByte && length <= frame.size()) {
      if (auto metadata = ParseTrailerPayload(frame.last(length))) {
        stripped.assign(frame.begin(), frame.end() - static_cast<std::ptrdiff_t>(length));
        return metadata;
      }
    }
  }
  stripped.assign(frame.begin(), frame.end());
  return std::nullopt;
}

namespace av1 {

bool IsAv1Frame(std::string_view mime_type) {
  std::string lower(mime_type);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("av1") != std::string::npos;
}

// On failure `position` and `value` stay as they were. AC 02 reads as 0x2C + (2 << 7) = 300.
bool ReadLeb128(std::span<const uint8_t> data, std::size_t &position, uint64_t &value) {
  uint64_t result = 0;
  std::size_t at = position;
  for (int i = 0; i < 8; ++i) {
    if (at >= data.size()) {
      return false;
    }
    const uint8_t byte = data[at++];
    result |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      value = result;
      position = at;
      return true;
    }
  }
  return false;
}

std::vector<uint8_t> InsertTrailerObu(std::span<const uint8_t> frame,
                                      std::span<const uint8_t> trailer) {
  std::vector<uint8_t> obu{kMetadataObuHeader};
  put_leb128(obu, 1 + trailer.size());
  obu.push_back(kMetadataTypeTrailer);
  obu.insert(obu.end(), trailer.begin(), trailer.end());

  // Only a sequence header moves the insertion point; a temporal delimiter is stepped over and the
  // first other type ends the scan. With 12 00 0A 01 xx and then a frame OBU, the delimiter ends
  // at 2 and the sequence header at 5, so the new OBU goes in at 5.
  std::size_t point = 0;
  std::size_t position = 0;
  while (position < frame.size()) {
    const std::optional<ObuHeader> header = read_obu(frame, position);
    if (!header) {
      // An unreadable header cancels the point found so far, and the OBU goes in front of the
      // whole frame.
      point = 0;
      break;
    }
    if (header->type == kObuTemporalDelimiter) {
      position = header->end;
    } else if (header->type == kObuSequenceHeader) {
      point = header->end;
      if (!header->has_size) {
        break;
      }
      position = header->end;
    } else {
      break;
    }
  }
  std::vector<uint8_t> out;
  out.reserve(frame.size() + obu.size());
  out.insert(out.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(point));
  out.insert(out.end(), obu.begin(), obu.end());
  out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(point), frame.end());
  return out;
}

std::optional<PacketTrailerMetadata> ExtractTrailer(std::span<const uint8_t> frame,
                                                    std::vector<uint8_t> &stripped) {
  std::size_t position = 0;
  while (position < frame.size()) {
    const std::optional<ObuHeader> header = read_obu(frame, position);
    if (!header) {
      break;
    }
    if (header->type == kObuMetadata) {
      const std::span<const uint8_t> payload =
          frame.subspan(header->payload, header->end - header->payload);
      std::size_t at = 0;
      uint64_t metadata_type = 0;
      // Metadata OBUs of other types, or with a payload that is not exactly one trailer, stay in
      // the frame and the search goes on.
      if (ReadLeb128(payload, at, metadata_type) && metadata_type == kMetadataTypeTrailer) {
        if (auto metadata = ParseTrailerPayload(payload.subspan(at))) {
          stripped.assign(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(position));
          stripped.insert(stripped.end(), frame.begin() + static_cast<std::ptrdiff_t>(header->end),
                          frame.end());
          return metadata;
        }
      }
    }
    position = header->end;
  }
  stripped.assign(frame.begin(), frame.end());
  return std::nullopt;
}

} // namespace av1
} // namespace livekit_ffi
