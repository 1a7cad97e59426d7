/*
 * Checks the client_core::crypto functions in three ways: against published vectors, against
 * composed vectors in an embedded JSON document, and by sealing and opening freshly made data.
 * Small helpers turn hex, base64 and secret buffers into plain byte vectors that gtest can
 * compare. The tests climb from wiping and raw primitives to encrypted texts, which add a prefix
 * and base64, and then to signed device key bundles. They share no changing state except the JSON,
 * which is parsed once and then only read. Failures are compared by exact error text, so rewording
 * a message in the library breaks tests here.
 */
#include "client_core/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "common/strict_json.hpp"

// These two symbols mark the first byte of the embedded vectors and the byte just past the last.
// The length is the distance between them, so nothing here relies on a terminating zero.
extern "C" const char velmora_embed_crypto_vectors_begin[], velmora_embed_crypto_vectors_end[];

namespace crypto = client_core::crypto;

namespace {

// Takes two digits at a time, so "f0f1" gives the bytes 0xf0 and 0xf1, and an empty string gives
// no bytes. A single digit left at the end is ignored, and std::stoi throws on a pair that does
// not start with a hex digit.
std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The text must stand for at most N bytes, because the copy is bounded by the input and not by the
// array. Fewer bytes leave zeros at the end, so a constant that is too short shows up as a
// mismatch and not as an error.
template <std::size_t N> std::array<uint8_t, N> array_from_hex(std::string_view hex) {
  const auto bytes = from_hex(hex);
  std::array<uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Used for Ed25519 seeds as well as X25519 private keys, since both are 32 bytes here.
crypto::SecretKey key_from_hex(std::string_view hex) {
  const auto bytes = array_from_hex<32>(hex);
  return crypto::SecretKey(std::span<const uint8_t, 32>(bytes));
}

// Copies the secret into an ordinary vector, so that EXPECT_EQ can compare it with expected bytes
// and print both on a mismatch.
std::vector<uint8_t> bytes(const crypto::SecretBytes &secret) {
  return {secret.data(), secret.data() + secret.size()};
}

// The conversion to uint8_t keeps the bits of chars above 0x7f: '\xff' becomes 255 whether char is
// signed or not.
std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string key_text_of(const std::vector<uint8_t> &raw) { return crypto::base64_encode(raw); }

// Yields a valid key text that differs on each call: 32 random bytes become 44 characters ending
// in one "=".
std::string fresh_key_text() {
  std::array<uint8_t, 32> raw{};
  crypto::random_bytes(raw);
  return crypto::base64_encode(raw);
}

// The static is filled on the first call and lives until the program ends, so tests may hold
// references into it. The parse result is dereferenced without a check, so the embedded document
// must be strict JSON.
const nlohmann::json &vectors() {
  static const nlohmann::json parsed = *common::strict_json::parse(
      std::string_view(velmora_embed_crypto_vectors_begin,
                       static_cast<std::size_t>(velmora_embed_crypto_vectors_end -
                                                velmora_embed_crypto_vectors_begin)));
  return parsed;
}

// A missing key or a value that is not a string throws, which gtest reports as a failure of the
// running test.
std::string vector_text(const nlohmann::json &object, const char *key) {
  return object.at(key).get<std::string>();
}

// RFC 7748 section 6.1.
constexpr std::string_view alice_private =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
// Also the bytes that the forged bundle signature is made over. They have to stay equal to the
// X25519 key in the device vector, or that case would no longer isolate a wrong signing key.
constexpr std::string_view alice_public =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view bob_private =
    "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
// Doubles as the substitute key in the forged bundle test, where it must be well formed but
// different from the bundle's own key.
constexpr std::string_view bob_public =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
// One constant serves both directions of the agreement.
constexpr std::string_view alice_bob_shared =
    "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

// The loop runs to capacity() because a wiped text has size 0: a loop to size() would pass without
// looking at a single byte.
bool whole_buffer_is_zero(const std::string &text) {
  for (std::size_t i = 0; i < text.capacity(); ++i)
    if (text.data()[i] != '\0') return false;
  return true;
}

} // namespace

// ---- wiping -----------------------------------------------------------------------------------

// A text's whole buffer goes, not only its current contents: the inline bytes of a short text,
// and the tail a longer earlier value left past the end.
TEST(CryptoWipe, ClearsTheWholeBufferAndEmptiesTheText) {
  struct Case {
    const char *name;
    std::string text;
    std::size_t keep; // resized to this before the wipe
  };
  // Not const, because the loop resizes and wipes the texts in place.
  Case cases[] = {
      {"short, inline", "s3cr3t", 6},
      {"long, on the heap", std::string(100, 'k'), 100},
      {"long value cut short", "a long secret text that lives on the heap", 3},
      {"cut to nothing", std::string(40, 'x'), 0},
      {"empty", "", 0},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Shrinking leaves old bytes behind. Cutting the 41-character text to 3 keeps "a l", puts a
    // terminator at index 3 and leaves the rest of the secret from index 4 on, which is what the
    // wipe has to reach.
    c.text.resize(c.keep);
    crypto::wipe(c.text);
    EXPECT_TRUE(c.text.empty());
    EXPECT_TRUE(whole_buffer_is_zero(c.text));
  }

  std::string held = "another long secret text that lives on the heap";
  {
    // The inner block sets the guard's lifetime. The text must still be there inside it, which
    // shows that the wipe comes from the destructor and not from the constructor.
    const crypto::WipeOnExit wiped(held);
    EXPECT_FALSE(held.empty());
  }
  EXPECT_TRUE(held.empty());
  EXPECT_TRUE(whole_buffer_is_zero(held));
}

// ---- primitives against published vectors ------------------------------------------------------

TEST(CryptoPrimitives, X25519MatchesRfc7748) {
  const auto alice = key_from_hex(alice_private);
  const auto bob = key_from_hex(bob_private);
  EXPECT_EQ(crypto::x25519_public_key(alice), array_from_hex<32>(alice_public));
  EXPECT_EQ(crypto::x25519_public_key(bob), array_from_hex<32>(bob_public));
  // Each side combines its own private key with the other's public key, and both must reach the
  // same secret.
  const auto ab = crypto::x25519_agreement(alice, array_from_hex<32>(bob_public));
  const auto ba = crypto::x25519_agreement(bob, array_from_hex<32>(alice_public));
  // Stops the test here if either agreement failed, since the next two lines dereference both
  // results.
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(*ab, key_from_hex(alice_bob_shared));
  EXPECT_EQ(*ba, key_from_hex(alice_bob_shared));
}

TEST(CryptoPrimitives, X25519RefusesLowOrderPeerKeys) {
  // Points of order 1, 2 and 8, which force an all-zero shared secret.
  for (const std::string_view peer :
       {"0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
    // This private key agrees normally with a proper peer in the test above, so a refusal here is
    // due to the peer key alone.
    const auto shared =
        crypto::x25519_agreement(key_from_hex(alice_private), array_from_hex<32>(peer));
    ASSERT_FALSE(shared) << peer;
    EXPECT_EQ(shared.error(), "key agreement failed: the peer key is of low order");
  }
}

TEST(CryptoPrimitives, Ed25519MatchesRfc8032) {
  struct Case {
    std::string_view seed, public_key, message, signature;
  };
  // Adjacent literals are joined before from_hex sees them, so a piece may hold an odd number of
  // digits. The first signature is split into 91, 2 and 35 digits, and only the total of 128
  // matters. The first message is empty and the second is the single byte 0x72.
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9b"
       "46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "11"
       "d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto &c : cases) {
    const auto seed = key_from_hex(c.seed);
    EXPECT_EQ(crypto::ed25519_public_key(seed), array_from_hex<32>(c.public_key));
    // Ed25519 signing uses no randomness, so the same seed and message give the same 64 bytes and
    // can be compared with a fixed signature.
    EXPECT_EQ(crypto::ed25519_sign(seed, from_hex(c.message)), array_from_hex<64>(c.signature));
  }
}

TEST(CryptoPrimitives, HkdfMatchesRfc5869) {
  // 42 bytes is more than one SHA-256 output, so the result takes 32 bytes from the first
  // expansion block and 10 from the second. An expansion that failed to chain its blocks would be
  // caught.
  const auto tc1 =
      crypto::hkdf_sha256(from_hex("000102030405060708090a0b0c"), std::vector<uint8_t>(22, 0x0b),
                          from_hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(tc1);
  EXPECT_EQ(bytes(*tc1), from_hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
                                  "34007208d5b887185865"));
  // Test case 3: empty salt and info.
  const auto tc3 = crypto::hkdf_sha256({}, std::vector<uint8_t>(22, 0x0b), {}, 42);
  ASSERT_TRUE(tc3);
  EXPECT_EQ(bytes(*tc3), from_hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
                                  "9d201395faa4b61a96c8"));
  // The allowed output length has two ends. Zero is refused, and so is 255 * 32 + 1 = 8161, one
  // byte more than the 255 blocks of 32 bytes that HKDF-SHA256 can produce.
  EXPECT_EQ(crypto::hkdf_sha256({}, from_hex("00"), {}, 0).error(), "key derivation failed");
  EXPECT_EQ(crypto::hkdf_sha256({}, from_hex("00"), {}, 255 * 32 + 1).error(),
            "key derivation failed");
}

