/*
 * Does the client's cryptography on libsodium and OpenSSL: key derivation, authenticated
 * encryption, signed device keys, chat-key envelopes and prekey sessions. The text functions
 * decode a base64 key, derive a subkey where the format has a domain, seal to nonce, ciphertext
 * and tag, and put a format prefix in front; the reading side chooses its path by that prefix.
 * Envelopes and sessions are built from these same calls. HMAC contexts and nonce streams are held
 * per thread, so they need no lock. Session calls take the chain key out of the state, use it for
 * one message and write the next one back.
 */
#include "client_core/crypto.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <sys/mman.h>

#include "common/json.hpp"
#include <openssl/evp.h>
#include <sodium.h>

#include "common/encoding.hpp"
#include "common/sha256.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace client_core::crypto {

// The code below passes fixed-size keys, nonces and buffers to libsodium as bare pointers. These
// checks tie the sizes to the library's at compile time; a mismatch would read or write past a
// buffer.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == key_bytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == nonce_bytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == tag_bytes);
static_assert(crypto_scalarmult_BYTES == 32 && crypto_scalarmult_SCALARBYTES == 32);
static_assert(crypto_sign_SEEDBYTES == 32 && crypto_sign_PUBLICKEYBYTES == 32);
static_assert(crypto_sign_BYTES == 64 && crypto_sign_SECRETKEYBYTES == 64);

