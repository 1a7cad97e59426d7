// The QP of the last slice of an Annex B access unit, read with GStreamer's H.264 parser.
#pragma once

#include <cstdint>
#include <vector>

namespace livekit_ffi {

// -1 when the data holds no slice whose parameter sets it also holds.
int last_slice_qp(const std::vector<uint8_t> &access_unit);

} // namespace livekit_ffi