TEST(CryptoPrimitives, XChaCha20Poly1305MatchesTheDraftVector) {
  // draft-irtf-cfrg-xchacha, appendix A.3.1: nonce, then ciphertext and tag.
  const auto key = key_from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const auto aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only "
      "one tip for the future, sunscreen would be it.";
  // The layout is 24 bytes of nonce, 114 of ciphertext, as many as the plaintext has, and 16 of
  // tag: 154 in all. The positions flipped further down follow from it: 0 and 23 are the ends of
  // the nonce, 24 and 100 lie in the ciphertext, 138 and 153 are the ends of the tag.
  const auto sealed = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657"
                               "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731"
                               "c7f1b0b4aa6440bf3a82f4eda7e"
                               "39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3"
                               "f3fac2bc369488f76b2383565d3"
                               "fff921f9664c97637da9768812f615c68b13b52e"
                               "c0875924c1c7987947deafd8780acf49");
  const auto opened = crypto::decrypt_bytes_with_decoded_key(key, sealed, aad);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(bytes(*opened), bytes(plaintext));

  // One flipped bit in the nonce, the ciphertext or the tag, or another AAD.
  for (const std::size_t at : {std::size_t{0}, std::size_t{23}, std::size_t{24}, std::size_t{100},
                               sealed.size() - 16, sealed.size() - 1}) {
    // Starts from the intact bytes each round, so that exactly one bit is wrong and each position
    // is tested by itself.
    auto altered = sealed;
    altered[at] ^= 0x01;
    EXPECT_EQ(crypto::decrypt_bytes_with_decoded_key(key, altered, aad).error(),
              "decryption failed")
        << at;
  }
  // The sealed bytes are intact here and only the AAD differs, yet the error is the same as for
  // damaged data.
  EXPECT_EQ(crypto::decrypt_bytes_with_decoded_key(key, sealed, from_hex("50")).error(),
            "decryption failed");
}

