// Argon2 hashes in the PHC string form, over libargon2:
//
//   "$" algorithm [ "$v=" version ] "$m=" memory ",t=" passes ",p=" lanes "$" salt "$" hash
//
// with the algorithm "argon2id", "argon2i" or "argon2d", the version 16 or 19 (19 when the field
// is absent), and salt and hash in standard base64 without padding.
//
// The reader is strict, since the text comes from a database row that may be damaged: decimal
// numbers without sign or leading zeros, exactly the three parameters in that order, canonical
// base64, nothing after the hash. It also bounds the costs, so a damaged row can neither exhaust
// memory nor hold the interface thread: any accepted string verifies in about a second or less.
// Every refusal is an error value; costs past the bounds are told apart from a malformed string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/crypto.hpp"

namespace client_core::storage::argon2_phc {

enum class Algorithm { argon2d, argon2i, argon2id };

// The version numbers as the PHC string writes them (0x10 and 0x13).
inline constexpr uint32_t version_16 = 16;
inline constexpr uint32_t version_19 = 19;

struct Parameters {
  uint32_t memory_kib = 0;
  uint32_t passes = 0;
  uint32_t lanes = 0;
  bool operator==(const Parameters &) const = default;
};

// Bounds of what the reader accepts. The program itself writes 19456 KiB, 2 passes, 1 lane, about
// a quarter of a second here; the time grows with memory times passes (lanes run one after the
// other), so that product is bounded too, at about four times the program's own.
inline constexpr uint32_t max_memory_kib = 64u * 1024; // 64 MiB
inline constexpr uint32_t max_passes = 64;
inline constexpr uint64_t max_memory_kib_passes = 128u * 1024;
inline constexpr uint32_t max_lanes = 64;
static_assert(uint64_t{19456} * 2 * 3 < max_memory_kib_passes);
inline constexpr std::size_t min_salt_bytes = 8;
inline constexpr std::size_t max_salt_bytes = 1024;
inline constexpr std::size_t min_hash_bytes = 4;
inline constexpr std::size_t max_hash_bytes = 1024;

struct PhcHash {
  Algorithm algorithm = Algorithm::argon2id;
  uint32_t version = version_19;
  Parameters parameters;
  std::vector<uint8_t> salt;
  crypto::SecretBytes hash;
};

// Why a string was refused: its form, or costs past the bounds (a string that may be sound but
// would take too long or too much memory to verify).
enum class Refusal { malformed, too_costly };

struct ParseError {
  Refusal refusal = Refusal::malformed;
  std::string text; // "invalid Argon2 PHC string: " and the reason
};

std::expected<PhcHash, ParseError> parse_checked(std::string_view text);
// `parse_checked` with the error text alone.
std::expected<PhcHash, std::string> parse(std::string_view text);

// Always writes the version field.
std::string format(const PhcHash &hash);

// The raw Argon2 output of `length` bytes. The error is libargon2's own message.
std::expected<crypto::SecretBytes, std::string>
compute(Algorithm algorithm, uint32_t version, const Parameters &parameters,
        std::span<const uint8_t> secret, std::span<const uint8_t> salt, std::size_t length);

// Whether `secret` hashes to the hash of a parsed PHC string, compared in constant time. A
// computation that fails is an error.
std::expected<bool, std::string> verify(const PhcHash &hash, std::span<const uint8_t> secret);
// The same from the text; a string that does not parse is an error too.
std::expected<bool, std::string> verify(std::string_view phc, std::span<const uint8_t> secret);

} // namespace client_core::storage::argon2_phc
