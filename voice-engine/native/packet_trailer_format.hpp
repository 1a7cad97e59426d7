// The packet trailer's bytes: per-frame metadata (user timestamp, frame id, user bytes) at the
// end of an encoded video frame, or inside one metadata OBU for AV1. Every byte but the magic is
// stored inverted. Pure functions; a missing or foreign trailer is never an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace livekit_ffi {

inline constexpr uint8_t kPacketTrailerMagic[4] = {'L', 'K', 'T', 'S'};
inline constexpr std::size_t kPacketTrailerMaxSize = 255;

struct PacketTrailerMetadata {
  uint64_t user_timestamp = 0;
  uint32_t frame_id = 0;
  uint32_t ssrc = 0; // filled by the receive table, never on the wire
  std::vector<uint8_t> user_data;
  bool operator==(const PacketTrailerMetadata &) const = default;
};

// The trailer alone; empty when there is nothing to write. User data over the budget left by
// the fixed elements is dropped with a warning, never cut.
std::vector<uint8_t> BuildTrailerPayload(uint64_t user_timestamp, uint32_t frame_id,
                                         std::span<const uint8_t> user_data);
// `bytes` must be exactly one trailer.
std::optional<PacketTrailerMetadata> ParseTrailerPayload(std::span<const uint8_t> bytes);

std::vector<uint8_t> AppendTrailer(std::span<const uint8_t> frame, uint64_t user_timestamp,
                                   uint32_t frame_id, std::span<const uint8_t> user_data, bool av1);
// `stripped` always receives the frame to pass on: without the trailer when one was found.
std::optional<PacketTrailerMetadata> ExtractTrailer(std::span<const uint8_t> frame,
                                                    std::vector<uint8_t> &stripped, bool av1);

namespace av1 {
// Lowercased MIME type containing "av1".
bool IsAv1Frame(std::string_view mime_type);
std::vector<uint8_t> InsertTrailerObu(std::span<const uint8_t> frame,
                                      std::span<const uint8_t> trailer);
std::optional<PacketTrailerMetadata> ExtractTrailer(std::span<const uint8_t> frame,
                                                    std::vector<uint8_t> &stripped);
// At most 8 bytes (56 bits).
bool ReadLeb128(std::span<const uint8_t> data, std::size_t &position, uint64_t &value);
} // namespace av1

} // namespace livekit_ffi