namespace {

// libsodium needs one initialisation per process; without a random source nothing here is safe,
// so that (never seen in practice) case stops the program rather than make weak keys.
void ensure_sodium() {
  // sodium_init returns 1 when the library is already set up and -1 on failure, so both 0 and 1
  // count as ready. The local static runs it once, even when several threads arrive together.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

constexpr std::string_view message_info = "message";
// 18 random bytes become 24 base64 characters and 12 digest bytes become 16, with no '=' at the
// end.
constexpr std::size_t random_id_bytes = 18;
constexpr std::size_t key_id_digest_bytes = 12;
static_assert(random_id_bytes % 3 == 0 && key_id_digest_bytes % 3 == 0,
              "ids are base64 without padding");

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

} // namespace

// ---- wiping storage ---------------------------------------------------------------------------

void wipe(void *data, std::size_t size) {
  // sodium_memzero is not optimised away, unlike a memset on storage that is about to be freed.
  // Null or empty storage is left alone.
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

void wipe(std::string &text) {
  // Covers the capacity, not the size: after a longer text was replaced by a shorter one, its old
  // tail still lies behind the current end.
  wipe(text.data(), text.capacity());
  text.clear();
}

bool equal_in_constant_time(const void *a, const void *b, std::size_t size) {
  // Size 0 counts as equal without touching the pointers, which may be null for empty buffers.
  // Otherwise the time taken does not tell where the first difference lies.
  return size == 0 || sodium_memcmp(a, b, size) == 0;
}

SecretBytes &SecretBytes::operator=(const SecretBytes &other) {
  if (this != &other) *this = SecretBytes(other);
  return *this;
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept {
  if (this != &other) {
    // The old storage is wiped before the move, which would let it go with its contents intact.
    // Without the self-check, assigning an object to itself would wipe its own bytes.
    wipe(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

// Only shortens; a larger or equal size changes nothing. The tail is wiped first because resize
// would leave its bytes in the storage.
void SecretBytes::shrink_to(std::size_t size) {
  if (size >= bytes_.size()) return;
  wipe(bytes_.data() + size, bytes_.size() - size);
  bytes_.resize(size);
}

bool SecretBytes::operator==(const SecretBytes &other) const {
  return bytes_.size() == other.bytes_.size() &&
         equal_in_constant_time(bytes_.data(), other.bytes_.data(), bytes_.size());
}

SecretText &SecretText::operator=(const SecretText &other) {
  if (this != &other) *this = SecretText(other);
  return *this;
}

// A short text lives inside the string object and is copied, not moved; the moved-from string
// then reports size 0 but still holds the bytes, so its whole capacity is wiped.
SecretText::SecretText(SecretText &&other) noexcept : text_(std::move(other.text_)) {
  wipe(other.text_);
}

SecretText &SecretText::operator=(SecretText &&other) noexcept {
  if (this != &other) {
    wipe(text_);
    text_ = std::move(other.text_);
    wipe(other.text_);
  }
  return *this;
}

SecretText::~SecretText() { wipe(text_.data(), text_.capacity()); }

// ---- primitives
// -----------------------------------------------------------------------------------

namespace {

void append_base64(std::string &out, std::span<const uint8_t> bytes) {
  common::encoding::append_base64(out, bytes);
}

} // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

SecretText base64_encode_secret(std::span<const uint8_t> bytes) {
  // Reserved up front, so growing leaves no partial copy behind.
  std::string out;
  out.reserve(common::encoding::base64_length(bytes.size()));
  common::encoding::append_base64(out, bytes);
  return SecretText(std::move(out));
}

std::optional<SecretBytes> base64_decode(std::string_view text) {
  ensure_sodium();
  // Sized for the longest result the text can give, decoded in place, then cut to the real length;
  // `shrink_to` wipes the rest. The result is a `SecretBytes` because keys pass through here.
  SecretBytes out(common::encoding::base64_capacity(text.size()));
  // The strict codec: alphabet, padding, trailing bits and stray characters are all checked.
  const auto length = common::encoding::decode_base64_into(text, std::span(out.data(), out.size()));
  if (!length) return std::nullopt;
  out.shrink_to(*length);
  return out;
}

void random_bytes(std::span<uint8_t> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

SecretText new_key_text() {
  SecretKey key;
  random_bytes(key.span());
  return base64_encode_secret(key.span());
}

namespace {

// Nonces from a ChaCha20 stream per thread, keyed from the operating system: a system call per
// nonce costs a third of sealing a 4 KiB message here. Each refill rekeys the stream from its own
// output, and the state's page is wiped in a forked child, which then keys a stream of its own,
// so no two processes or threads hand out the same nonces. Without wipe-on-fork (an old kernel)
// every nonce comes from the system.
class NonceSource {
public:
  static NonceSource &of_thread() {
    // One source per thread, so `fill` needs no lock. It is destroyed, and its page wiped, when
    // the thread ends.
    thread_local NonceSource source;
    return source;
  }

  NonceSource(const NonceSource &) = delete;
  NonceSource &operator=(const NonceSource &) = delete;
  ~NonceSource() {
    if (state_ == nullptr) return;
    wipe(state_, sizeof(State));
    munmap(state_, page_bytes);
    state_ = nullptr;
  }

  void fill(std::span<uint8_t> out) {
    // Without a page that is wiped on fork, or for a request larger than the 1024-byte stream, the
    // bytes come straight from the system.
    if (state_ == nullptr || out.size() > sizeof(State::stream)) {
      randombytes_buf(out.data(), out.size());
      return;
    }
    // The mark is missing in a fresh page and in one the fork wiped, since both read as zeros;
    // either case draws a new key from the system.
    if (state_->keyed != keyed_mark) {
      randombytes_buf(state_->key, sizeof(state_->key));
      // Marks the stream as used up, so the next check refills it before a byte is handed out.
      state_->used = sizeof(state_->stream);
      state_->keyed = keyed_mark;
    }
    // Leftovers too short for the request are dropped. With 24-byte nonces one stream of 1024
    // bytes serves 42 (1008 bytes); the 43rd finds 16 left and triggers a refill.
    if (sizeof(state_->stream) - state_->used < out.size()) refill();
    std::memcpy(out.data(), state_->stream + state_->used, out.size());
    // Handed-out bytes are erased and the position moves past them, so the state can neither
    // reveal nor repeat them.
    wipe(state_->stream + state_->used, out.size());
    state_->used += out.size();
  }

private:
  static constexpr std::size_t page_bytes = 4096;
  static constexpr std::uint64_t keyed_mark = 0x6b657965642d7631; // never zero
  // Lives at the start of the mapped page. `key` and `stream` must stay adjacent and in this
  // order, as `refill` fills both with one call.
  struct State {
    std::uint64_t keyed;
    std::size_t used;
    uint8_t key[crypto_stream_chacha20_KEYBYTES];
    uint8_t stream[1024];
  };
  static_assert(sizeof(State) <= page_bytes);

  NonceSource() {
    ensure_sodium();
    // A mapping of its own instead of heap memory: MADV_WIPEONFORK works on whole pages of private
    // anonymous memory. When the mapping or the advice fails, `state_` stays null and `fill` asks
    // the system.
    void *page =
        mmap(nullptr, page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    if (madvise(page, page_bytes, MADV_WIPEONFORK) != 0) {
      munmap(page, page_bytes);
      return;
    }
    state_ = static_cast<State *>(page);
  }

  // The next key and stream bytes from the current key; the old key is gone afterwards.
  void refill() {
    // A fixed nonce serves here because each key produces one stream and is then replaced.
    const uint8_t nonce[crypto_stream_chacha20_NONCEBYTES] = {};
    uint8_t key[crypto_stream_chacha20_KEYBYTES];
    // Copied out because the output overwrites the key in place: the first 32 bytes become the
    // next key, the following 1024 the new stream.
    std::memcpy(key, state_->key, sizeof(key));
    static_assert(offsetof(State, stream) == offsetof(State, key) + sizeof(State::key));
    crypto_stream_chacha20(state_->key, sizeof(state_->key) + sizeof(state_->stream), nonce, key);
    wipe(key, sizeof(key));
    state_->used = 0;
  }

  State *state_ = nullptr;
};

} // namespace

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes) { return common::sha256::of(bytes); }

namespace {

constexpr std::size_t hash_bytes = 32;
constexpr std::size_t hash_block_bytes = 64;

// HMAC-SHA256 over plain digest contexts, one set per thread. A key's two padded blocks are
// hashed once; each MAC then starts from copies of those two states, which costs a fraction of
// keying a MAC context. The constant salts of the chat domains keep their keyed states.
class Hmac {
public:
  // `inner` has absorbed the key block under the inner pad, `outer` the same block under the outer
  // pad. `run` copies from them and does not change them, so they serve several MACs.
  struct Keyed {
    EVP_MD_CTX *inner = nullptr;
    EVP_MD_CTX *outer = nullptr;
  };

  static Hmac &of_thread() {
    thread_local Hmac hmac;
    return hmac;
  }

  Hmac(const Hmac &) = delete;
  Hmac &operator=(const Hmac &) = delete;
  ~Hmac() {
    EVP_MD_CTX_free(work_);
    release(key_);
    for (Salt &salt : salts_)
      release(salt.keyed);
  }

  // The states for a secret key; forget() resets them.
  const Keyed *keyed(std::span<const uint8_t> key) { return set_key(key_, key) ? &key_ : nullptr; }

  // The states for a public, constant salt, kept for later calls.
  const Keyed *keyed_salt(std::span<const uint8_t> salt) {
    // A slot keeps a copy of the salt for the comparison and has room for one block of 64 bytes; a
    // longer salt uses the states of the secret key instead, and the next `keyed` call replaces
    // it.
    if (salt.size() > hash_block_bytes) return keyed(salt);
    for (Salt &s : salts_)
      if (s.used && std::ranges::equal(std::span(s.bytes.data(), s.size), salt)) return &s.keyed;
    // Slots are filled in turn: with four of them, the fifth different salt replaces the first
    // one. A pointer returned earlier for the replaced slot then stands for the new salt.
    Salt &s = salts_[next_salt_++ % salts_.size()];
    // Cleared until the new states are complete; if keying fails halfway, the slot must not match
    // its former salt.
    s.used = false;
    if (!set_key(s.keyed, salt)) return nullptr;
    std::ranges::copy(salt, s.bytes.begin());
    s.size = salt.size();
    s.used = true;
    return &s.keyed;
  }

  // HMAC(key, a || b || c) into out (32 bytes).
  bool run(const Keyed &key, std::span<const uint8_t> a, std::span<const uint8_t> b,
           std::span<const uint8_t> c, uint8_t *out) {
    SecretArray<hash_bytes> inner;
    unsigned written = 0;
    unsigned written_outer = 0;
    // The inner hash continues a copy of the inner state with a, b and c; the outer hash continues
    // a copy of the outer state with that digest. `out` is written last, so it may be the same
    // memory as an input. The chain stops at the first failure.
    return work_ != nullptr && EVP_MD_CTX_copy_ex(work_, key.inner) == 1 && update(a) &&
           update(b) && update(c) && EVP_DigestFinal_ex(work_, inner.data(), &written) == 1 &&
           written == hash_bytes && EVP_MD_CTX_copy_ex(work_, key.outer) == 1 &&
           update(inner.span()) && EVP_DigestFinal_ex(work_, out, &written_outer) == 1 &&
           written_outer == hash_bytes;
  }

  // Resets the states of the last secret key and of the last MAC, so no secret stays in them.
  void forget() {
    // The states in `salts_` stay, as those salts are public. Re-initialising keeps the contexts
    // for reuse, but a pointer from `keyed` no longer stands for its key afterwards.
    for (EVP_MD_CTX *context : {work_, key_.inner, key_.outer})
      if (context != nullptr) EVP_DigestInit_ex2(context, sha256_, nullptr);
  }

private:
  struct Salt {
    std::array<uint8_t, hash_block_bytes> bytes{};
    std::size_t size = 0;
    bool used = false;
    Keyed keyed;
  };

  Hmac() : work_(EVP_MD_CTX_new()) {}

  static void release(Keyed &keyed) {
    EVP_MD_CTX_free(keyed.inner);
    EVP_MD_CTX_free(keyed.outer);
  }

  bool update(std::span<const uint8_t> bytes) {
    return bytes.empty() || EVP_DigestUpdate(work_, bytes.data(), bytes.size()) == 1;
  }

  bool set_key(Keyed &keyed, std::span<const uint8_t> key) {
    if (sha256_ == nullptr || work_ == nullptr) return false;
    // Contexts are created at first use and reused on later calls; the destructor frees them, also
    // after a failure between the two.
    if (keyed.inner == nullptr) keyed.inner = EVP_MD_CTX_new();
    if (keyed.outer == nullptr) keyed.outer = EVP_MD_CTX_new();
    if (keyed.inner == nullptr || keyed.outer == nullptr) return false;
    SecretArray<hash_block_bytes> block;
    // HMAC replaces a key longer than its 64-byte block by the 32-byte digest: a 100-byte key
    // counts as its SHA-256. Up to 64 bytes it is used as it is.
    if (key.size() > hash_block_bytes) {
      unsigned written = 0;
      if (EVP_DigestInit_ex2(work_, sha256_, nullptr) != 1 || !update(key) ||
          EVP_DigestFinal_ex(work_, block.data(), &written) != 1)
        return false;
    } else {
      std::ranges::copy(key, block.data());
    }
    const auto pad = [&](EVP_MD_CTX *context, uint8_t with) {
      // Changes the block in place, so the second call starts from the first one's result. 0x36 ^
      // 0x5c is 0x6a, and a key byte ^ 0x36 ^ 0x6a equals that byte ^ 0x5c, the outer pad.
      for (std::size_t i = 0; i < hash_block_bytes; ++i)
        block.data()[i] ^= with;
      return EVP_DigestInit_ex2(context, sha256_, nullptr) == 1 &&
             EVP_DigestUpdate(context, block.data(), hash_block_bytes) == 1;
    };
    // The outer pad is the inner one with both pads applied: 0x36 ^ 0x5c.
    return pad(keyed.inner, 0x36) && pad(keyed.outer, 0x36 ^ 0x5c);
  }

  static EVP_MD *fetched_sha256() {
    // Looked up once per process and shared by the threads; a failed lookup leaves null, and
    // `set_key` then fails.
    static EVP_MD *const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
  }

  EVP_MD *const sha256_ = fetched_sha256();
  EVP_MD_CTX *work_ = nullptr;
  Keyed key_;
  std::array<Salt, 4> salts_{};
  std::size_t next_salt_ = 0;
};

// RFC 5869: PRK = HMAC(salt, IKM), T(i) = HMAC(PRK, T(i-1) || info || i). `salt` is the salt's
// keyed state.
bool hkdf_into(Hmac &hmac, const Hmac::Keyed *salt, std::span<const uint8_t> ikm,
               std::span<const uint8_t> info, std::span<uint8_t> out) {
  SecretArray<hash_bytes> prk;
  SecretArray<hash_bytes> block;
  // Extract step. A null `salt` means its keying failed and makes the whole derivation fail.
  bool ok = salt != nullptr && hmac.run(*salt, ikm, {}, {}, prk.data());
  // Replaces the states held for the last secret key. `hkdf_sha256` keys its salt in that same
  // place, which works because the salt was last needed for the PRK just computed.
  const Hmac::Keyed *key = ok ? hmac.keyed(prk.span()) : nullptr;
  ok = key != nullptr;
  std::size_t done = 0;
  // Each round gives 32 bytes and the last is cut: 48 bytes take T(1) whole and 16 bytes of T(2).
  // The counter is one byte, so `out` must not need more than 255 rounds.
  for (uint8_t counter = 1; ok && done < out.size(); ++counter) {
    const std::span<const uint8_t> previous =
        counter == 1 ? std::span<const uint8_t>()
                     : std::span<const uint8_t>(block.data(), hash_bytes);
    const uint8_t counter_byte[] = {counter};
    // `previous` and the output are the same buffer; `run` has read it before it writes.
    ok = hmac.run(*key, previous, info, counter_byte, block.data());
    const std::size_t n = std::min(hash_bytes, out.size() - done);
    if (ok) std::copy(block.data(), block.data() + n, out.data() + done);
    done += n;
  }
  hmac.forget();
  return ok;
}

// HKDF to one key, with a salt that is a constant of the format.
Result<SecretKey> derive_with_constant_salt(std::span<const uint8_t> salt,
                                            std::span<const uint8_t> ikm,
                                            std::span<const uint8_t> info) {
  Hmac &hmac = Hmac::of_thread();
  SecretKey key;
  if (!hkdf_into(hmac, hmac.keyed_salt(salt), ikm, info, key.span()))
    return fail("key derivation failed");
  return key;
}

} // namespace

Result<SecretBytes> hkdf_sha256(std::span<const uint8_t> salt, std::span<const uint8_t> ikm,
                                std::span<const uint8_t> info, std::size_t length) {
  // The one-byte block counter allows at most 255 * 32 = 8160 bytes, and zero bytes would be no
  // key.
  if (length == 0 || length > 255 * hash_bytes) return fail("key derivation failed");
  Hmac &hmac = Hmac::of_thread();
  // An empty salt is a string of zeros.
  const std::array<uint8_t, hash_bytes> zero_salt{};
  SecretBytes out(length);
  // The salt may be any caller's bytes: its state goes with the secret key's.
  if (!hkdf_into(hmac, hmac.keyed(salt.empty() ? std::span<const uint8_t>(zero_salt) : salt), ikm,
                 info, out.span()))
    return fail("key derivation failed");
  return out;
}

PublicKey x25519_public_key(const SecretKey &private_key) {
  ensure_sodium();
  PublicKey public_key{};
  // Random bytes will do as a private key without preparation: libsodium clamps the scalar itself
  // during the multiplication.
  crypto_scalarmult_base(public_key.data(), private_key.data());
  return public_key;
}

Result<SecretKey> x25519_agreement(const SecretKey &private_key, const PublicKey &peer_public_key) {
  ensure_sodium();
  SecretKey shared;
  // libsodium refuses (and we never use) an all-zero result, which a low-order peer key forces.
  if (crypto_scalarmult(shared.data(), private_key.data(), peer_public_key.data()) != 0)
    return fail("key agreement failed: the peer key is of low order");
  return shared;
}

namespace {

// libsodium's 64-byte secret key is the seed followed by the public key. Device keys store just
// the 32-byte seed; the pair is derived again when a signature is needed.
struct SigningKey {
  PublicKey public_key{};
  SecretArray<crypto_sign_SECRETKEYBYTES> secret_key;
};

SigningKey signing_key_from_seed(const SecretKey &seed) {
  ensure_sodium();
  SigningKey key;
  crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
  return key;
}

} // namespace

PublicKey ed25519_public_key(const SecretKey &seed) {
  return signing_key_from_seed(seed).public_key;
}

Signature ed25519_sign(const SecretKey &seed, std::span<const uint8_t> message) {
  const SigningKey key = signing_key_from_seed(seed);
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       key.secret_key.data());
  return signature;
}

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

// ---- encrypted text formats -------------------------------------------------------------------

namespace {

// Trims, decodes and checks the length of a 32-byte key text.
template <class Key>
Result<Key> decode_fixed(std::string_view text, std::string_view not_base64,
                         std::string_view wrong_length) {
  // Surrounding white space is dropped before the strict decoder sees the text. The caller
  // supplies both error texts, so private, public and symmetric keys share the checks and differ
  // in the message.
  const auto decoded = base64_decode(common::utf8::trim(text));
  if (!decoded) return fail(not_base64);
  if (decoded->size() != 32) return fail(wrong_length);
  Key key{};
  std::copy(decoded->data(), decoded->data() + 32, key.data());
  return key;
}

// Gives each text format its own subkey: HKDF with the domain as salt, the caller's key as input
// and "message" as info. Two domains under the same key text seal with unrelated keys.
Result<SecretKey> domain_key(const SecretKey &key, std::span<const uint8_t> domain) {
  // The domain is public (it is the AAD as well).
  return derive_with_constant_salt(domain, key.span(), bytes_of(message_info));
}

std::string prefixed_base64(std::string_view prefix, std::span<const uint8_t> sealed) {
  std::string text;
  // Three bytes become four characters, rounded up. One byte of plaintext makes 24 + 1 + 16 = 41
  // sealed bytes and (41 + 2) / 3 * 4 = 56 characters.
  text.reserve(prefix.size() + (sealed.size() + 2) / 3 * 4);
  text.append(prefix);
  append_base64(text, sealed);
  return text;
}

} // namespace

Result<SecretKey> decode_key(std::string_view key_text) {
  return decode_fixed<SecretKey>(key_text, "encryption key is not valid base64",
                                 "encryption key must be 32 bytes");
}

// Seals to nonce || ciphertext || tag, so 5 bytes of plaintext become 24 + 5 + 16 = 45. `aad` is
// not stored in the result; decryption needs the same bytes again or it fails.
Result<std::vector<uint8_t>> encrypt_bytes_with_decoded_key(const SecretKey &key,
                                                            std::span<const uint8_t> plaintext,
                                                            std::span<const uint8_t> aad) {
  ensure_sodium();
  // The second test keeps the addition of the overhead below from wrapping around.
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX ||
      plaintext.size() > SIZE_MAX - sealed_overhead)
    return fail("encryption failed");
  std::vector<uint8_t> sealed(plaintext.size() + sealed_overhead);
  // A fresh nonce per message goes in front of the ciphertext, where
  // `decrypt_bytes_with_decoded_key` finds it. At 24 bytes, nonces may be drawn at random under
  // one key without keeping a counter.
  NonceSource::of_thread().fill(std::span(sealed.data(), nonce_bytes));
  unsigned long long written = 0;
  // libsodium wipes its derived subkey and cipher state before it returns.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          sealed.data() + nonce_bytes, &written, plaintext.data(), plaintext.size(), aad.data(),
          aad.size(), nullptr, sealed.data(), key.data()) != 0 ||
      written != plaintext.size() + tag_bytes)
    return fail("encryption failed");
  return sealed;
}

// The tag covers the ciphertext and `aad`; a wrong key, a changed byte and a different `aad` end
// in the same error text.
Result<SecretBytes> decrypt_bytes_with_decoded_key(const SecretKey &key,
                                                   std::span<const uint8_t> sealed,
                                                   std::span<const uint8_t> aad) {
  ensure_sodium();
  // Up to 24 bytes hold no body at all; 25 to 39 cannot hold a tag. Exactly 40 bytes are the
  // sealed form of an empty plaintext.
  if (sealed.size() <= nonce_bytes) return fail("encrypted payload is too short");
  const std::span<const uint8_t> body = sealed.subspan(nonce_bytes);
  if (body.size() < tag_bytes) return fail("decryption failed");
  SecretBytes plaintext(body.size() - tag_bytes);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &written, nullptr, body.data(),
                                                 body.size(), aad.data(), aad.size(), sealed.data(),
                                                 key.data()) != 0)
    return fail("decryption failed");
  return plaintext;
}

Result<std::string> encrypt_text(std::string_view key_text, std::string_view plaintext) {
  const auto key = decode_key(key_text);
  if (!key) return std::unexpected(key.error());
  // This format uses the key itself without a derived subkey, and a fixed AAD. `decrypt_text` must
  // pass the same AAD for `plain_prefix`.
  const auto sealed =
      encrypt_bytes_with_decoded_key(*key, bytes_of(plaintext), bytes_of(legacy_chunk_aad));
  if (!sealed) return std::unexpected(sealed.error());
  return prefixed_base64(plain_prefix, *sealed);
}

// `domain` goes in twice, as the salt of the subkey and as AAD. `decrypt_text` picks the domain by
// the prefix, so the caller has to pass a prefix and domain that belong together.
Result<std::string> encrypt_domain_text(std::string_view prefix, std::span<const uint8_t> domain,
                                        std::string_view key_text,
                                        std::span<const uint8_t> plaintext) {
  const auto key = decode_key(key_text);
  if (!key) return std::unexpected(key.error());
  const auto derived = domain_key(*key, domain);
  if (!derived) return std::unexpected(derived.error());
  const auto sealed = encrypt_bytes_with_decoded_key(*derived, plaintext, domain);
  if (!sealed) return std::unexpected(sealed.error());
  return prefixed_base64(prefix, *sealed);
}

Result<std::string> decrypt_text(std::string_view key_text, std::string_view encrypted_text) {
  const std::string_view text = common::utf8::trim(encrypted_text);
  std::string_view prefix;
  std::string_view domain;
  // `domain` stays empty for the plain format, which selects the path without a derived subkey
  // further down. An unknown prefix ends here, before the key is looked at.
  if (text.starts_with(double_ratchet_prefix)) {
    prefix = double_ratchet_prefix;
    domain = double_ratchet_domain;
  } else if (text.starts_with(sender_key_prefix)) {
    prefix = sender_key_prefix;
    domain = sender_key_domain;
  } else if (text.starts_with(plain_prefix)) {
    prefix = plain_prefix;
  } else {
    return fail("unsupported encrypted payload");
  }
  // The body is ciphertext, public bytes: the table reader serves it.
  const std::string_view body = text.substr(prefix.size());
  std::vector<uint8_t> sealed(common::encoding::base64_capacity(body.size()));
  const auto sealed_size = common::encoding::decode_public_base64_into(body, sealed);
  if (!sealed_size) return fail("encrypted payload is not valid base64");
  sealed.resize(*sealed_size);
  const auto key = decode_key(key_text);
  if (!key) return std::unexpected(key.error());

  Result<SecretBytes> plaintext = fail("decryption failed");
  if (!domain.empty()) {
    const auto derived = domain_key(*key, bytes_of(domain));
    if (!derived) return std::unexpected(derived.error());
    plaintext = decrypt_bytes_with_decoded_key(*derived, sealed, bytes_of(domain));
  } else {
    plaintext = decrypt_bytes_with_decoded_key(*key, sealed, bytes_of(legacy_chunk_aad));
  }
  if (!plaintext) return std::unexpected(plaintext.error());
  const std::string_view decrypted(reinterpret_cast<const char *>(plaintext->data()),
                                   plaintext->size());
  if (!common::utf8::valid(decrypted)) return fail("decrypted payload is not UTF-8");
  return std::string(decrypted);
}

Result<SecretKey> derive_key(const SecretKey &key, std::string_view label) {
  if (label.size() != chain_label_bytes) return fail("key derivation failed");
  return derive_with_constant_salt(bytes_of(ratchet_salt), key.span(), bytes_of(label));
}

// For the prefix "spk" the id has 3 + 1 + 24 = 28 characters: prefix, dash and 18 random bytes in
// base64.
std::string random_id(std::string_view prefix) {
  std::array<uint8_t, random_id_bytes> bytes{};
  random_bytes(bytes);
  std::string id;
  id.reserve(prefix.size() + 1 + random_id_bytes / 3 * 4);
  id.append(prefix);
  id.push_back('-');
  append_base64(id, bytes);
  return id;
}

// ---- device keys and signed bundles -------------------------------------------------------------

Result<std::string> to_json(const DevicePublicKeyBundle &bundle) {
  try {
    // The ordered type writes the fields in the order they are set here, so the same bundle gives
    // the same text.
    nlohmann::ordered_json json;
    json["version"] = bundle.version;
    json["algorithm"] = bundle.algorithm;
    json["x25519_public_key"] = bundle.x25519_public_key;
    json["ed25519_public_key"] = bundle.ed25519_public_key;
    json["x25519_signature"] = bundle.x25519_signature;
    return json.dump();
  } catch (const std::exception &error) {
    return fail(error.what()); // text that is not UTF-8
  }
}

// Reads the structure alone: missing or mistyped fields fail, but version, algorithm and signature
// are left to `verify_device_public_key_bundle`, which has to run before the keys are used.
Result<DevicePublicKeyBundle> device_public_key_bundle_from_json(std::string_view text) {
  try {
    const auto json = common::strict_json::parse(text);
    if (!json) return std::unexpected(json.error());
    auto reader = common::strict_json::ObjectReader::of(*json);
    if (!reader) return std::unexpected(reader.error());
    DevicePublicKeyBundle bundle;
    auto version = reader->required<uint8_t>("version");
    if (!version) return std::unexpected(version.error());
    bundle.version = *version;
    for (auto [key, field] : {std::pair{"algorithm", &bundle.algorithm},
                              std::pair{"x25519_public_key", &bundle.x25519_public_key},
                              std::pair{"ed25519_public_key", &bundle.ed25519_public_key},
                              std::pair{"x25519_signature", &bundle.x25519_signature}}) {
      auto value = reader->required<std::string>(key);
      if (!value) return std::unexpected(value.error());
      *field = std::move(*value);
    }
    return bundle;
  } catch (const std::exception &error) {
    return fail(error.what());
  }
}

std::string device_key_id(const PublicKey &x25519_public_key) {
  // Hashes the raw 32 bytes rather than a text, so the id is the same whether the key came plain
  // or in a bundle. The result is 7 + 16 = 23 characters long.
  const auto digest = sha256(x25519_public_key);
  return "x25519-" + base64_encode(std::span(digest).first<key_id_digest_bytes>());
}

// Makes two independent secrets: an X25519 key for agreements and an Ed25519 seed for signatures.
// The signing key signs the X25519 public key, and both public halves go into the bundle that
// peers check.
DeviceKeyPair new_device_key_pair() {
  SecretKey private_key;
  random_bytes(private_key.span());
  const PublicKey public_key = x25519_public_key(private_key);
  SecretKey seed;
  random_bytes(seed.span());
  const SigningKey signing = signing_key_from_seed(seed);
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, public_key.data(), public_key.size(),
                       signing.secret_key.data());

