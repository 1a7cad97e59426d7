// Whether NVENC encoding is usable on this machine, probed once per process: CUDA usable, the
// encode library present with both entry points, a driver supporting API 12.0, and an encode
// session that opens on a temporary context of the probe's own. AV1 is reported beside it.
// The machine does not change under a running worker, so the answer and its log lines come
// once.
#pragma once

namespace livekit_ffi {

struct NvencProbeResult {
  bool nvenc_available = false;
  bool av1_supported = false;
};

// Runs the probe on the first call; concurrent first callers wait for it.
NvencProbeResult CachedNvencProbe();

// For tests: the next `CachedNvencProbe` probes again.
void forget_nvenc_probe_for_testing();

} // namespace livekit_ffi