TEST(CryptoPrimitives, Base64EncodesAsRfc4648) {
  // The lengths 0 to 6 cover no padding, one "=" and two. The last case needs the high end of the
  // alphabet: ff fe fd splits into the six-bit values 63, 63, 59 and 61, which are "/", "/", "7"
  // and "9".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto &[raw, text] : cases) {
    EXPECT_EQ(crypto::base64_encode(bytes(raw)), text);
    EXPECT_EQ(crypto::base64_encode_secret(bytes(raw)).str(), text);
    const auto decoded = crypto::base64_decode(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(bytes(*decoded), bytes(raw));
  }
  // The fast encoder and the constant-time one agree on every length and byte value.
  std::vector<uint8_t> buffer(300);
  crypto::random_bytes(buffer);
  // The end is inclusive, giving 301 prefixes from empty to full, with at least 100 for each
  // remainder modulo 3 and so for each kind of padding.
  for (std::size_t n = 0; n <= buffer.size(); ++n) {
    const std::span<const uint8_t> part(buffer.data(), n);
    ASSERT_EQ(crypto::base64_encode(part), crypto::base64_encode_secret(part).str()) << n;
  }
}

TEST(CryptoPrimitives, Base64DecodingIsStrict) {
  // "Zh==" is the subtle one. "Zg==" is the byte "f", and "g" is 100000 in bits, of which the last
  // four are spare. "h" is 100001 and sets a spare bit, so accepting it would give one byte two
  // spellings. The others have missing or surplus padding, white space, trailing text, or the "-"
  // and "_" of the URL alphabet.
  for (const std::string_view text : {"Zh==", "Zg=", "Zg", "Zg==x", "Z g==", "Zg==\n",
                                      " Zg==", "Zm9\nv", "Zm9v====", "Zm9v=", "Zm-v", "Zm_v"}) {
    EXPECT_FALSE(crypto::base64_decode(text)) << testing::PrintToString(std::string(text));
  }
  // The explicit length of 5 keeps the zero byte inside the view. Without it the view would end at
  // the zero and hold the valid text "Zg==".
  EXPECT_FALSE(crypto::base64_decode(std::string_view("Zg==\0", 5)));
}

// ---- encrypted text formats
// -----------------------------------------------------------------------

TEST(EncryptedText, ComposedVectorsDecrypt) {
  // decrypt_text gets only the key and the text, so it has to tell from the text's own prefix how
  // to open it.
  for (const auto &vector : vectors().at("texts")) {
    const auto plaintext =
        crypto::decrypt_text(vector_text(vector, "key"), vector_text(vector, "text"));
    ASSERT_TRUE(plaintext) << vector_text(vector, "prefix") << ": " << plaintext.error();
    EXPECT_EQ(*plaintext, vector_text(vector, "plaintext"));
  }
  const auto &empty = vectors().at("empty_plain_text");
  const std::string empty_text = vector_text(empty, "text");
  EXPECT_EQ(empty_text.size(), crypto::plain_prefix.size() + 56);
  EXPECT_EQ(crypto::decrypt_text(vector_text(empty, "key"), empty_text).value(), "");
}

TEST(EncryptedText, SurroundingWhiteSpaceIsIgnored) {
  const auto &vector = vectors().at("texts").at(0);
  const std::string key = vector_text(vector, "key");
  const std::string text = vector_text(vector, "text");
  // The last value holds U+00A0, which is the two bytes C2 A0 in UTF-8, so trimming has to know
  // more than ASCII white space. The key and the text are both wrapped, as each is trimmed.
  for (const std::string &around :
       {std::string(" "), std::string("\r\n"), std::string("\xC2\xA0\t")}) {
    const auto plaintext = crypto::decrypt_text(around + key + around, around + text + around);
    ASSERT_TRUE(plaintext) << plaintext.error();
    EXPECT_EQ(*plaintext, vector_text(vector, "plaintext"));
  }
}