  DeviceKeyPair pair;
  pair.private_key = base64_encode_secret(private_key.span());
  pair.public_key = base64_encode(public_key);
  pair.signing_private_key = base64_encode_secret(seed.span());
  pair.signing_public_key = base64_encode(signing.public_key);
  DevicePublicKeyBundle bundle;
  bundle.x25519_public_key = pair.public_key;
  bundle.ed25519_public_key = pair.signing_public_key;
  bundle.x25519_signature = base64_encode(signature);
  auto json = to_json(bundle);
  pair.public_key_bundle = json ? std::move(*json) : pair.public_key;
  // Reads the finished text as a peer would, signature check included, so the id belongs to the
  // key that others will decode. If that fails, the pair still gets an id, a random one.
  const auto read_back = decode_public_key(pair.public_key_bundle);
  pair.key_id = read_back ? device_key_id(*read_back) : random_id("key");
  return pair;
}

Result<SecretKey> decode_private_key(std::string_view text) {
  return decode_fixed<SecretKey>(text, "private key is not valid base64",
                                 "private key must be 32 bytes");
}

Result<PublicKey> decode_public_key_bytes(std::string_view text) {
  return decode_fixed<PublicKey>(text, "public key is not valid base64",
                                 "public key must be 32 bytes");
}

Result<PublicKey> decode_public_key(std::string_view text) {
  const std::string_view trimmed = common::utf8::trim(text);
  // '{' is not a base64 character, so the first character tells a JSON bundle from a plain key. A
  // plain key carries no signature and is checked for its encoding and length alone.
  if (!trimmed.starts_with('{')) return decode_public_key_bytes(trimmed);
  const auto bundle = device_public_key_bundle_from_json(trimmed);
  if (!bundle) return fail("public key bundle is not valid JSON");
  if (auto verified = verify_device_public_key_bundle(*bundle); !verified)
    return std::unexpected(std::move(verified.error()));
  return decode_public_key_bytes(bundle->x25519_public_key);
}

