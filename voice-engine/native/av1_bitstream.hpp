// AV1 access units brought into the one form the RTP packetizer takes: low-overhead OBUs without
// temporal delimiters, tile lists or padding, with a sequence header on every key frame. An IVF
// file or frame header is removed and Annex B length prefixes are unwrapped. A buffer that cannot
// be understood is left as it came; `IsWebRtcParseable` tells the caller whether the result is
// usable. Nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace livekit::av1 {

inline constexpr int kObuSequenceHeader = 1;
inline constexpr int kObuTemporalDelimiter = 2;
inline constexpr int kObuTileList = 8;
inline constexpr int kObuPadding = 15;

struct ObuSpan {
  std::size_t offset = 0;
  std::size_t size = 0; // header, size field and payload
  int obu_type = 0;
};

// Unsigned LEB128 of at most 9 bytes; advances `position` past it on success.
bool ReadLeb128(const uint8_t *data, std::size_t size, std::size_t &position, uint64_t &value);

// The OBUs that are transferred; empty on any malformed OBU.
std::vector<ObuSpan> ParseObus(const uint8_t *data, std::size_t size);
bool HasSequenceHeaderObu(const uint8_t *data, std::size_t size);
bool ExtractSequenceHeaderObu(const uint8_t *data, std::size_t size, std::vector<uint8_t> *out);
void EnsureSequenceHeaderOnKeyframe(std::vector<uint8_t> &frame,
                                    const std::vector<uint8_t> &sequence_header);

void StripIvfFrameHeaderIfPresent(std::vector<uint8_t> &frame);
void ConvertAnnexBToLowOverheadIfPresent(std::vector<uint8_t> &frame);
void StripNonTransferObusIfPresent(std::vector<uint8_t> &frame);
// IVF, then Annex B, then the non-transferred OBUs.
void NormalizeForRtp(std::vector<uint8_t> &frame);
bool IsWebRtcParseable(const uint8_t *data, std::size_t size);

} // namespace livekit::av1
