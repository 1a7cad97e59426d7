/*
 * Seals and opens single pieces of an attachment. Encryption draws a fresh salt, derives the
 * chunk's key from the file key, the salt and the chunk number, and puts the magic and the salt in
 * front of the sealed bytes. Decryption looks for the magic first: with it, key and AAD are
 * rebuilt from the stored salt and the caller's number, and without it the bytes are opened under
 * the file key itself. The entry points that take the key as text decode it and hand on to the
 * decoded-key ones.
 */
#include "client_core/media_chunk.hpp"

#include <algorithm>
#include <cstring>

namespace client_core::media_chunk {
namespace {

// Fills from the last byte backwards, so the result does not depend on the machine's byte order:
// 258 gives six zero bytes, then 1 and 2. `out` needs room for 8 bytes.
void put_big_endian(uint8_t *out, uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

// The size test must come first, as std::equal reads four bytes of the chunk without knowing where
// it ends.
bool has_magic(std::span<const uint8_t> chunk) {
  return chunk.size() > 3 && std::equal(magic.begin(), magic.end(), chunk.begin());
}

} // namespace

crypto::Result<crypto::SecretKey> stream_chunk_key(const crypto::SecretKey &file_key,
                                                   const Salt &salt, uint64_t chunk_number) {
  // 40 label bytes and 8 number bytes, 48 in all.
  std::array<uint8_t, chunk_key_label.size() + 8> info{};
  std::memcpy(info.data(), chunk_key_label.data(), chunk_key_label.size());
  put_big_endian(info.data() + chunk_key_label.size(), chunk_number);
  auto derived = crypto::hkdf_sha256(salt, file_key.span(), info, crypto::key_bytes);
  if (!derived) return std::unexpected(std::move(derived.error()));
  // The fixed-size span below needs exactly `key_bytes` bytes, so the length is checked before it
  // is made.
  if (derived->size() != crypto::key_bytes)
    return std::unexpected(std::string("key derivation failed"));
  return crypto::SecretKey(
      std::span<const uint8_t, crypto::key_bytes>(derived->data(), crypto::key_bytes));
}

std::array<uint8_t, aad_bytes> stream_chunk_aad(const Salt &salt, uint64_t chunk_number) {
  std::array<uint8_t, aad_bytes> aad{};
  std::memcpy(aad.data(), scheme.data(), scheme.size());
  std::memcpy(aad.data() + scheme.size(), salt.data(), salt.size());
  // The number starts at 33 + 16 = 49 and fills the last 8 of the 57 bytes.
  put_big_endian(aad.data() + scheme.size() + salt.size(), chunk_number);
  return aad;
}

std::expected<std::vector<uint8_t>, std::string>
encrypt_chunk_with_decoded_key(const crypto::SecretKey &file_key, uint64_t chunk_number,
                               std::span<const uint8_t> plaintext) {
  Salt salt{};
  crypto::random_bytes(salt);
  auto key = stream_chunk_key(file_key, salt, chunk_number);
  if (!key) return std::unexpected(std::move(key.error()));
  const auto aad = stream_chunk_aad(salt, chunk_number);
  auto sealed = crypto::encrypt_bytes_with_decoded_key(*key, plaintext, aad);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // The header goes in front of the sealed bytes in place: one allocation of the final size.
  std::vector<uint8_t> chunk = std::move(*sealed);
  // Shifts the sealed bytes up by 20; the magic and the salt then overwrite the zeros.
  chunk.insert(chunk.begin(), header_bytes, 0);
  std::copy(magic.begin(), magic.end(), chunk.begin());
  std::copy(salt.begin(), salt.end(), chunk.begin() + magic.size());
  return chunk;
}

std::expected<std::vector<uint8_t>, std::string>
decrypt_chunk_with_decoded_key(const crypto::SecretKey &file_key, uint64_t chunk_number,
                               std::span<const uint8_t> chunk) {
  crypto::Result<crypto::SecretBytes> opened;
  if (has_magic(chunk)) {
    // 20 header bytes, 24 nonce bytes and one more make 45, the shortest chunk let through, so the
    // salt copy and the subspan below stay inside the chunk.
    if (chunk.size() < header_bytes + crypto::nonce_bytes + 1)
      return std::unexpected(std::string("encrypted stream chunk is too short"));
    Salt salt{};
    std::copy_n(chunk.begin() + magic.size(), salt_bytes, salt.begin());
    auto key = stream_chunk_key(file_key, salt, chunk_number);
    if (!key) return std::unexpected(std::move(key.error()));
    const auto aad = stream_chunk_aad(salt, chunk_number);
    opened = crypto::decrypt_bytes_with_decoded_key(*key, chunk.subspan(header_bytes), aad);
  } else {
    opened = crypto::decrypt_bytes_with_decoded_key(file_key, chunk,
                                                    crypto::bytes_of(crypto::legacy_chunk_aad));
  }
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Copies the plaintext into an ordinary vector, as `opened` ends with this call.
  return std::vector<uint8_t>(opened->data(), opened->data() + opened->size());
}

std::expected<std::vector<uint8_t>, std::string>
encrypt_secretstream_chunk(std::string_view file_key_text, uint64_t chunk_number,
                           std::span<const uint8_t> plaintext) {
  auto key = crypto::decode_key(file_key_text);
  if (!key) return std::unexpected(std::move(key.error()));
  return encrypt_chunk_with_decoded_key(*key, chunk_number, plaintext);
}

std::expected<std::vector<uint8_t>, std::string>
decrypt_secretstream_chunk(std::string_view file_key_text, uint64_t chunk_number,
                           std::span<const uint8_t> chunk) {
  // A chunk with the magic that is too short fails before the key is looked at.
  if (has_magic(chunk) && chunk.size() < header_bytes + crypto::nonce_bytes + 1)
    return std::unexpected(std::string("encrypted stream chunk is too short"));
  auto key = crypto::decode_key(file_key_text);
  if (!key) return std::unexpected(std::move(key.error()));
  return decrypt_chunk_with_decoded_key(*key, chunk_number, chunk);
}

} // namespace client_core::media_chunk