// Takes one raw 32-byte key as the message, which serves the identity key of a bundle and signed
// prekeys alike. Each failing step has a text of its own.
Result<void> verify_key_signature(std::span<const uint8_t, 32> message,
                                  std::string_view ed25519_public_key_text,
                                  std::string_view signature_text) {
  ensure_sodium();
  const auto key = base64_decode(common::utf8::trim(ed25519_public_key_text));
  if (!key) return fail("ed25519 public key is not valid base64");
  if (key->size() != crypto_sign_PUBLICKEYBYTES) return fail("ed25519 public key must be 32 bytes");
  // Stricter than bare decompression: non-canonical and small-order points are refused as well.
  if (crypto_core_ed25519_is_valid_point(key->data()) != 1)
    return fail("ed25519 public key is invalid");
  const auto signature = base64_decode(common::utf8::trim(signature_text));
  if (!signature) return fail("key signature is not valid base64");
  if (signature->size() != crypto_sign_BYTES) return fail("key signature must be 64 bytes");
  if (crypto_sign_verify_detached(signature->data(), message.data(), message.size(), key->data()) !=
      0)
    return fail("key signature is invalid");
  return {};
}

// The signing key comes from the same bundle, so success ties the two public keys together; it
// does not tell whose they are. For sessions `require_identity` compares the key with the one
// known before.
Result<void> verify_device_public_key_bundle(const DevicePublicKeyBundle &bundle) {
  if (bundle.version != bundle_version || bundle.algorithm != bundle_algorithm)
    return fail("public key bundle algorithm is not supported");
  const auto key = decode_public_key_bytes(bundle.x25519_public_key);
  if (!key) return std::unexpected(key.error());
  return verify_key_signature(*key, bundle.ed25519_public_key, bundle.x25519_signature);
}

