/*
 * Seals pieces of media into chunks, opens them again, and checks that damaged, moved or misread
 * chunks are refused. The offsets used below follow one layout: 4 bytes of magic, 16 of salt, 24
 * of nonce, then the ciphertext with its 16-byte tag, so 60 bytes come on top of the piece. Salt
 * and chunk number go into both the chunk key and the AAD, which ties a chunk to its place. Data
 * without the magic takes the legacy path, where the number plays no part. Embedded vectors pin
 * these bytes, since a round trip alone would accept a changed format.
 */
#include "client_core/media_chunk.hpp"

#include <gtest/gtest.h>

#include "common/strict_json.hpp"

// Declared as arrays so that the names themselves are the addresses bounding the embedded JSON.
// The text's length is the distance between them; no terminating null is relied on.
extern "C" const char velmora_embed_chunk_vectors_begin[], velmora_embed_chunk_vectors_end[];

namespace {

using namespace client_core;
using namespace client_core::media_chunk;

// Text that does not decode fails the test but still returns, as an empty vector, so the caller
// runs on and may report further mismatches.
std::vector<uint8_t> decoded(std::string_view text) {
  auto bytes = crypto::base64_decode(text);
  EXPECT_TRUE(bytes) << text;
  return bytes ? std::vector<uint8_t>(bytes->data(), bytes->data() + bytes->size())
               : std::vector<uint8_t>{};
}

std::string new_key_text() {
  std::array<uint8_t, 32> key{};
  crypto::random_bytes(key);
  return crypto::base64_encode(key);
}

// A repeatable pattern rather than random bytes, so a test can build the expected plaintext again
// by size. It wraps at 256: index 36 gives 255 and index 37 gives 262 - 256 = 6.
std::vector<uint8_t> piece(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

nlohmann::json vectors() {
  auto parsed = common::strict_json::parse(
      std::string_view(velmora_embed_chunk_vectors_begin,
                       static_cast<std::size_t>(velmora_embed_chunk_vectors_end -
                                                velmora_embed_chunk_vectors_begin)));
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : nlohmann::json{};
}

TEST(MediaChunk, SizesOfFullAndEmptyPieces) {
  const std::string key = new_key_text();
  // The largest piece fills a chunk to exactly 1 MiB, so max_piece_bytes is 1,048,576 - 60 =
  // 1,048,516. A change to the layout's overhead must change that constant with it.
  auto full = encrypt_secretstream_chunk(key, 0, piece(max_piece_bytes));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->size(), 1'048'576u);
  EXPECT_TRUE(std::equal(magic.begin(), magic.end(), full->begin()));
  auto opened = decrypt_secretstream_chunk(key, 0, *full);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, piece(max_piece_bytes));

  auto empty = encrypt_secretstream_chunk(key, 0, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 60u);
  auto nothing = decrypt_secretstream_chunk(key, 0, *empty);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_TRUE(nothing->empty());
}

TEST(MediaChunk, OpensTheIndependentlyComposedVectors) {
  const nlohmann::json v = vectors();
  const std::string key = v["file_key"].get<std::string>();
  const uint64_t number = v["chunk_number"].get<uint64_t>();
  const std::vector<uint8_t> plaintext = decoded(v["plaintext"].get<std::string>());
  const std::vector<uint8_t> chunk = decoded(v["chunk"].get<std::string>());

  auto opened = decrypt_secretstream_chunk(key, number, chunk);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, plaintext);
  // The number is big-endian in both the key and the AAD: a neighbour or a byte-swapped number
  // does not open it.
  for (const uint64_t other : {number + 1, number - 1, uint64_t{0x0807060504030201}})
    EXPECT_EQ(decrypt_secretstream_chunk(key, other, chunk).error(), "decryption failed");

  auto file_key = crypto::decode_key(key);
  ASSERT_TRUE(file_key);
  Salt salt{};
  // The salt sits right after the 4 bytes of magic. With it the chunk key is derived separately
  // and compared, so a wrong derivation shows up apart from a wrong cipher.
  std::copy_n(chunk.begin() + 4, salt.size(), salt.begin());
  auto chunk_key = stream_chunk_key(*file_key, salt, number);
  ASSERT_TRUE(chunk_key);
  EXPECT_EQ(crypto::base64_encode(chunk_key->span()), v["chunk_key"].get<std::string>());

  auto empty = decrypt_secretstream_chunk(key, 0, decoded(v["empty_chunk"].get<std::string>()));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  // A legacy chunk opens whatever number is passed.
  const std::vector<uint8_t> legacy = decoded(v["legacy_chunk"].get<std::string>());
  for (const uint64_t any : {uint64_t{0}, uint64_t{7}, UINT64_MAX}) {
    auto plain = decrypt_secretstream_chunk(key, any, legacy);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, plaintext);
  }
  // A legacy chunk whose nonce happens to begin with the magic is read as the current form.
  std::vector<uint8_t> legacy_with_magic = legacy;
  std::copy(magic.begin(), magic.end(), legacy_with_magic.begin());
  EXPECT_EQ(decrypt_secretstream_chunk(key, 0, legacy_with_magic).error(), "decryption failed");
}

