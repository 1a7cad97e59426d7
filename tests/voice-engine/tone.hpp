// What a test's sound server plays: a second of its speaker sink, and one tone's strength in it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "client_core/child_process.hpp"
#include "support/scoped_env.hpp"

namespace velmora::testing {

// The strength of one frequency in 48 kHz mono samples (Goertzel), per sample.
inline double tone_strength(const std::vector<int16_t> &samples, double frequency) {
  if (samples.empty()) {
    return 0;
  }
  const double w = 2.0 * std::numbers::pi * frequency / 48000.0;
  const double c = 2.0 * std::cos(w);
  double s1 = 0;
  double s2 = 0;
  for (int16_t sample : samples) {
    const double s0 = sample + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

// A second of what the sink "vsink" of the sound server `server` (none: PULSE_SERVER's) plays.
inline std::vector<int16_t> record_speaker(const std::optional<std::string> &server = {}) {
  std::optional<ScopedEnv> env;
  if (server) {
    env.emplace("PULSE_SERVER", *server);
  }
  std::vector<int16_t> samples;
  // A loaded machine may start the recorder late in its second: a recording shorter than the
  // half second the checks need is taken again.
  for (int attempt = 0; attempt < 5 && samples.size() <= 24000; ++attempt) {
    auto captured = client_core::child_process::run_captured(
        {"timeout", "1", "parec", "--raw", "--device=vsink.monitor", "--format=s16le",
         "--rate=48000", "--channels=1"},
        {}, 1 << 20, 1 << 12);
    if (!captured) {
      continue;
    }
    samples.resize(captured->output.size() / 2);
    std::memcpy(samples.data(), captured->output.data(), samples.size() * 2);
  }
  return samples;
}

// Whether a recording carries `wanted` clearly and not `other`.
inline bool carries(const std::vector<int16_t> &samples, double wanted, double other) {
  return samples.size() > 24000 && tone_strength(samples, wanted) > 300 &&
         tone_strength(samples, wanted) > 10 * tone_strength(samples, other);
}

inline bool silent_at(const std::vector<int16_t> &samples, double frequency) {
  return samples.size() > 24000 && tone_strength(samples, frequency) < 30;
}

} // namespace velmora::testing
