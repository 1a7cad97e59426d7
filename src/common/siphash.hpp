// SipHash-1-3 (one compression and three finalisation rounds), the keyed 64-bit hash that other
// clients order their shuffled lists with; ours must give the same order. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>

namespace common::siphash {

uint64_t siphash13(std::span<const uint8_t> data, uint64_t k0 = 0, uint64_t k1 = 0);

} // namespace common::siphash