TEST(EncryptedText, EachFormRoundTrips) {
  const std::string key = fresh_key_text();
  const std::string message = "Встреча в 10:00 ✓";
  struct Form {
    std::string_view prefix;
    std::string_view domain;
  };
  // The domain is passed in only when encrypting. Opening works from the prefix, so the round trip
  // also shows that decrypt_text pairs each of these prefixes with the matching domain.
  for (const Form form : {Form{crypto::double_ratchet_prefix, crypto::double_ratchet_domain},
                          Form{crypto::sender_key_prefix, crypto::sender_key_domain}}) {
    const auto text = crypto::encrypt_domain_text(form.prefix, crypto::bytes_of(form.domain), key,
                                                  crypto::bytes_of(message));
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->starts_with(form.prefix));
    // The body is base64 of nonce, ciphertext and tag, rounded up to whole groups of three bytes.
    // This message is 27 bytes in UTF-8: 27 + 40 = 67, (67 + 2) / 3 = 23 groups, and so 92
    // characters after the prefix.
    EXPECT_EQ(text->size(), form.prefix.size() + 4 * ((message.size() + 40 + 2) / 3));
    EXPECT_EQ(crypto::decrypt_text(key, *text).value(), message);
  }
  const auto plain = crypto::encrypt_text(key, message);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->starts_with(crypto::plain_prefix));
  EXPECT_EQ(crypto::decrypt_text(key, *plain).value(), message);

  // A fresh nonce every time.
  EXPECT_NE(crypto::encrypt_text(key, message).value(), crypto::encrypt_text(key, message).value());
  // An empty text seals to 40 bytes: 56 characters of base64.
  EXPECT_EQ(crypto::encrypt_text(key, "").value().size(), crypto::plain_prefix.size() + 56);
}

TEST(EncryptedText, SealedBytesLayout) {
  const auto key = crypto::decode_key(fresh_key_text()).value();
  const auto sealed = crypto::encrypt_bytes_with_decoded_key(key, bytes("abc"), bytes("aad"));
  ASSERT_TRUE(sealed);
  // The ciphertext is as long as the plaintext, and the other 40 bytes are the 24-byte nonce and
  // the 16-byte tag.
  EXPECT_EQ(sealed->size(), 3u + 40u);
  EXPECT_EQ(bytes(crypto::decrypt_bytes_with_decoded_key(key, *sealed, bytes("aad")).value()),
            bytes("abc"));
  // Length rules of opening: 24 bytes or fewer is too short, 25 to 39 fails authentication.
  for (const std::size_t n : {0, 1, 24})
    EXPECT_EQ(crypto::decrypt_bytes_with_decoded_key(key, std::vector<uint8_t>(n), {}).error(),
              "encrypted payload is too short")
        << n;
  // 40 is the shortest length a sealed payload can have, with nonce and tag around an empty
  // ciphertext. These 40 zero bytes pass as to length and fail because the tag does not match.
  for (const std::size_t n : {25, 39, 40})
    EXPECT_EQ(crypto::decrypt_bytes_with_decoded_key(key, std::vector<uint8_t>(n), {}).error(),
              "decryption failed")
        << n;
}

// The nonce of a sealed payload: its first 24 bytes.
std::vector<uint8_t> fresh_nonce(const crypto::SecretKey &key) {
  // The plaintext and the empty AAD do not matter here; sealing is just the way to make the
  // library draw a nonce.
  const auto sealed = crypto::encrypt_bytes_with_decoded_key(key, bytes("x"), {}).value();
  return {sealed.begin(), sealed.begin() + crypto::nonce_bytes};
}

TEST(EncryptedText, NoncesNeverRepeat) {
  const auto key = crypto::decode_key(fresh_key_text()).value();
  // Across several refills of a thread's stream, and across two threads.
  constexpr int per_thread = 500;
  // Only the other thread touches this vector until join(), so it needs no lock. The key is shared
  // too, but both threads only read it.
  std::vector<std::vector<uint8_t>> theirs;
  std::thread other([&] {
    for (int i = 0; i < per_thread; ++i)
      theirs.push_back(fresh_nonce(key));
  });
  // Equal nonces collapse into one entry of the set, so a single repeat, within a thread or
  // between the two, makes the final count less than 1000.
  std::set<std::vector<uint8_t>> seen;
  for (int i = 0; i < per_thread; ++i)
    seen.insert(fresh_nonce(key));
  // The join must come before the merge: it ends the other thread's writes and makes them visible
  // here.
  other.join();
  seen.insert(theirs.begin(), theirs.end());
  EXPECT_EQ(seen.size(), 2u * per_thread);
}

