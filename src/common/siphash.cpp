/*
 * Mixes the input into four 64-bit words, eight bytes at a time, then runs the finishing rounds
 * and folds the words into one result.
 */
#include "common/siphash.hpp"

#include <bit>

namespace common::siphash {

namespace {

struct State {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

uint64_t little_endian(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

} // namespace

uint64_t siphash13(std::span<const uint8_t> data, uint64_t k0, uint64_t k1) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = data.size() - data.size() % 8;
  for (std::size_t off = 0; off < whole; off += 8)
    s.compress(little_endian(data.subspan(off, 8)));
  // The tail is at most 7 bytes, which leaves the top byte free for the length modulo 256: 10
  // bytes give one whole block, then 2 bytes with 10 in the top byte. This block is mixed in even
  // when the tail is empty.
  s.compress(little_endian(data.subspan(whole)) | (uint64_t{data.size() & 0xff} << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i)
    s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace common::siphash