// ---- chat-key envelopes -------------------------------------------------------------------------

namespace {

std::string_view text_of(const SecretBytes &bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// W = HKDF(salt = E, IKM = X25519 agreement, info = R), as a key text. A low-order peer key
// (all-zero agreement) is refused like any other wrapping failure.
Result<SecretText> wrapping_key(const SecretKey &private_key, const PublicKey &peer,
                                const PublicKey &ephemeral, const PublicKey &recipient) {
  const auto shared = x25519_agreement(private_key, peer);
  if (!shared) return fail("key wrapping failed");
  // Salt and info follow the roles, whichever side calls. Sealing combines the ephemeral private
  // key with the recipient's public key, opening combines the recipient's private key with the
  // ephemeral public key; both reach the same secret and, with equal salt and info, the same
  // wrapping key.
  const auto key = hkdf_sha256(ephemeral, shared->span(), recipient, key_bytes);
  if (!key) return fail("key wrapping failed");
  return base64_encode_secret(key->span());
}

} // namespace

std::optional<std::string_view> envelope_algorithm_for(std::string_view device_key_algorithm) {
  if (device_key_algorithm == "x25519" || device_key_algorithm == bundle_algorithm)
    return sealed_box_algorithm;
  if (device_key_algorithm == prekey_bundle_algorithm) return signal_envelope_algorithm;
  return std::nullopt;
}

Result<std::string> seal_chat_key(std::string_view recipient_public_key,
                                  std::string_view chat_key) {
  const auto recipient = decode_public_key(recipient_public_key);
  if (!recipient) return std::unexpected(recipient.error());
  return seal_chat_key(*recipient, chat_key);
}

Result<std::string> seal_chat_key(const PublicKey &recipient, std::string_view chat_key) {
  // A new ephemeral pair per call. The private half does not leave this function, and sealing the
  // same chat key twice gives different texts.
  SecretKey ephemeral_private;
  random_bytes(ephemeral_private.span());
  const PublicKey ephemeral = x25519_public_key(ephemeral_private);
  const auto key = wrapping_key(ephemeral_private, recipient, ephemeral, recipient);
  if (!key) return std::unexpected(key.error());
  auto inner = encrypt_text(key->view(), chat_key);
  if (!inner) return std::unexpected(inner.error());
  // The layout is the prefix, the ephemeral public key in base64, a colon, then a complete text as
  // `encrypt_text` makes it, with its own prefix.
  std::string text(sealed_box_prefix);
  append_base64(text, ephemeral);
  text.push_back(':');
  text.append(*inner);
  return text;
}

Result<std::string> open_chat_key(std::string_view private_key, std::string_view sealed_box) {
  std::string_view rest = common::utf8::trim(sealed_box);
  // Two prefixes are read, with the same layout behind them; `seal_chat_key` writes just the
  // first.
  if (rest.starts_with(sealed_box_prefix))
    rest.remove_prefix(sealed_box_prefix.size());
  else if (rest.starts_with(legacy_sealed_box_prefix))
    rest.remove_prefix(legacy_sealed_box_prefix.size());
  else
    return fail("unsupported chat key envelope");
  // The first colon ends the ephemeral key, as base64 has no colon; colons in the inner text stay
  // with it.
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return fail("chat key envelope is incomplete");
  const auto own = decode_private_key(private_key);
  if (!own) return std::unexpected(own.error());
  const auto ephemeral = decode_public_key(rest.substr(0, colon));
  if (!ephemeral) return std::unexpected(ephemeral.error());
  // The recipient's public key is not in the envelope. It is computed from the private key, and
  // must equal the one used for sealing for the same wrapping key to come out.
  const auto key = wrapping_key(*own, *ephemeral, *ephemeral, x25519_public_key(*own));
  if (!key) return std::unexpected(key.error());
  return decrypt_text(key->view(), rest.substr(colon + 1));
}

Result<std::string> to_text(const SignalKeyEnvelope &envelope) {
  try {
    const auto optional_text = [](const std::optional<std::string> &value) {
      return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json json;
    json["session_id"] = envelope.session_id;
    json["message_number"] = envelope.message_number;
    json["sender_identity_public_key"] = envelope.sender_identity_public_key;
    json["ephemeral_public_key"] = optional_text(envelope.ephemeral_public_key);
    json["signed_prekey_id"] = optional_text(envelope.signed_prekey_id);
    json["one_time_prekey_id"] = optional_text(envelope.one_time_prekey_id);
    json["ciphertext"] = envelope.ciphertext;
    const std::string compact = json.dump();
    std::string text(signal_envelope_prefix);
    append_base64(text, bytes_of(compact));
    return text;
  } catch (const std::exception &) {
    return fail("could not serialize signal envelope");
  }
}

// Undoes `to_text`: prefix, base64, strict JSON. Only the form is checked; message number, keys
// and session id are judged by the session functions.
Result<SignalKeyEnvelope> parse_signal_key_envelope(std::string_view text) {
  std::string_view rest = common::utf8::trim(text);
  if (!rest.starts_with(signal_envelope_prefix)) return fail("unsupported signal key envelope");
  rest.remove_prefix(signal_envelope_prefix.size());
  const auto decoded = base64_decode(rest);
  if (!decoded) return fail("signal key envelope is not valid base64");
  try {
    const auto json = common::strict_json::parse(text_of(*decoded));
    if (!json) return fail("signal key envelope JSON is invalid");
    auto reader = common::strict_json::ObjectReader::of(*json);
    if (!reader) return fail("signal key envelope JSON is invalid");
    SignalKeyEnvelope envelope;
    auto session_id = reader->required<std::string>("session_id");
    auto number = reader->required<uint32_t>("message_number");
    auto sender = reader->required<std::string>("sender_identity_public_key");
    auto ephemeral = reader->optional<std::string>("ephemeral_public_key");
    auto signed_id = reader->optional<std::string>("signed_prekey_id");
    auto one_time_id = reader->optional<std::string>("one_time_prekey_id");
    auto ciphertext = reader->required<std::string>("ciphertext");
    if (!session_id || !number || !sender || !ephemeral || !signed_id || !one_time_id ||
        !ciphertext)
      return fail("signal key envelope JSON is invalid");
    envelope.session_id = std::move(*session_id);
    envelope.message_number = *number;
    envelope.sender_identity_public_key = std::move(*sender);
    envelope.ephemeral_public_key = std::move(*ephemeral);
    envelope.signed_prekey_id = std::move(*signed_id);
    envelope.one_time_prekey_id = std::move(*one_time_id);
    envelope.ciphertext = std::move(*ciphertext);
    return envelope;
  } catch (const std::exception &) {
    return fail("signal key envelope JSON is invalid");
  }
}

// ---- prekey sessions ----------------------------------------------------------------------------

namespace {

nlohmann::ordered_json optional_json(const std::optional<std::string> &value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

SecretKey first_key(const SecretBytes &bytes) {
  // `bytes` must hold at least `key_bytes` bytes; this is not checked. Both callers ask HKDF for
  // exactly that many.
  return SecretKey(std::span<const uint8_t, key_bytes>(bytes.data(), key_bytes));
}

Result<SecretKey> chain_hkdf(std::string_view salt, std::string_view label,
                             const SecretKey &chain_key, uint32_t message_number) {
  // The number joins the label in decimal, for example "message-key:7", so each message number has
  // its own derivation even from the same chain key.
  const std::string info = std::string(label) + std::to_string(message_number);
  auto derived = hkdf_sha256(bytes_of(salt), chain_key.span(), bytes_of(info), key_bytes);
  if (!derived) return std::unexpected(std::move(derived.error()));
  return first_key(*derived);
}

// Stays at 4294967295 instead of wrapping to 0, which would make the receiver's check against old
// numbers start over.
uint32_t next_count(uint32_t n) { return n == UINT32_MAX ? n : n + 1; }

} // namespace

Result<std::string> to_json(const SignalPreKeyBundle &bundle) {
  try {
    const auto identity = to_json(bundle.identity_key);
    if (!identity) return fail("could not serialize prekey bundle");
    nlohmann::ordered_json json;
    json["version"] = bundle.version;
    json["algorithm"] = bundle.algorithm;
    // The identity is serialised on its own and parsed again, so it is nested as an object instead
    // of as a quoted string.
    json["identity_key"] = nlohmann::ordered_json::parse(*identity);
    json["signed_prekey_id"] = bundle.signed_prekey_id;
    json["signed_prekey_public_key"] = bundle.signed_prekey_public_key;
    json["signed_prekey_signature"] = bundle.signed_prekey_signature;
    // Unlike in the envelope, missing one-time values are left out rather than written as null.
    if (bundle.one_time_prekey_id) json["one_time_prekey_id"] = *bundle.one_time_prekey_id;
    if (bundle.one_time_prekey_public_key)
      json["one_time_prekey_public_key"] = *bundle.one_time_prekey_public_key;
    return json.dump();
  } catch (const std::exception &) {
    return fail("could not serialize prekey bundle");
  }
}

Result<SignalPreKeyBundle> signal_prekey_bundle_from_json(std::string_view text) {
  try {
    const auto json = common::strict_json::parse(text);
    if (!json) return std::unexpected(json.error());
    auto reader = common::strict_json::ObjectReader::of(*json);
    if (!reader) return std::unexpected(reader.error());
    SignalPreKeyBundle bundle;
    auto version = reader->required<uint8_t>("version");
    if (!version) return std::unexpected(version.error());
    bundle.version = *version;
    auto algorithm = reader->required<std::string>("algorithm");
    if (!algorithm) return std::unexpected(algorithm.error());
    bundle.algorithm = std::move(*algorithm);
    // The nested object goes back to text to pass through the same reader as a bundle that stands
    // alone. A null counts as missing.
    const nlohmann::json *identity = reader->raw("identity_key");
    if (identity == nullptr || identity->is_null()) return fail("missing field `identity_key`");
    auto identity_key = device_public_key_bundle_from_json(identity->dump());
    if (!identity_key) return std::unexpected(identity_key.error());
    bundle.identity_key = std::move(*identity_key);
    for (auto [key, field] :
         {std::pair{"signed_prekey_id", &bundle.signed_prekey_id},
          std::pair{"signed_prekey_public_key", &bundle.signed_prekey_public_key},
          std::pair{"signed_prekey_signature", &bundle.signed_prekey_signature}}) {
      auto value = reader->required<std::string>(key);
      if (!value) return std::unexpected(value.error());
      *field = std::move(*value);
    }
    // Either one-time field may be absent; `initiate_signal_session` uses them when both are
    // there.
    for (auto [key, field] :
         {std::pair{"one_time_prekey_id", &bundle.one_time_prekey_id},
          std::pair{"one_time_prekey_public_key", &bundle.one_time_prekey_public_key}}) {
      auto value = reader->optional<std::string>(key);
      if (!value) return std::unexpected(value.error());
      *field = std::move(*value);
    }
    return bundle;
  } catch (const std::exception &error) {
    return fail(error.what());
  }
}

Result<SecretText> to_json(const SignalSessionState &state) {
  try {
    nlohmann::ordered_json json;
    json["session_id"] = state.session_id;
    json["root_key"] = state.root_key.str();
    json["send_chain_key"] = state.send_chain_key.str();
    json["recv_chain_key"] = state.recv_chain_key.str();
    json["send_count"] = state.send_count;
    json["recv_count"] = state.recv_count;
    json["remote_identity_key"] = state.remote_identity_key;
    json["remote_signed_prekey_id"] = optional_json(state.remote_signed_prekey_id);
    json["remote_one_time_prekey_id"] = optional_json(state.remote_one_time_prekey_id);
    SecretText text(json.dump());
    // The JSON value's own copies of the chain keys are wiped before it goes.
    for (const char *key : {"root_key", "send_chain_key", "recv_chain_key"}) {
      auto &value = json[key].get_ref<std::string &>();
      wipe(value);
    }
    return text;
  } catch (const std::exception &error) {
    return fail(error.what());
  }
}

Result<SignalSessionState> signal_session_state_from_json(std::string_view text) {
  try {
    auto json = common::strict_json::parse(text);
    if (!json) return std::unexpected(json.error());
    auto reader = common::strict_json::ObjectReader::of(*json);
    if (!reader) return std::unexpected(reader.error());
    SignalSessionState state;
    auto text_field = [&](const char *key) { return reader->required<std::string>(key); };
    auto session_id = text_field("session_id");
    if (!session_id) return std::unexpected(session_id.error());
    state.session_id = std::move(*session_id);
    // The keys are taken as text here; the base64 and length of the send and receive chain keys
    // are checked when a session call decodes them.
    for (auto [key, field] : {std::pair{"root_key", &state.root_key},
                              std::pair{"send_chain_key", &state.send_chain_key},
                              std::pair{"recv_chain_key", &state.recv_chain_key}}) {
      auto value = text_field(key);
      if (!value) return std::unexpected(value.error());
      *field = SecretText(std::move(*value));
    }
    auto send_count = reader->required<uint32_t>("send_count");
    if (!send_count) return std::unexpected(send_count.error());
    auto recv_count = reader->required<uint32_t>("recv_count");
    if (!recv_count) return std::unexpected(recv_count.error());
    state.send_count = *send_count;
    state.recv_count = *recv_count;
    auto remote = text_field("remote_identity_key");
    if (!remote) return std::unexpected(remote.error());
    state.remote_identity_key = std::move(*remote);
    for (auto [key, field] :
         {std::pair{"remote_signed_prekey_id", &state.remote_signed_prekey_id},
          std::pair{"remote_one_time_prekey_id", &state.remote_one_time_prekey_id}}) {
      auto value = reader->optional<std::string>(key);
      if (!value) return std::unexpected(value.error());
      *field = std::move(*value);
    }
    // Comes after the last field, because `reader` reads from this same JSON value.
    for (const char *key : {"root_key", "send_chain_key", "recv_chain_key"}) {
      auto &value = (*json)[key].get_ref<std::string &>();
      wipe(value);
    }
    return state;
  } catch (const std::exception &error) {
    return fail(error.what());
  }
}

// With a seed the public key gets a signature, as a signed prekey needs; without one `signature`
// stays unset, and `signal_prekey_bundle` refuses such a record as the signed prekey.
SignalPreKeyRecord new_signal_prekey(std::string_view id_prefix,
                                     const std::optional<SecretKey> &signing_seed) {
  SecretKey private_key;
  random_bytes(private_key.span());
  const PublicKey public_key = x25519_public_key(private_key);
  SignalPreKeyRecord record;
  record.id = random_id(id_prefix);
  record.private_key = base64_encode_secret(private_key.span());
  record.public_key = base64_encode(public_key);
  if (signing_seed) record.signature = base64_encode(ed25519_sign(*signing_seed, public_key));
  return record;
}

Result<SignalPreKeyRecord> new_signed_prekey(std::string_view signing_private_key) {
  auto seed = decode_private_key(signing_private_key);
  if (!seed) return std::unexpected(seed.error());
  return new_signal_prekey("spk", std::optional<SecretKey>(*seed));
}

Result<std::string> signal_prekey_bundle(std::string_view identity_bundle_json,
                                         const SignalPreKeyRecord &signed_prekey,
                                         const std::optional<SignalPreKeyRecord> &one_time_prekey) {
  auto identity = device_public_key_bundle_from_json(identity_bundle_json);
  if (!identity) return fail("identity key bundle is not valid JSON");
  if (auto verified = verify_device_public_key_bundle(*identity); !verified)
    return std::unexpected(verified.error());
  if (!signed_prekey.signature) return fail("signed prekey signature is missing");
  const auto signed_public = decode_public_key_bytes(signed_prekey.public_key);
  if (!signed_public) return std::unexpected(signed_public.error());
  // The signed prekey must be signed by the signing key in this very identity bundle; a prekey
  // signed for another identity fails here.
  if (auto verified = verify_key_signature(*signed_public, identity->ed25519_public_key,
                                           *signed_prekey.signature);
      !verified)
    return std::unexpected(verified.error());
  SignalPreKeyBundle bundle;
  bundle.identity_key = std::move(*identity);
  bundle.signed_prekey_id = signed_prekey.id;
  bundle.signed_prekey_public_key = signed_prekey.public_key;
  bundle.signed_prekey_signature = *signed_prekey.signature;
  if (one_time_prekey) {
    bundle.one_time_prekey_id = one_time_prekey->id;
    bundle.one_time_prekey_public_key = one_time_prekey->public_key;
  }
  return to_json(bundle);
}

// `agreements` holds the joined X25519 results: 96 bytes for three of them, 128 with a one-time
// prekey.
Result<SecretKey> derive_signal_root_key(std::span<const uint8_t> agreements) {
  auto derived =
      hkdf_sha256(bytes_of(signal_root_salt), agreements, bytes_of("root-key"), key_bytes);
  if (!derived) return std::unexpected(std::move(derived.error()));
  return first_key(*derived);
}

// Both sides compute the same id when they pass the keys by role, initiator first, not by own and
// peer. It is "sig-" followed by 18 digest bytes as 24 characters.
std::string signal_session_id(const PublicKey &initiator_identity,
                              const PublicKey &responder_identity,
                              const PublicKey &initiator_ephemeral,
                              std::string_view signed_prekey_id,
                              std::optional<std::string_view> one_time_prekey_id) {
  ensure_sodium();
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  const auto add = [&](std::span<const uint8_t> bytes) {
    crypto_hash_sha256_update(&hash, bytes.data(), bytes.size());
  };
  add(bytes_of("signal-session:v1"));
  add(initiator_identity);
  add(responder_identity);
  add(initiator_ephemeral);
  add(bytes_of(signed_prekey_id));
  if (one_time_prekey_id) add(bytes_of(*one_time_prekey_id));
  std::array<uint8_t, 32> digest{};
  crypto_hash_sha256_final(&hash, digest.data());
  return "sig-" + base64_encode(std::span(digest).first<18>());
}

// Steps the chain forward. HKDF cannot be run backwards, so an earlier chain key does not follow
// from the new one.
Result<SecretKey> signal_next_chain_key(const SecretKey &chain_key, uint32_t message_number) {
  return chain_hkdf(signal_chain_key_salt, "next-chain:", chain_key, message_number);
}

// Its own salt and label separate the message key from the next chain key, so knowing one
// message's key does not give the later ones.
Result<SecretKey> signal_message_key(const SecretKey &chain_key, uint32_t message_number) {
  return chain_hkdf(signal_message_key_salt, "message-key:", chain_key, message_number);
}

std::string signal_message_aad(std::string_view session_id, uint32_t message_number) {
  // Binds a ciphertext to its session and number: moved to another session or given another
  // number, it no longer decrypts.
  return "signal-prekey-ratchet:v1:" + std::string(session_id) + ":" +
         std::to_string(message_number);
}

// Uses the send chain for one message and moves it on. The optional key fields are copied into the
// envelope unchecked; `initiate_signal_session` sets them on the first message so that the peer
// can build the same session.
Result<std::string>
seal_with_existing_signal_session(SignalSessionState &state, std::span<const uint8_t> plaintext,
                                  const std::optional<std::string> &sender_identity_key,
                                  const std::optional<std::string> &ephemeral_key,
                                  const std::optional<std::string> &signed_prekey_id,
                                  const std::optional<std::string> &one_time_prekey_id) {
  const auto chain = decode_key(state.send_chain_key.view());
  if (!chain) return std::unexpected(chain.error());
  const uint32_t n = state.send_count;
  const auto message_key = signal_message_key(*chain, n);
  if (!message_key) return std::unexpected(message_key.error());
  // The AAD string is a temporary that lives until the end of this statement, long enough for the
  // span over it.
  const auto sealed = encrypt_bytes_with_decoded_key(
      *message_key, plaintext, bytes_of(signal_message_aad(state.session_id, n)));
  if (!sealed) return std::unexpected(sealed.error());
  const auto next = signal_next_chain_key(*chain, n);
  if (!next) return std::unexpected(next.error());
  SignalKeyEnvelope envelope{state.session_id,
                             n,
                             sender_identity_key.value_or(state.remote_identity_key),
                             ephemeral_key,
                             signed_prekey_id,
                             one_time_prekey_id,
                             base64_encode(*sealed)};
  auto text = to_text(envelope);
  if (!text) return text;
  // The state changes last, after each step that can fail; a failed call leaves chain and count as
  // they were and can be repeated.
  state.send_chain_key = base64_encode_secret(next->span());
  state.send_count = next_count(n);
  return text;
}

Result<std::string> open_with_existing_signal_session(SignalSessionState &state,
                                                      const SignalKeyEnvelope &envelope) {
  if (envelope.session_id != state.session_id) return fail("signal session id does not match");
  const uint32_t n = envelope.message_number;
  // The chain has moved past these numbers, so a repeated or late message is refused. This test
  // also keeps the subtraction below from wrapping.
  if (n < state.recv_count) return fail("signal message was already processed");
  // Bounds the work an envelope can cause: each skipped number costs a derivation.
  if (n - state.recv_count > max_signal_skipped_messages)
    return fail("signal message skips too many messages");
  auto chain = decode_key(state.recv_chain_key.view());
  if (!chain) return std::unexpected(chain.error());
  // Steps a local copy over the missing messages. With `recv_count` 3 and message 5, the steps for
  // 3 and 4 are made, message 5 is opened and the count becomes 6; messages 3 and 4 cannot be
  // opened after that.
  for (uint32_t skipped = state.recv_count; skipped < n; ++skipped) {
    auto next = signal_next_chain_key(*chain, skipped);
    if (!next) return std::unexpected(next.error());
    *chain = *next;
  }
  const auto message_key = signal_message_key(*chain, n);
  if (!message_key) return std::unexpected(message_key.error());
  const auto sealed = base64_decode(common::utf8::trim(envelope.ciphertext));
  if (!sealed) return fail("signal envelope ciphertext is not valid base64");
  const auto plaintext = decrypt_bytes_with_decoded_key(
      *message_key, sealed->span(), bytes_of(signal_message_aad(state.session_id, n)));
  if (!plaintext) return std::unexpected(plaintext.error());
  const auto next = signal_next_chain_key(*chain, n);
  if (!next) return std::unexpected(next.error());
  // Written once the tag has held, so an envelope that does not decrypt leaves the chain where it
  // was. The UTF-8 check follows, so an authentic message with bad text still counts as received.
  state.recv_chain_key = base64_encode_secret(next->span());
  state.recv_count = next_count(n);
  const std::string_view text = text_of(*plaintext);
  if (!common::utf8::valid(text)) return fail("decrypted signal payload is not UTF-8");
  return std::string(text);
}

namespace {

// DH1 ‖ DH2 ‖ DH3 [‖ DH4], each refused when it comes out all zero.
Result<SecretBytes>
agreements(std::initializer_list<std::pair<const SecretKey *, const PublicKey *>> pairs) {
  // One 32-byte slot per pair, in the order given. The order is part of the key derivation, so
  // both sides have to list the matching agreements in the same sequence.
  SecretBytes joined(pairs.size() * key_bytes);
  std::size_t at = 0;
  for (const auto &[own, peer] : pairs) {
    const auto shared = x25519_agreement(*own, *peer);
    if (!shared) return std::unexpected(shared.error());
    std::copy(shared->data(), shared->data() + key_bytes, joined.data() + at);
    at += key_bytes;
  }
  return joined;
}

// Named from this device's view: `send` here is the peer's `recv`.
struct Chains {
  SecretKey root;
  SecretKey send;
  SecretKey recv;
};

Result<Chains> derive_chains(const SecretBytes &joined, bool initiator) {
  auto root = derive_signal_root_key(joined.span());
  if (!root) return std::unexpected(root.error());
  auto initiator_chain = derive_key(*root, initiator_send_chain);
  if (!initiator_chain) return std::unexpected(initiator_chain.error());
  auto responder_chain = derive_key(*root, responder_send_chain);
  if (!responder_chain) return std::unexpected(responder_chain.error());
  // Both sides derive the same two chains from labels naming the roles; the responder takes them
  // the other way round, so what one side sends with, the other receives with.
  if (initiator) return Chains{*root, *initiator_chain, *responder_chain};
  return Chains{*root, *responder_chain, *initiator_chain};
}

SignalSessionState new_state(std::string session_id, const Chains &chains,
                             std::string remote_identity, std::optional<std::string> signed_id,
                             std::optional<std::string> one_time_id) {
  SignalSessionState state;
  state.session_id = std::move(session_id);
  state.root_key = base64_encode_secret(chains.root.span());
  state.send_chain_key = base64_encode_secret(chains.send.span());
  state.recv_chain_key = base64_encode_secret(chains.recv.span());
  state.remote_identity_key = std::move(remote_identity);
  state.remote_signed_prekey_id = std::move(signed_id);
  state.remote_one_time_prekey_id = std::move(one_time_id);
  return state;
}

// Compares an identity key text with the verified one (a plain key or a bundle text).
Result<void> require_identity(const PublicKey &actual, const std::optional<std::string> &expected) {
  // Without a known identity the key is taken as it comes.
  if (!expected) return {};
  // Compares decoded bytes, so a plain key and a bundle with the same key match; a bundle has its
  // signature checked on the way.
  const auto known = decode_public_key(*expected);
  if (!known) return std::unexpected(known.error());
  if (!equal_in_constant_time(known->data(), actual.data(), actual.size()))
    return fail("signal identity key of the device has changed");
  return {};
}

} // namespace

// Starts a session from a peer's bundle: checks it, makes the agreements, derives the chains and
// seals the first message. A failure gives back no state; on success the state and the envelope
// come together, and the state has already moved past that first message.
Result<SignalSessionStart>
initiate_signal_session(std::string_view own_private_key, std::string_view peer_bundle_json,
                        std::span<const uint8_t> plaintext,
                        const std::optional<std::string> &expected_identity_key) {
  const auto bundle = signal_prekey_bundle_from_json(peer_bundle_json);
  if (!bundle) return fail("signal prekey bundle is not valid JSON");
  if (bundle->version != 1 || bundle->algorithm != prekey_bundle_algorithm)
    return fail("signal prekey bundle algorithm is not supported");
  if (auto verified = verify_device_public_key_bundle(bundle->identity_key); !verified)
    return std::unexpected(verified.error());
  const auto spkb = decode_public_key_bytes(bundle->signed_prekey_public_key);
  if (!spkb) return std::unexpected(spkb.error());
  if (auto verified = verify_key_signature(*spkb, bundle->identity_key.ed25519_public_key,
                                           bundle->signed_prekey_signature);
      !verified)
    return std::unexpected(verified.error());
  const auto ikb = decode_public_key_bytes(bundle->identity_key.x25519_public_key);
  if (!ikb) return std::unexpected(ikb.error());
  if (auto same = require_identity(*ikb, expected_identity_key); !same)
    return std::unexpected(same.error());
  // An id without its key, or a key without its id, is treated as no one-time prekey: the peer
  // needs the id to find the private half.
  const bool with_one_time =
      bundle->one_time_prekey_id.has_value() && bundle->one_time_prekey_public_key.has_value();
  std::optional<PublicKey> opkb;
  if (with_one_time) {
    auto key = decode_public_key_bytes(*bundle->one_time_prekey_public_key);
    if (!key) return std::unexpected(key.error());
    opkb = *key;
  }
  const auto ika = decode_private_key(own_private_key);
  if (!ika) return std::unexpected(ika.error());
  // Fresh for each session, so two sessions with the same peer and prekeys still get different
  // secrets.
  SecretKey eka;
  random_bytes(eka.span());
  // Own identity with signed prekey, ephemeral with peer identity, ephemeral with signed prekey
  // and, if there is one, ephemeral with one-time prekey. `accept_signal_session` lists the same
  // agreements from the other side in this order.
  const auto joined =
      opkb ? agreements({{&*ika, &*spkb}, {&eka, &*ikb}, {&eka, &*spkb}, {&eka, &*opkb}})
           : agreements({{&*ika, &*spkb}, {&eka, &*ikb}, {&eka, &*spkb}});
  if (!joined) return std::unexpected(joined.error());
  const auto chains = derive_chains(*joined, true);
  if (!chains) return std::unexpected(chains.error());
  const PublicKey ika_public = x25519_public_key(*ika);
  const PublicKey eka_public = x25519_public_key(eka);
  const std::optional<std::string> one_time_id =
      with_one_time ? bundle->one_time_prekey_id : std::nullopt;
  std::string session_id =
      signal_session_id(ika_public, *ikb, eka_public, bundle->signed_prekey_id,
                        one_time_id ? std::optional<std::string_view>(*one_time_id) : std::nullopt);
  SignalSessionStart start{new_state(std::move(session_id), *chains,
                                     bundle->identity_key.x25519_public_key,
                                     bundle->signed_prekey_id, one_time_id),
                           {}};
  // Sends both public keys and the prekey ids along, which is what `accept_signal_session` needs
  // to repeat the agreements.
  auto envelope = seal_with_existing_signal_session(
      start.state, plaintext, base64_encode(ika_public), base64_encode(eka_public),
      bundle->signed_prekey_id, one_time_id);
  if (!envelope) return std::unexpected(envelope.error());
  start.envelope = std::move(*envelope);
  return start;
}

// The responder's counterpart repeats the agreements with its own private halves, then opens the
// first message. A state is returned only if that message decrypts, which shows that both sides
// hold the same chain.
Result<SignalSessionAccepted>
accept_signal_session(const SignalKeyEnvelope &envelope, const SignalResponderKeys &keys,
                      const std::optional<std::string> &expected_sender_identity_key) {
  if (!envelope.ephemeral_public_key)
    return fail("signal prekey envelope is missing an ephemeral key");
  if (!envelope.signed_prekey_id || !keys.signed_prekey_private_key)
    return fail("signed prekey is not available on this device");
  // A named one-time prekey cannot be skipped: leaving its agreement out would give other chains
  // than the sender's.
  if (envelope.one_time_prekey_id && !keys.one_time_prekey_private_key)
    return fail("one-time prekey is not available on this device");
  const auto ika = decode_public_key_bytes(envelope.sender_identity_public_key);
  if (!ika) return std::unexpected(ika.error());
  if (auto same = require_identity(*ika, expected_sender_identity_key); !same)
    return std::unexpected(same.error());
  const auto eka = decode_public_key_bytes(*envelope.ephemeral_public_key);
  if (!eka) return std::unexpected(eka.error());
  const auto ikb = decode_private_key(keys.device_private_key.view());
  if (!ikb) return std::unexpected(ikb.error());
  const auto spkb = decode_private_key(keys.signed_prekey_private_key->view());
  if (!spkb) return std::unexpected(spkb.error());
  // The id binds the keys; an envelope naming another id was not made from them.
  const std::string expected_id = signal_session_id(
      *ika, x25519_public_key(*ikb), *eka, *envelope.signed_prekey_id,
      envelope.one_time_prekey_id ? std::optional<std::string_view>(*envelope.one_time_prekey_id)
                                  : std::nullopt);
  if (expected_id != envelope.session_id) return fail("signal session id does not match");
  Result<SecretBytes> joined = fail("key agreement failed");
  if (envelope.one_time_prekey_id) {
    const auto opkb = decode_private_key(keys.one_time_prekey_private_key->view());
    if (!opkb) return std::unexpected(opkb.error());
    // Mirrors the initiator's list: signed prekey with sender identity, own identity with
    // ephemeral, signed prekey with ephemeral, one-time prekey with ephemeral. X25519 gives both
    // sides the same value for each pair.
    joined = agreements({{&*spkb, &*ika}, {&*ikb, &*eka}, {&*spkb, &*eka}, {&*opkb, &*eka}});
  } else {
    joined = agreements({{&*spkb, &*ika}, {&*ikb, &*eka}, {&*spkb, &*eka}});
  }
  if (!joined) return std::unexpected(joined.error());
  const auto chains = derive_chains(*joined, false);
  if (!chains) return std::unexpected(chains.error());
  SignalSessionAccepted accepted{new_state(envelope.session_id, *chains,
                                           envelope.sender_identity_public_key,
                                           envelope.signed_prekey_id, envelope.one_time_prekey_id),
                                 {}};
  // Runs the ordinary checks against the new state and moves the receive chain on, so the returned
  // state is ready for the message after this one.
  auto plaintext = open_with_existing_signal_session(accepted.state, envelope);
  if (!plaintext) return std::unexpected(plaintext.error());
  accepted.plaintext = std::move(*plaintext);
  return accepted;
}

} // namespace client_core::crypto