TEST(MediaChunk, AadLayout) {
  Salt salt{};
  for (size_t i = 0; i < salt.size(); ++i)
    salt[i] = static_cast<uint8_t>(0xA0 + i);
  // The AAD is 33 bytes of label, 16 of salt and 8 of number, 57 in all. The chosen number has
  // eight different bytes, so another byte order would be seen.
  const auto aad = stream_chunk_aad(salt, 0x0102030405060708);
  EXPECT_EQ(std::string(aad.begin(), aad.begin() + 33), "secretstream-xchacha20poly1305:v1");
  EXPECT_TRUE(std::equal(salt.begin(), salt.end(), aad.begin() + 33));
  EXPECT_EQ(std::vector<uint8_t>(aad.begin() + 49, aad.end()),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(MediaChunk, TamperedMovedAndWrongKeyChunksFail) {
  const std::string key = new_key_text();
  auto a = encrypt_secretstream_chunk(key, 4, piece(1000));
  auto b = encrypt_secretstream_chunk(key, 5, piece(1000));
  ASSERT_TRUE(a && b);

  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    uint64_t number;
    std::string key;
  };
  std::vector<Case> cases;
  // The offsets are the edges of each part of the 1060-byte chunk: 4 and 19 for the salt, 20 and
  // 43 for the nonce, 44 and 500 in the ciphertext, and the last byte of the tag.
  for (const size_t at :
       {size_t{4}, size_t{19}, size_t{20}, size_t{43}, size_t{44}, size_t{500}, a->size() - 1}) {
    std::vector<uint8_t> flipped = *a;
    flipped[at] ^= 0x01;
    cases.push_back({"one byte flipped", flipped, 4, key});
  }
  std::vector<uint8_t> swapped_a = *a, swapped_b = *b;
  std::swap_ranges(swapped_a.begin() + 4, swapped_a.begin() + 20, swapped_b.begin() + 4);
  cases.push_back({"salt of the neighbour", swapped_a, 4, key});
  cases.push_back({"neighbour with this salt", swapped_b, 5, key});
  cases.push_back({"wrong number", *a, 5, key});
  cases.push_back({"wrong key", *a, 4, new_key_text()});
  cases.push_back({"truncated", std::vector<uint8_t>(a->begin(), a->end() - 1), 4, key});
  std::vector<uint8_t> padded = *a;
  padded.push_back(0);
  cases.push_back({"padded", padded, 4, key});
  // One byte past the 44-byte prefix is enough to pass the length check, though it cannot hold a
  // tag. The failure is therefore the decryption one, not "too short".
  std::vector<uint8_t> at_45(a->begin(), a->begin() + 45);
  cases.push_back({"45 bytes with the magic", at_45, 4, key});
  for (const Case &c : cases)
    EXPECT_EQ(decrypt_secretstream_chunk(c.key, c.number, c.bytes).error(), "decryption failed")
        << c.what;
}

TEST(MediaChunk, ShortChunksAndBadKeys) {
  const std::string key = new_key_text();
  auto chunk = encrypt_secretstream_chunk(key, 0, piece(10));
  ASSERT_TRUE(chunk);
  // Magic, salt and nonce with nothing after them: 4 + 16 + 24 = 44 bytes, the longest input still
  // called too short in the current form.
  const std::vector<uint8_t> at_44(chunk->begin(), chunk->begin() + 44);
  EXPECT_EQ(decrypt_secretstream_chunk(key, 0, at_44).error(),
            "encrypted stream chunk is too short");
  EXPECT_EQ(
      decrypt_secretstream_chunk(key, 0, std::vector<uint8_t>(magic.begin(), magic.end())).error(),
      "encrypted stream chunk is too short");
  // Three bytes or fewer (even "QSS") are read as legacy.
  EXPECT_EQ(decrypt_secretstream_chunk(key, 0, std::vector<uint8_t>{'Q', 'S', 'S'}).error(),
            "encrypted payload is too short");
  EXPECT_EQ(decrypt_secretstream_chunk(key, 0, std::vector<uint8_t>(24, 9)).error(),
            "encrypted payload is too short");
  // A chunk whose magic is damaged is read as legacy and fails.
  std::vector<uint8_t> wrong_magic = *chunk;
  wrong_magic[0] = 'q';
  EXPECT_EQ(decrypt_secretstream_chunk(key, 0, wrong_magic).error(), "decryption failed");

  EXPECT_EQ(encrypt_secretstream_chunk("not base64!", 0, piece(1)).error(),
            "encryption key is not valid base64");
  // 31 bytes are valid base64 but no key, so this reaches the length check behind the decoding
  // check.
  EXPECT_EQ(encrypt_secretstream_chunk(crypto::base64_encode(piece(31)), 0, piece(1)).error(),
            "encryption key must be 32 bytes");
  // Blanks and line ends around the key text are ignored, so a key read with its newline still
  // opens the chunk.
  EXPECT_EQ(decrypt_secretstream_chunk(" " + key + "\n", 0, *chunk).value(), piece(10));
}

TEST(MediaChunk, SealingTwiceDiffersCompletely) {
  const std::string key = new_key_text();
  auto first = encrypt_secretstream_chunk(key, 3, piece(64));
  auto second = encrypt_secretstream_chunk(key, 3, piece(64));
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->size(), second->size());
  size_t equal = 0;
  // The magic is skipped as it is the same in both. Of the other 120 bytes, fresh random ones
  // agree by chance about 120 / 256 times, so fewer than 10 leaves ample room.
  for (size_t i = 4; i < first->size(); ++i)
    equal += (*first)[i] == (*second)[i];
  EXPECT_LT(equal, 10u); // salt, nonce, ciphertext and tag all fresh
}

} // namespace