TEST(EncryptedText, AForkedChildDrawsOtherNonces) {
  const auto key = crypto::decode_key(fresh_key_text()).value();
  (void)fresh_nonce(key); // the parent's stream is keyed before the fork
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto nonce = fresh_nonce(key);
    const bool sent =
        write(pipe_ends[1], nonce.data(), nonce.size()) == static_cast<ssize_t>(nonce.size());
    // _exit ends the child at once. Returning would let the copied process run on into the rest of
    // the test program, and exit() would run the parent's exit handlers and flush its buffered
    // output a second time.
    _exit(sent ? 0 : 1);
  }
  // The parent gives up its copy of the write end so that read() reports end of file if the child
  // dies before writing. With the copy open, the loop below would wait for ever.
  close(pipe_ends[1]);
  // Parent and child each draw their first nonce since the fork. A child still using its copy of
  // the parent's stream would produce the same 24 bytes as this line.
  const auto ours = fresh_nonce(key);
  std::vector<uint8_t> childs(crypto::nonce_bytes);
  std::size_t got = 0;
  // read() may return fewer bytes than asked for, so the loop gathers the pieces. End of file or
  // an error leaves got short, which the check after waitpid reports.
  while (got < childs.size()) {
    const ssize_t n = read(pipe_ends[0], childs.data() + got, childs.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(pipe_ends[0]);
  int status = 0;
  // Reaps the child, whose exit status then tells whether its whole nonce went into the pipe.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, childs.size());
  EXPECT_NE(ours, childs);
}

TEST(EncryptedText, DomainKeysAgreeWithPlainDerivation) {
  // More domains than a thread keeps salts for, each twice, beside the composed vectors: a
  // domain key is HKDF(salt = domain, IKM = key, info = "message") every time.
  const std::string key_text = fresh_key_text();
  const auto key = crypto::decode_key(key_text).value();
  const auto &vector = vectors().at("texts").at(0);
  // The second round meets each domain again after the others have been used, so a salt kept for
  // one domain and wrongly used for another would give a key that cannot open the text.
  for (int round = 0; round < 2; ++round) {
    for (int d = 0; d < 6; ++d) {
      // The domains are 7, 20, 33, 46, 59 and 72 bytes long. Only the last is longer than
      // SHA-256's 64-byte block, where HMAC hashes its key, here the salt, before use.
      const std::string domain = "domain " + std::string(static_cast<std::size_t>(d) * 13, 'd');
      const std::string text = crypto::encrypt_domain_text("p:", crypto::bytes_of(domain), key_text,
                                                           crypto::bytes_of("hello"))
                                   .value();
      // Skips the two characters of "p:". The text is opened by hand with a separately derived
      // key, so the prefix can be any string.
      const auto sealed = crypto::base64_decode(text.substr(2)).value();
      const auto derived =
          crypto::hkdf_sha256(crypto::bytes_of(domain), key.span(), crypto::bytes_of("message"), 32)
              .value();
      // The fixed-size span relies on the 32 bytes requested from hkdf_sha256 just above.
      const auto derived_key = crypto::SecretKey(std::span<const uint8_t, 32>(derived.data(), 32));
      // The domain is used twice: as the HKDF salt for the key and again as the AAD. Both have to
      // match for the text to open.
      EXPECT_EQ(bytes(crypto::decrypt_bytes_with_decoded_key(derived_key, sealed.span(),
                                                             crypto::bytes_of(domain))
                          .value()),
                bytes("hello"))
          << domain;
    }
    EXPECT_EQ(crypto::decrypt_text(vector_text(vector, "key"), vector_text(vector, "text")).value(),
              vector_text(vector, "plaintext"));
  }
}

TEST(EncryptedText, BrokenTextsFailWithTheirTexts) {
  const auto &vector = vectors().at("texts").at(0); // double-ratchet
  const std::string key = vector_text(vector, "key");
  const std::string text = vector_text(vector, "text");
  const std::string body = text.substr(crypto::double_ratchet_prefix.size());
  std::string upper_prefix = text;
  for (std::size_t i = 0; i < crypto::double_ratchet_prefix.size(); ++i)
    upper_prefix[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper_prefix[i])));
  std::string tampered = text;
  // Swaps in another letter of the alphabet, so that the text stays valid base64 and fails only at
  // authentication. The middle of the text has to lie beyond the prefix, or the error would be the
  // one for an unsupported payload.
  tampered[text.size() / 2] = tampered[text.size() / 2] == 'A' ? 'B' : 'A';
  std::string with_line_break = text;
  with_line_break.insert(text.size() / 2, "\n");

  const std::string sealed_24 = crypto::base64_encode(std::vector<uint8_t>(24));
  const std::string sealed_25 = crypto::base64_encode(std::vector<uint8_t>(25));
  const std::string sealed_39 = crypto::base64_encode(std::vector<uint8_t>(39));

  // The expected errors show the order of the checks: prefix, base64, length, then authentication.
  // A bare prefix has an empty body, which is valid base64 of 0 bytes and so is too short.
  // Dropping one character breaks the groups of four, while dropping four leaves valid base64 that
  // no longer authenticates.
  const std::pair<std::string, std::string> cases[] = {
      {"", "unsupported encrypted payload"},
      {"plain text", "unsupported encrypted payload"},
      {upper_prefix, "unsupported encrypted payload"},
      {"xchacha20poly1305:v2:" + body, "unsupported encrypted payload"},
      {"double-ratchet:xchacha20poly1305:v1", "unsupported encrypted payload"},
      {std::string(crypto::double_ratchet_prefix), "encrypted payload is too short"},
      {std::string(crypto::plain_prefix), "encrypted payload is too short"},
      {std::string(crypto::sender_key_prefix) + sealed_24, "encrypted payload is too short"},
      {std::string(crypto::sender_key_prefix) + sealed_25, "decryption failed"},
      {std::string(crypto::sender_key_prefix) + sealed_39, "decryption failed"},
      {with_line_break, "encrypted payload is not valid base64"},
      {text + "=", "encrypted payload is not valid base64"},
      {text.substr(0, text.size() - 1), "encrypted payload is not valid base64"},
      {text.substr(0, text.size() - 4), "decryption failed"}, // truncated by three bytes
      {tampered, "decryption failed"},
      // The same body under the other chat-domain prefix, or the plain one.
      {std::string(crypto::sender_key_prefix) + body, "decryption failed"},
      {std::string(crypto::plain_prefix) + body, "decryption failed"},
  };
  for (const auto &[input, error] : cases) {
    const auto result = crypto::decrypt_text(key, input);
    ASSERT_FALSE(result) << input;
    EXPECT_EQ(result.error(), error) << input;
  }
  // A well-formed but wrong key gives the same error as a damaged text.
  EXPECT_EQ(crypto::decrypt_text(fresh_key_text(), text).error(), "decryption failed");
  // The payload is checked before the key.
  EXPECT_EQ(crypto::decrypt_text("not a key", with_line_break).error(),
            "encrypted payload is not valid base64");
  // The same bad key with an intact text: now the key is what gets reported.
  EXPECT_EQ(crypto::decrypt_text("not a key", text).error(), "encryption key is not valid base64");
}

