// The encrypted media chunk: how one piece of an attachment is sealed under the file key.
//
// Current form, n + 60 bytes: the magic "QSS1", a 16-byte chunk salt, then the sealed bytes of
// the piece (24-byte nonce, ciphertext, 16-byte tag). Each chunk has its own key and AAD, both
// bound to its salt and to the chunk number the caller gives, so chunks cannot be swapped,
// reordered or moved to another file without failing to open. The legacy form (read only) is
// the sealed bytes under the file key itself with the AAD "legacy-chunk"; any chunk that does
// not start with the magic is read as legacy.
//
// Callers keep each piece at most `max_piece_bytes`, so no chunk exceeds 1 MiB. Pure functions
// plus the system's random source: safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/crypto.hpp"

namespace client_core::media_chunk {

inline constexpr std::array<uint8_t, 4> magic = {'Q', 'S', 'S', '1'};
inline constexpr std::size_t salt_bytes = 16;
inline constexpr std::size_t header_bytes = magic.size() + salt_bytes;
inline constexpr std::size_t overhead = header_bytes + crypto::sealed_overhead;
inline constexpr std::size_t max_chunk_bytes = 1'048'576;
inline constexpr std::size_t max_piece_bytes = max_chunk_bytes - overhead;
static_assert(overhead == 60 && max_piece_bytes == 1'048'516);

// The scheme name attachment records carry for files in this format, and for streaming
// variants; also the label the chunk key and AAD start with.
inline constexpr std::string_view scheme = "secretstream-xchacha20poly1305:v1";
inline constexpr std::string_view streaming_scheme = "secretstream-xchacha20poly1305-hls:v1";
inline constexpr std::string_view chunk_key_label = "secretstream-xchacha20poly1305:v1/chunk/";
static_assert(scheme.size() == 33 && chunk_key_label.size() == 40);
inline constexpr std::size_t aad_bytes = scheme.size() + salt_bytes + 8;
static_assert(aad_bytes == 57);

using Salt = std::array<uint8_t, salt_bytes>;

// HKDF-SHA256(salt, IKM = file key, info = label ‖ number as 8 bytes big-endian), 32 bytes.
crypto::Result<crypto::SecretKey> stream_chunk_key(const crypto::SecretKey &file_key,
                                                   const Salt &salt, uint64_t chunk_number);
// scheme ‖ salt ‖ number as 8 bytes big-endian.
std::array<uint8_t, aad_bytes> stream_chunk_aad(const Salt &salt, uint64_t chunk_number);

std::expected<std::vector<uint8_t>, std::string>
encrypt_secretstream_chunk(std::string_view file_key_text, uint64_t chunk_number,
                           std::span<const uint8_t> plaintext);
std::expected<std::vector<uint8_t>, std::string>
decrypt_secretstream_chunk(std::string_view file_key_text, uint64_t chunk_number,
                           std::span<const uint8_t> chunk);

// The same with the key already decoded, for callers sealing or opening many chunks of a file.
std::expected<std::vector<uint8_t>, std::string>
encrypt_chunk_with_decoded_key(const crypto::SecretKey &file_key, uint64_t chunk_number,
                               std::span<const uint8_t> plaintext);
std::expected<std::vector<uint8_t>, std::string>
decrypt_chunk_with_decoded_key(const crypto::SecretKey &file_key, uint64_t chunk_number,
                               std::span<const uint8_t> chunk);

} // namespace client_core::media_chunk
