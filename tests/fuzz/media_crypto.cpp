// Media chunks and encrypted texts under a fixed key: foreign chunks and texts are refused
// cleanly, what is sealed opens again only at its own chunk number, and strict base64 has one
// spelling per byte string.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/media_chunk.hpp"
#include "common/encoding.hpp"
#include "common/utf8.hpp"
#include "fuzz_support.hpp"

namespace crypto = client_core::crypto;
namespace media_chunk = client_core::media_chunk;
using velmora::fuzz::check;

namespace {
// The keys of the test vectors, so seeds taken from them open and reach the inner readers.
constexpr std::string_view key_text = "CyxS/EwXQoUmOMSlvIVqCa3zQaeHFAVqdz2Yk+ORK9Y=";
constexpr std::string_view file_key_text = "FzlCe7xKrZlO2CSu8JgEBzfpcVLbvx5bocxyqZOAasM=";
constexpr uint64_t vector_chunk_number = 72623859790382856;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  const std::span<const uint8_t> bytes(data, size);

  namespace encoding = common::encoding;
  for (const auto form : {encoding::Base64::standard, encoding::Base64::standard_unpadded,
                          encoding::Base64::url_unpadded}) {
    if (const auto decoded = encoding::decode_base64(text, form))
      check(encoding::base64(*decoded, form) == text, "the strict codec is canonical");
  }
  if (const auto decoded = crypto::base64_decode(text))
    check(crypto::base64_encode(decoded->span()) == text, "strict base64 is canonical");
  (void)crypto::decode_key(text);
  (void)crypto::decrypt_text(key_text, text);
  (void)media_chunk::decrypt_secretstream_chunk(file_key_text, vector_chunk_number, bytes);

  if (size <= media_chunk::max_piece_bytes) {
    const auto sealed = media_chunk::encrypt_secretstream_chunk(key_text, 7, bytes);
    check(sealed.has_value(), "a piece within the limit is sealed");
    const auto opened = media_chunk::decrypt_secretstream_chunk(key_text, 7, *sealed);
    check(opened && *opened == std::vector<uint8_t>(bytes.begin(), bytes.end()),
          "a sealed chunk opens at its number");
    check(!media_chunk::decrypt_secretstream_chunk(key_text, 8, *sealed),
          "a sealed chunk does not open at another number");
  }
  if (common::utf8::valid(text)) {
    const auto encrypted = crypto::encrypt_text(key_text, text);
    check(encrypted.has_value(), "any text is encrypted");
    const auto decrypted = crypto::decrypt_text(key_text, *encrypted);
    check(decrypted && *decrypted == text, "an encrypted text decrypts to itself");
  }
  return 0;
}