TEST(EncryptedText, PlaintextMustBeUtf8) {
  const std::string key_text = fresh_key_text();
  const auto key = crypto::decode_key(key_text).value();
  // The payload is sealed by hand with the key itself and the plain form's AAD, so it
  // authenticates. The bytes ff and fe cannot occur in UTF-8, and the failure therefore comes
  // after decryption.
  const auto sealed = crypto::encrypt_bytes_with_decoded_key(
      key, from_hex("fffe"), crypto::bytes_of(crypto::legacy_chunk_aad));
  const std::string text =
      std::string(crypto::plain_prefix) + crypto::base64_encode(sealed.value());
  EXPECT_EQ(crypto::decrypt_text(key_text, text).error(), "decrypted payload is not UTF-8");
}

TEST(EncryptedText, KeyTextsDecodeStrictly) {
  std::vector<uint8_t> raw(32);
  crypto::random_bytes(raw);
  const std::string good = key_text_of(raw);
  ASSERT_EQ(good.size(), 44u);
  EXPECT_EQ(crypto::decode_key(" " + good + "\n").value().span()[0], raw[0]);

  std::string nonzero_bits = good; // the last character before "=" carries two unused bits
  // 43 characters carry 258 bits for a 256-bit key. With the two spare bits clear, the last
  // character's value is a multiple of 4, such as "A", "E" or "I". "B" is 1 and "C" is 2, so
  // either one sets a spare bit and must be refused.
  nonzero_bits[42] = nonzero_bits[42] == 'B' ? 'C' : 'B';
  // The empty text is valid base64 of no bytes, so it fails on length and not on encoding. White
  // space is accepted around a key but not within it.
  const std::pair<std::string, std::string> cases[] = {
      {key_text_of(std::vector<uint8_t>(31)), "encryption key must be 32 bytes"},
      {key_text_of(std::vector<uint8_t>(33)), "encryption key must be 32 bytes"},
      {"", "encryption key must be 32 bytes"},
      {good.substr(0, 43), "encryption key is not valid base64"},
      {good + "=", "encryption key is not valid base64"},
      {nonzero_bits, "encryption key is not valid base64"},
      {good.substr(0, 20) + " " + good.substr(20), "encryption key is not valid base64"},
  };
  for (const auto &[text, error] : cases) {
    const auto key = crypto::decode_key(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error(), error) << text;
    // encrypt_text must pass on the decoder's error unchanged.
    EXPECT_EQ(crypto::encrypt_text(text, "x").error(), error) << text;
  }
}

TEST(EncryptedText, ChainKeysMatchComposedVectors) {
  for (const auto &vector : vectors().at("chain_keys")) {
    const auto key = crypto::decode_key(vector_text(vector, "key")).value();
    const auto derived = crypto::derive_key(key, vector_text(vector, "label"));
    ASSERT_TRUE(derived);
    EXPECT_EQ(*derived, crypto::decode_key(vector_text(vector, "derived")).value());
  }
  const auto key = crypto::decode_key(fresh_key_text()).value();
  // The key is valid, so the refusal is due to the label: derive_key does not accept just any
  // text.
  EXPECT_EQ(crypto::derive_key(key, "initiator-send-chai").error(), "key derivation failed");
}

TEST(EncryptedText, RandomIds) {
  std::set<std::string> seen;
  for (const std::string_view prefix : {"device", "key", "spk", "opk"}) {
    const std::string id = crypto::random_id(prefix);
    // The suffix is 18 random bytes. As 18 is a multiple of 3, they fill 24 characters exactly and
    // need no "=".
    ASSERT_EQ(id.size(), prefix.size() + 1 + 24) << id;
    EXPECT_TRUE(id.starts_with(std::string(prefix) + "-"));
    EXPECT_EQ(id.find('='), std::string::npos);
    const auto decoded = crypto::base64_decode(std::string_view(id).substr(prefix.size() + 1));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 18u);
    // Stores the id without its prefix, since the prefixes alone would make whole ids differ.
    // insert() reports false if the same random part has been seen before.
    EXPECT_TRUE(seen.insert(id.substr(prefix.size())).second);
  }
}

// ---- device keys and signed bundles -------------------------------------------------------------

TEST(DeviceKeys, ComposedBundleVector) {
  const auto &device = vectors().at("device");
  const auto private_key =
      crypto::decode_private_key(vector_text(device, "x25519_private_key")).value();
  const auto public_key =
      crypto::decode_public_key_bytes(vector_text(device, "x25519_public_key")).value();
  const auto seed = crypto::decode_private_key(vector_text(device, "ed25519_seed")).value();
  EXPECT_EQ(crypto::x25519_public_key(private_key), public_key);
  EXPECT_EQ(crypto::base64_encode(crypto::ed25519_public_key(seed)),
            vector_text(device, "ed25519_public_key"));
  EXPECT_EQ(crypto::device_key_id(public_key), vector_text(device, "key_id"));

  // Our signature and JSON are byte for byte the composed bundle.
  crypto::DevicePublicKeyBundle bundle;
  bundle.x25519_public_key = vector_text(device, "x25519_public_key");
  bundle.ed25519_public_key = vector_text(device, "ed25519_public_key");
  // The signature covers the 32 raw bytes of the X25519 key, not its base64 text.
  bundle.x25519_signature = crypto::base64_encode(crypto::ed25519_sign(seed, public_key));
  const std::string json = vector_text(device, "bundle_json");
  EXPECT_EQ(crypto::to_json(bundle).value(), json);
  // Reading has to be the exact inverse of to_json, field for field.
  EXPECT_EQ(crypto::device_public_key_bundle_from_json(json).value(), bundle);
  EXPECT_TRUE(crypto::verify_device_public_key_bundle(bundle));

  // The same 32 bytes from the plain key, the bundle, and the bundle after white space.
  EXPECT_EQ(crypto::decode_public_key(bundle.x25519_public_key).value(), public_key);
  EXPECT_EQ(crypto::decode_public_key(json).value(), public_key);
  EXPECT_EQ(crypto::decode_public_key("  \n" + json + " ").value(), public_key);
}

TEST(DeviceKeys, FreshKeyPairIsConsistent) {
  const crypto::DeviceKeyPair pair = crypto::new_device_key_pair();
  // The pair carries its bundle as JSON text, so it is parsed first and then compared with the
  // pair's separate fields, which must hold the same keys.
  const auto bundle = crypto::device_public_key_bundle_from_json(pair.public_key_bundle);
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_TRUE(crypto::verify_device_public_key_bundle(*bundle));
  EXPECT_EQ(bundle->x25519_public_key, pair.public_key);
  EXPECT_EQ(bundle->ed25519_public_key, pair.signing_public_key);
  const auto public_key = crypto::decode_public_key_bytes(pair.public_key).value();
  EXPECT_EQ(crypto::decode_public_key(pair.public_key_bundle).value(), public_key);
  EXPECT_EQ(pair.key_id.size(), 23u);
  EXPECT_EQ(pair.key_id, crypto::device_key_id(public_key));

  // The private halves belong to the public ones.
  const auto private_key = crypto::decode_private_key(pair.private_key.view()).value();
  EXPECT_EQ(crypto::x25519_public_key(private_key), public_key);
  const auto seed = crypto::decode_private_key(pair.signing_private_key.view()).value();
  EXPECT_EQ(crypto::base64_encode(crypto::ed25519_public_key(seed)), pair.signing_public_key);
  // A 32-byte key takes 11 groups of four characters, the last one padded.
  for (const std::string_view text :
       {pair.private_key.view(), std::string_view(pair.public_key), pair.signing_private_key.view(),
        std::string_view(pair.signing_public_key)})
    EXPECT_EQ(text.size(), 44u);

  // A second pair must share neither private key with the first, which a fixed or reused seed
  // would break.
  const crypto::DeviceKeyPair other = crypto::new_device_key_pair();
  EXPECT_NE(other.private_key, pair.private_key);
  EXPECT_NE(other.signing_private_key, pair.signing_private_key);
  EXPECT_NE(other.key_id, pair.key_id);
}

TEST(DeviceKeys, ForgedAndBrokenBundlesAreRefused) {
  const auto &device = vectors().at("device");
  const nlohmann::json good = *common::strict_json::parse(vector_text(device, "bundle_json"));
  // A well-formed key that the bundle's signature was not made for.
  const std::string other_key = crypto::base64_encode(from_hex(bob_public));
  // RFC 8032 TEST 2's key signs the right bytes: a valid signature by the wrong key.
  const auto forger =
      key_from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  const std::string forged =
      crypto::base64_encode(crypto::ed25519_sign(forger, from_hex(alice_public)));
  // Little-endian bytes ed, ff and so on to 7f are 2^255 - 19, the field prime itself. A valid y
  // must be below it, so this encoding is refused although it has the right length. The last byte
  // is 7f because its top bit holds the sign of x.
  std::vector<uint8_t> y_is_p(32, 0xff);
  y_is_p[0] = 0xed;
  y_is_p[31] = 0x7f;
  std::vector<uint8_t> off_curve(32, 0);
  off_curve[0] = 2; // y = 2 has no x on the curve

  // Changes one field in a fresh copy of the good bundle, so that each case has a single cause and
  // the cases do not affect one another.
  auto with = [&](const char *key, nlohmann::json value) {
    nlohmann::json changed = good;
    changed[key] = std::move(value);
    return changed.dump();
  };
  auto without = [&](const char *key) {
    nlohmann::json changed = good;
    changed.erase(key);
    return changed.dump();
  };
  const std::string dump = good.dump();
  // The cases fix the order of the checks: JSON shape and types, then version and algorithm, then
  // the keys, then the signature. Version 2 is readable but unsupported, while 256 and -1 already
  // fail at reading. The case built from the cut dump adds a second "version" key, which strict
  // parsing refuses.
  const std::pair<std::string, std::string> cases[] = {
      {with("x25519_public_key", other_key), "key signature is invalid"},
      {with("x25519_signature", forged), "key signature is invalid"},
      {with("ed25519_public_key", crypto::base64_encode(crypto::ed25519_public_key(forger))),
       "key signature is invalid"},
      // Checked before any key is decoded.
      {with("version", 2), "public key bundle algorithm is not supported"},
      {with("algorithm", "x25519"), "public key bundle algorithm is not supported"},
      {nlohmann::json{{"version", 2},
                      {"algorithm", "x25519+ed25519"},
                      {"x25519_public_key", "?"},
                      {"ed25519_public_key", "?"},
                      {"x25519_signature", "?"}}
           .dump(),
       "public key bundle algorithm is not supported"},
      {without("x25519_signature"), "public key bundle is not valid JSON"},
      {with("version", "1"), "public key bundle is not valid JSON"},
      {with("version", 256), "public key bundle is not valid JSON"},
      {with("version", -1), "public key bundle is not valid JSON"},
      {with("x25519_signature", nullptr), "public key bundle is not valid JSON"},
      {dump.substr(0, dump.size() - 1) + ",\"version\":1}", "public key bundle is not valid JSON"},
      {dump + "x", "public key bundle is not valid JSON"},
      {"{", "public key bundle is not valid JSON"},
      {"[1]", "public key is not valid base64"}, // not an object: read as a plain key
      {with("x25519_public_key", "***"), "public key is not valid base64"},
      {with("x25519_public_key", crypto::base64_encode(std::vector<uint8_t>(31))),
       "public key must be 32 bytes"},
      {with("ed25519_public_key", "***"), "ed25519 public key is not valid base64"},
      {with("ed25519_public_key", crypto::base64_encode(std::vector<uint8_t>(33))),
       "ed25519 public key must be 32 bytes"},
      {with("ed25519_public_key", crypto::base64_encode(y_is_p)), "ed25519 public key is invalid"},
      {with("ed25519_public_key", crypto::base64_encode(off_curve)),
       "ed25519 public key is invalid"},
      {with("x25519_signature", "***"), "key signature is not valid base64"},
      {with("x25519_signature", crypto::base64_encode(std::vector<uint8_t>(63))),
       "key signature must be 64 bytes"},
  };
  for (const auto &[text, error] : cases) {
    const auto key = crypto::decode_public_key(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error(), error) << text;
  }
  // Unknown keys are ignored.
  EXPECT_TRUE(crypto::decode_public_key(with("comment", "hello")));
}

TEST(DeviceKeys, KeyTextDecoders) {
  const std::pair<std::string, std::string> private_cases[] = {
      {"***", "private key is not valid base64"},
      {crypto::base64_encode(std::vector<uint8_t>(33)), "private key must be 32 bytes"},
  };
  for (const auto &[text, error] : private_cases)
    EXPECT_EQ(crypto::decode_private_key(text).error(), error);
  // An empty text decodes to zero bytes, so both decoders complain about the length and not about
  // base64.
  EXPECT_EQ(crypto::decode_public_key_bytes("").error(), "public key must be 32 bytes");
  EXPECT_EQ(crypto::decode_public_key("").error(), "public key must be 32 bytes");
  // White space inside a plain key is refused, although the bundle test shows it is skipped around
  // a bundle.
  EXPECT_EQ(crypto::decode_public_key("AAAA AAAA").error(), "public key is not valid base64");
}
