/*
 * Encrypts and decrypts media frames and data packets with AES-GCM or AES-CBC, using keys held per
 * participant and key index. A media frame enters Transform, is encrypted or decrypted in place
 * when the cryptor is enabled, and leaves through the callback registered for its SSRC or the
 * default one. FrameCryptor installs such a transformer on a sender or receiver and can chain it
 * with a packet trailer transformer. Data packets take the same cipher helpers but carry their IV
 * and key index as separate fields. Keys, callbacks and the reported state each have their own
 * mutex.
 */
#include "native/frame_cryptor.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <gst/gst.h>

#include <algorithm>

#include "native/peer_connection.hpp"

namespace livekit_ffi {
namespace {

constexpr std::size_t kGcmIvSize = 12;
constexpr std::size_t kGcmTagSize = 16;
constexpr std::size_t kCbcIvSize = 16;

// OpenSSL's message for the last failure, or the fallback when it queued none.
std::string openssl_error(const char *fallback) {
  // Takes the earliest queued code and clears the rest, so that a later failure on this thread is
  // not reported with a stale message.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return fallback;
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Picks the cipher by key length in bytes: 16 gives AES-128, 32 gives AES-256, and anything else,
// 24 included, gives null, which the callers report as an unsupported key size.
const EVP_CIPHER *gcm_cipher(std::size_t key_size) {
  return key_size == 16 ? EVP_aes_128_gcm() : key_size == 32 ? EVP_aes_256_gcm() : nullptr;
}
const EVP_CIPHER *cbc_cipher(std::size_t key_size) {
  return key_size == 16 ? EVP_aes_128_cbc() : key_size == 32 ? EVP_aes_256_cbc() : nullptr;
}

// Owns one OpenSSL context, so every early return frees it. The allocation can fail and leave ctx
// null; gcm and cbc test for that before first use. Copying is deleted because two owners would
// free the same context.
struct CipherContext {
  CipherContext() : ctx(EVP_CIPHER_CTX_new()) {}
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
  CipherContext(const CipherContext &) = delete;
  CipherContext &operator=(const CipherContext &) = delete;
  EVP_CIPHER_CTX *ctx;
};

int length_of(std::size_t size) { return static_cast<int>(size); }

// One-shot GCM in both directions. Sealed data is the ciphertext followed by a 16-byte tag:
// sealing 100 bytes returns 116, and opening those 116 splits them into a 100-byte body and the
// tag. The associated data is authenticated but not part of the output, so both sides must pass
// the same bytes.
std::expected<std::vector<uint8_t>, std::string> gcm(bool seal, std::span<const uint8_t> key,
                                                     std::span<const uint8_t> iv,
                                                     std::span<const uint8_t> aad,
                                                     std::span<const uint8_t> input) {
  const EVP_CIPHER *cipher = gcm_cipher(key.size());
  if (cipher == nullptr) {
    return std::unexpected("unsupported key size");
  }
  // Without this check the subtraction below would wrap around for input shorter than a tag.
  if (!seal && input.size() < kGcmTagSize) {
    return std::unexpected("ciphertext too short");
  }
  const std::span<const uint8_t> body = seal ? input : input.first(input.size() - kGcmTagSize);
  CipherContext c;
  std::vector<uint8_t> out(body.size() + (seal ? kGcmTagSize : 0));
  int written = 0;
  int final_written = 0;
  const auto init = seal ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  const auto update = seal ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  // The order matters: the cipher is chosen first without key or IV, then the IV length is set,
  // and only then are key and IV given, since the IV is read with the length in force. Associated
  // data goes in through an update with no output buffer, before the body. The body's update
  // overwrites written, so it ends up counting body bytes only.
  if (c.ctx == nullptr || init(c.ctx, cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, length_of(iv.size()), nullptr) != 1 ||
      init(c.ctx, nullptr, nullptr, key.data(), iv.data()) != 1 ||
      (!aad.empty() && update(c.ctx, nullptr, &written, aad.data(), length_of(aad.size())) != 1) ||
      update(c.ctx, out.data(), &written, body.data(), length_of(body.size())) != 1) {
    return std::unexpected(openssl_error("cipher failure"));
  }
  if (seal) {
    // GCM is a stream mode, so the final call adds no bytes; it completes the tag, which can be
    // fetched only afterwards and is placed right behind the body.
    if (EVP_EncryptFinal_ex(c.ctx, out.data() + written, &final_written) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + body.size()) !=
            1) {
      return std::unexpected(openssl_error("cipher failure"));
    }
    return out;
  }
  // The control call takes a non-const pointer, hence the copy of the tag out of the read-only
  // input.
  std::vector<uint8_t> tag(input.end() - kGcmTagSize, input.end());
  // The expected tag has to be set before the final call, which does the comparison. Until that
  // succeeds the bytes in out are unauthenticated, so they are wiped on failure and never
  // returned.
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, out.data() + written, &final_written) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(openssl_error("authentication failed"));
  }
  return out;
}

// One-shot CBC in both directions. With padding, encryption grows the data to the next multiple of
// 16 and adds a whole block when it already is one: 20 bytes become 32, and 32 become 48. Without
// padding the input must be a multiple of 16, or the final call fails.
std::expected<std::vector<uint8_t>, std::string> cbc(bool encrypt, std::span<const uint8_t> key,
                                                     std::span<const uint8_t> iv,
                                                     std::span<const uint8_t> input, bool pad) {
  const EVP_CIPHER *cipher = cbc_cipher(key.size());
  if (cipher == nullptr) {
    return std::unexpected("unsupported key size");
  }
  // The cipher reads 16 bytes from the IV pointer whatever the span's length, so a shorter one
  // must be turned away here.
  if (iv.size() != kCbcIvSize) {
    return std::unexpected("bad IV size");
  }
  CipherContext c;
  // One spare block covers the largest padding; the buffer is cut to the real length once both
  // counts are known.
  std::vector<uint8_t> out(input.size() + kCbcIvSize);
  int written = 0;
  int final_written = 0;
  if (c.ctx == nullptr ||
      EVP_CipherInit_ex(c.ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(c.ctx, pad ? 1 : 0) != 1 ||
      EVP_CipherUpdate(c.ctx, out.data(), &written, input.data(), length_of(input.size())) != 1 ||
      EVP_CipherFinal_ex(c.ctx, out.data() + written, &final_written) != 1) {
    // A failed decryption may already have written plaintext here.
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(openssl_error("cipher failure"));
  }
  out.resize(static_cast<std::size_t>(written + final_written));
  return out;
}

std::vector<uint8_t> random_bytes(std::size_t size) {
  std::vector<uint8_t> out(size);
  RAND_bytes(out.data(), length_of(size));
  return out;
}

// Overwrites the bytes in a way the compiler does not drop, but keeps the vector's size. Empty
// vectors are skipped because their data pointer may be null.
void wipe(std::vector<uint8_t> &bytes) {
  if (!bytes.empty()) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
}

// An empty tail matches nothing. Decryption relies on this: with no trailer configured, no frame
// is taken for one of the server's.
bool ends_with(std::span<const uint8_t> payload, std::span<const uint8_t> tail) {
  return !tail.empty() && payload.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(),
                    payload.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

// Gives the IV length to generate and also the only length accepted on decryption: 12 bytes for
// GCM, 16 for every other algorithm value.
std::size_t iv_size(Algorithm algorithm) {
  return algorithm == Algorithm::AesGcm ? kGcmIvSize : kCbcIvSize;
}

// Chooses the mode for frames and packets alike. The associated data takes part only in GCM; the
// CBC branch does not use it and always pads.
std::expected<std::vector<uint8_t>, std::string>
seal(Algorithm algorithm, std::span<const uint8_t> key, std::span<const uint8_t> iv,
     std::span<const uint8_t> aad, std::span<const uint8_t> plaintext) {
  return algorithm == Algorithm::AesGcm ? gcm(true, key, iv, aad, plaintext)
                                        : cbc(true, key, iv, plaintext, true);
}
std::expected<std::vector<uint8_t>, std::string>
open(Algorithm algorithm, std::span<const uint8_t> key, std::span<const uint8_t> iv,
     std::span<const uint8_t> aad, std::span<const uint8_t> ciphertext) {
  return algorithm == Algorithm::AesGcm ? gcm(false, key, iv, aad, ciphertext)
                                        : cbc(false, key, iv, ciphertext, true);
}

} // namespace

// These four functions expose the raw modes to other code; the caller supplies the IV, and the key
// must be 16 or 32 bytes.
std::expected<std::vector<uint8_t>, std::string> aes_gcm_seal(std::span<const uint8_t> key,
                                                              std::span<const uint8_t> iv,
                                                              std::span<const uint8_t> aad,
                                                              std::span<const uint8_t> plaintext) {
  return gcm(true, key, iv, aad, plaintext);
}
std::expected<std::vector<uint8_t>, std::string> aes_gcm_open(std::span<const uint8_t> key,
                                                              std::span<const uint8_t> iv,
                                                              std::span<const uint8_t> aad,
                                                              std::span<const uint8_t> sealed) {
  return gcm(false, key, iv, aad, sealed);
}
std::expected<std::vector<uint8_t>, std::string> aes_cbc_encrypt(std::span<const uint8_t> key,
                                                                 std::span<const uint8_t> iv,
                                                                 std::span<const uint8_t> input,
                                                                 bool pad) {
  return cbc(true, key, iv, input, pad);
}
std::expected<std::vector<uint8_t>, std::string> aes_cbc_decrypt(std::span<const uint8_t> key,
                                                                 std::span<const uint8_t> iv,
                                                                 std::span<const uint8_t> input,
                                                                 bool pad) {
  return cbc(false, key, iv, input, pad);
}

// ---- keys

KeyProvider::~KeyProvider() {
  // Key bytes are overwritten before the map releases their memory.
  for (auto &[id, key] : keys_) {
    wipe(key);
  }
}

// Stores or replaces the key for one participant and index. Only the two lengths the ciphers
// support are accepted; for any other it returns false and leaves an existing key as it was.
bool KeyProvider::set_key(const std::string &participant_id, uint32_t key_index,
                          std::span<const uint8_t> key) {
  if (key.size() != 16 && key.size() != 32) {
    return false;
  }
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> &slot = keys_[{participant_id, key_index}];
  // The old key is wiped before the assignment, because a longer new key (16 to 32 bytes) can make
  // the vector reallocate and free the old buffer with its contents.
  wipe(slot);
  slot.assign(key.begin(), key.end());
  return true;
}

// Returns a copy, so the key can be used without the lock while another thread replaces it. The
// users in this file wipe their copy when done.
std::optional<std::vector<uint8_t>> KeyProvider::key(const std::string &participant_id,
                                                     uint32_t key_index) const {
  std::lock_guard lock(mutex_);
  auto found = keys_.find({participant_id, key_index});
  if (found == keys_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void KeyProvider::set_sif_trailer(std::span<const uint8_t> trailer) {
  std::lock_guard lock(mutex_);
  sif_trailer_.assign(trailer.begin(), trailer.end());
}

std::vector<uint8_t> KeyProvider::sif_trailer() const {
  std::lock_guard lock(mutex_);
  return sif_trailer_;
}

// ---- frames

FrameCryptorTransformer::FrameCryptorTransformer(Direction direction, std::string participant_id,
                                                 FrameMediaType media_type, Algorithm algorithm,
                                                 std::shared_ptr<KeyProvider> key_provider)
    : direction_(direction), participant_id_(std::move(participant_id)), media_type_(media_type),
      algorithm_(algorithm), keys_(std::move(key_provider)) {}

// Counts the leading bytes that stay unencrypted. Audio keeps one byte. For VP8, or when no MIME
// type is given, the count comes from the frame's own header; other video keeps none. Sender and
// receiver must arrive at the same count, so a change here has to be made on both ends.
std::size_t FrameCryptorTransformer::clear_bytes(std::span<const uint8_t> payload,
                                                 std::string_view mime_type) const {
  std::size_t clear = 0;
  if (media_type_ == FrameMediaType::Audio) {
    clear = 1;
  } else if (payload.size() >= 3 &&
             (mime_type.empty() || mime_type.find("vp8") != std::string_view::npos ||
              mime_type.find("VP8") != std::string_view::npos)) {
    // The frame tag, a key frame's start code and size, and the first partition stay readable:
    // the payloader parses them to split the frame. The token partitions are encrypted.
    const uint32_t tag = payload[0] | payload[1] << 8 | payload[2] << 16;
    // The three tag bytes form a little-endian number: bit 0 is zero for a key frame and the 19
    // bits from bit 5 up hold the first partition's size. Bytes 0x10 0x02 0x00 give 0x210, a key
    // frame with a 16-byte partition, so 3 + 7 + 16 = 26 bytes stay clear.
    const bool key = (tag & 0x01) == 0;
    clear = 3 + (key ? 7 : 0) + ((tag >> 5) & 0x7FFFF);
  }
  // The partition size comes from the payload and may exceed it; the callers cut spans at this
  // count, so it must not pass the end.
  return std::min(clear, payload.size());
}

// Entry point for each frame. While disabled, or without a key provider, the payload passes
// through unchanged.
void FrameCryptorTransformer::Transform(std::unique_ptr<TransformableFrame> frame) {
  if (frame == nullptr) {
    return;
  }
  if (enabled_ && keys_) {
    if (direction_ == Direction::Send) {
      encrypt(*frame);
    } else if (!decrypt(*frame)) {
      return; // a frame that cannot be read never reaches the decoder
    }
  }
  // The callback is copied out under its lock and run without it, so it may itself register or
  // unregister callbacks. With none registered the frame is dropped and the state reports it.
  if (TransformedFrameCallback callback = callback_for(frame->ssrc)) {
    callback(std::move(frame));
  } else {
    set_state(FrameCryptionState::InternalError);
  }
}

// Replaces the payload with the clear bytes, the ciphertext, the IV, one byte of IV length and one
// byte of key index. With GCM, a 101-byte audio frame becomes 1 + 116 + 12 + 2 = 131 bytes. The
// payload is replaced only after sealing succeeded.
void FrameCryptorTransformer::encrypt(TransformableFrame &frame) {
  // Read once, so that the key looked up and the index written at the end belong together even if
  // SetKeyIndex runs in between.
  const uint32_t index = key_index_;
  std::optional<std::vector<uint8_t>> key = keys_->key(participant_id_, index);
  if (!key) {
    set_state(FrameCryptionState::MissingKey);
    return;
  }
  const std::span<const uint8_t> payload = frame.payload;
  const std::size_t clear = clear_bytes(payload, frame.mime_type);
  const std::vector<uint8_t> iv = random_bytes(iv_size(algorithm_));
  // The clear bytes double as associated data, so under GCM a change to them makes decryption
  // fail.
  auto sealed = seal(algorithm_, *key, iv, payload.first(clear), payload.subspan(clear));
  wipe(*key);
  if (!sealed) {
    set_state(FrameCryptionState::EncryptionFailed);
    return;
  }
  std::vector<uint8_t> out(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(clear));
  out.insert(out.end(), sealed->begin(), sealed->end());
  out.insert(out.end(), iv.begin(), iv.end());
  out.push_back(static_cast<uint8_t>(iv.size()));
  out.push_back(static_cast<uint8_t>(index));
  // payload is a view into the buffer replaced here, so nothing may read it after this line.
  frame.payload = std::move(out);
  set_state(FrameCryptionState::Ok);
}

// Undoes encrypt by reading the fields from the end backwards. Returns false when the frame must
// be dropped, after setting the state that says why; the payload is then untouched.
bool FrameCryptorTransformer::decrypt(TransformableFrame &frame) {
  const std::vector<uint8_t> sif = keys_->sif_trailer();
  // Checked before the fields are parsed, since such a frame has no IV or index. It keeps its
  // payload, trailer included, and leaves the state alone.
  if (ends_with(frame.payload, sif)) {
    return true; // the server's own frame, sent in clear
  }
  const std::span<const uint8_t> payload = frame.payload;
  if (payload.size() < 2) {
    set_state(FrameCryptionState::DecryptionFailed);
    return false;
  }
  // The key index comes from the frame and not from key_index_, so a receiver holding several keys
  // can follow a sender that changes index.
  const uint32_t index = payload[payload.size() - 1];
  const std::size_t iv_length = payload[payload.size() - 2];
  // The length byte is input from outside: it must match the algorithm, and the payload must hold
  // that many bytes plus the two trailing ones, or the subtraction below would wrap. For the
  // 131-byte example, 131 - 2 - 12 leaves a 117-byte body.
  if (iv_length != iv_size(algorithm_) || payload.size() < 2 + iv_length) {
    set_state(FrameCryptionState::DecryptionFailed);
    return false;
  }
  const std::span<const uint8_t> body = payload.first(payload.size() - 2 - iv_length);
  const std::span<const uint8_t> iv = payload.subspan(body.size(), iv_length);
  std::optional<std::vector<uint8_t>> key = keys_->key(participant_id_, index);
  if (!key) {
    set_state(FrameCryptionState::MissingKey);
    return false;
  }
  // The header bytes that decide the split travelled in clear, so the count can be recomputed from
  // the body before anything is decrypted.
  const std::size_t clear = clear_bytes(body, frame.mime_type);
  auto plain = open(algorithm_, *key, iv, body.first(clear), body.subspan(clear));
  wipe(*key);
  if (!plain) {
    set_state(FrameCryptionState::DecryptionFailed);
    return false;
  }
  std::vector<uint8_t> out(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(clear));
  out.insert(out.end(), plain->begin(), plain->end());
  wipe(*plain);
  frame.payload = std::move(out);
  set_state(FrameCryptionState::Ok);
  return true;
}

// Reports changes only: a run of good frames causes one call. The observer is copied under the
// lock and called after it is released, so it may unregister itself, but a call already under way
// can still finish after unregistering. The state is stored even with no observer, so one
// registered later hears nothing until the next change.
void FrameCryptorTransformer::set_state(FrameCryptionState state) {
  std::shared_ptr<FrameCryptorObserver> observer;
  {
    std::lock_guard lock(state_mutex_);
    if (state_ == state) {
      return;
    }
    state_ = state;
    observer = observer_;
  }
  if (observer) {
    observer->OnFrameCryptionStateChanged(participant_id_, state);
  }
}

// A callback for the SSRC wins over the default; the result is empty when neither is set.
TransformedFrameCallback FrameCryptorTransformer::callback_for(uint32_t ssrc) {
  std::lock_guard lock(callback_mutex_);
  if (auto found = sink_callbacks_.find(ssrc); found != sink_callbacks_.end()) {
    return found->second;
  }
  return default_callback_;
}

void FrameCryptorTransformer::RegisterTransformedFrameCallback(TransformedFrameCallback callback) {
  std::lock_guard lock(callback_mutex_);
  default_callback_ = std::move(callback);
}
void FrameCryptorTransformer::RegisterTransformedFrameSinkCallback(
    TransformedFrameCallback callback, uint32_t ssrc) {
  std::lock_guard lock(callback_mutex_);
  sink_callbacks_[ssrc] = std::move(callback);
}
void FrameCryptorTransformer::UnregisterTransformedFrameCallback() {
  std::lock_guard lock(callback_mutex_);
  default_callback_ = nullptr;
}
// Later frames of this SSRC fall back to the default callback, if there is one.
void FrameCryptorTransformer::UnregisterTransformedFrameSinkCallback(uint32_t ssrc) {
  std::lock_guard lock(callback_mutex_);
  sink_callbacks_.erase(ssrc);
}

void FrameCryptorTransformer::SetEnabled(bool enabled) { enabled_ = enabled; }
void FrameCryptorTransformer::SetKeyIndex(uint32_t key_index) { key_index_ = key_index; }

void FrameCryptorTransformer::RegisterFrameCryptorTransformerObserver(
    std::shared_ptr<FrameCryptorObserver> observer) {
  std::lock_guard lock(state_mutex_);
  observer_ = std::move(observer);
}
void FrameCryptorTransformer::UnRegisterFrameCryptorTransformerObserver() {
  std::lock_guard lock(state_mutex_);
  observer_.reset();
}

// ---- the chain

TransformedFrameCallback ChainedFrameTransformer::into_second() {
  std::weak_ptr<FrameTransformerInterface> second = second_;
  return [second](std::unique_ptr<TransformableFrame> frame) {
    if (auto next = second.lock()) {
      next->Transform(std::move(frame));
    }
  };
}

void ChainedFrameTransformer::Transform(std::unique_ptr<TransformableFrame> frame) {
  first_->Transform(std::move(frame));
}
void ChainedFrameTransformer::RegisterTransformedFrameCallback(TransformedFrameCallback callback) {
  // The far end is connected first, so a frame leaving the first transformer already finds the
  // second one's callback in place.
  second_->RegisterTransformedFrameCallback(std::move(callback));
  first_->RegisterTransformedFrameCallback(into_second());
}
void ChainedFrameTransformer::RegisterTransformedFrameSinkCallback(
    TransformedFrameCallback callback, uint32_t ssrc) {
  second_->RegisterTransformedFrameSinkCallback(std::move(callback), ssrc);
  first_->RegisterTransformedFrameSinkCallback(into_second(), ssrc);
}
void ChainedFrameTransformer::UnregisterTransformedFrameCallback() {
  // Taken down in the reverse order of registration: the first stops feeding the second before the
  // second loses its output.
  first_->UnregisterTransformedFrameCallback();
  second_->UnregisterTransformedFrameCallback();
}
void ChainedFrameTransformer::UnregisterTransformedFrameSinkCallback(uint32_t ssrc) {
  first_->UnregisterTransformedFrameSinkCallback(ssrc);
  second_->UnregisterTransformedFrameSinkCallback(ssrc);
}

// ---- the bridge's cryptor

namespace {

// Adapts the owned wrapper to the observer interface. It runs on whichever thread changes the
// state.
class NativeFrameCryptorObserver : public FrameCryptorObserver {
public:
  explicit NativeFrameCryptorObserver(std::unique_ptr<RtcFrameCryptorObserverWrapper> wrapper)
      : wrapper_(std::move(wrapper)) {}
  void OnFrameCryptionStateChanged(const std::string &participant_id,
                                   FrameCryptionState state) override {
    wrapper_->on_frame_cryption_state_change(participant_id, state);
  }

private:
  std::unique_ptr<RtcFrameCryptorObserverWrapper> wrapper_;
};

} // namespace

FrameCryptor::FrameCryptor(std::string participant_id, std::shared_ptr<KeyProvider> key_provider,
                           std::shared_ptr<FrameCryptorTransformer> transformer,
                           std::shared_ptr<RtpSender> sender, std::shared_ptr<RtpReceiver> receiver)
    : participant_id_(std::move(participant_id)), key_provider_(std::move(key_provider)),
      transformer_(std::move(transformer)), sender_(std::move(sender)),
      receiver_(std::move(receiver)) {
  // The transformer is installed at once but switched off, so frames pass unchanged until
  // set_enabled(true).
  install(transformer_);
  transformer_->SetEnabled(false);
}

// Detaches the observer only; the transformer stays installed on the sender or receiver.
FrameCryptor::~FrameCryptor() {
  std::lock_guard lock(mutex_);
  observer_.reset();
  transformer_->UnRegisterFrameCryptorTransformerObserver();
}

// The sender takes precedence when both are set; with neither, nothing is installed.
void FrameCryptor::install(std::shared_ptr<FrameTransformerInterface> transformer) const {
  if (sender_) {
    sender_->set_frame_transformer(std::move(transformer));
  } else if (receiver_) {
    receiver_->set_frame_transformer(std::move(transformer));
  }
}

void FrameCryptor::set_enabled(bool enabled) const {
  std::lock_guard lock(mutex_);
  transformer_->SetEnabled(enabled);
}

void FrameCryptor::set_key_index(uint32_t key_index) const {
  std::lock_guard lock(mutex_);
  transformer_->SetKeyIndex(key_index);
}

// The transformer shares ownership of the adapter, and a new observer replaces the earlier one.
void FrameCryptor::register_observer(
    std::unique_ptr<RtcFrameCryptorObserverWrapper> observer) const {
  std::lock_guard lock(mutex_);
  observer_ = std::make_shared<NativeFrameCryptorObserver>(std::move(observer));
  transformer_->RegisterFrameCryptorTransformerObserver(observer_);
}

void FrameCryptor::set_packet_trailer_handler(
    const std::shared_ptr<TransformerTrailerHandler> &handler) const {
  if (!handler || !handler->transformer() || (!sender_ && !receiver_)) {
    return;
  }
  std::shared_ptr<FrameTransformerInterface> trailer = handler->transformer();
  std::lock_guard lock(mutex_);
  // The trailer transformer runs last when sending and first when receiving, so it sees the
  // encrypted payload on both sides. Decryption reads its fields from the payload's end, so
  // whatever was appended after encryption has to be removed before it.
  chain_ = sender_ ? std::make_shared<ChainedFrameTransformer>(transformer_, trailer)
                   : std::make_shared<ChainedFrameTransformer>(trailer, transformer_);
  install(chain_);
}

namespace {

// A missing track counts as video. The factories ask once, when the cryptor is made, so the type
// stays fixed afterwards.
FrameMediaType media_of(const std::shared_ptr<MediaStreamTrack> &track) {
  return track && track->kind() == "audio" ? FrameMediaType::Audio : FrameMediaType::Video;
}

} // namespace

std::shared_ptr<FrameCryptor> new_frame_cryptor_for_rtp_sender(
    const std::shared_ptr<PeerConnectionFactory> &, std::string participant_id, Algorithm algorithm,
    std::shared_ptr<KeyProvider> key_provider, std::shared_ptr<RtpSender> sender) {
  // The transformer gets copies of the participant id and key provider, because both are moved
  // into the FrameCryptor below.
  auto transformer = std::make_shared<FrameCryptorTransformer>(
      FrameCryptorTransformer::Direction::Send, participant_id,
      media_of(sender ? sender->track() : nullptr), algorithm, key_provider);
  return std::make_shared<FrameCryptor>(std::move(participant_id), std::move(key_provider),
                                        std::move(transformer), std::move(sender), nullptr);
}

std::shared_ptr<FrameCryptor> new_frame_cryptor_for_rtp_receiver(
    const std::shared_ptr<PeerConnectionFactory> &, std::string participant_id, Algorithm algorithm,
    std::shared_ptr<KeyProvider> key_provider, std::shared_ptr<RtpReceiver> receiver) {
  auto transformer = std::make_shared<FrameCryptorTransformer>(
      FrameCryptorTransformer::Direction::Receive, participant_id,
      media_of(receiver ? receiver->track() : nullptr), algorithm, key_provider);
  return std::make_shared<FrameCryptor>(std::move(participant_id), std::move(key_provider),
                                        std::move(transformer), nullptr, std::move(receiver));
}

// ---- data packets

std::expected<EncryptedPacket, std::string>
DataPacketCryptor::encrypt_data_packet(const std::string &participant_id, uint32_t key_index,
                                       std::span<const uint8_t> data) const {
  std::optional<std::vector<uint8_t>> key =
      keys_ ? keys_->key(participant_id, key_index) : std::nullopt;
  if (!key) {
    return std::unexpected("Failed to encrypt data packet: no key for key index " +
                           std::to_string(key_index));
  }
  EncryptedPacket packet;
  packet.iv = random_bytes(iv_size(algorithm_));
  packet.key_index = key_index;
  auto sealed = seal(algorithm_, *key, packet.iv, {}, data);
  wipe(*key);
  if (!sealed) {
    return std::unexpected("Failed to encrypt data packet: " + sealed.error());
  }
  packet.data = std::move(*sealed);
  return packet;
}

std::expected<std::vector<uint8_t>, std::string>
DataPacketCryptor::decrypt_data_packet(const std::string &participant_id,
                                       const EncryptedPacket &packet) const {
  std::optional<std::vector<uint8_t>> key =
      keys_ ? keys_->key(participant_id, packet.key_index) : std::nullopt;
  if (!key) {
    return std::unexpected("Failed to decrypt data packet: no key for key index " +
                           std::to_string(packet.key_index));
  }
  // Checked here because GCM would otherwise accept the IV length the packet brings. The key copy
  // is wiped on this early return too.
  if (packet.iv.size() != iv_size(algorithm_)) {
    wipe(*key);
    return std::unexpected(std::string("Failed to decrypt data packet: bad IV size"));
  }
  auto plain = open(algorithm_, *key, packet.iv, {}, packet.data);
  wipe(*key);
  if (!plain) {
    return std::unexpected("Failed to decrypt data packet: " + plain.error());
  }
  return std::move(*plain);
}

std::shared_ptr<DataPacketCryptor> new_data_packet_cryptor(Algorithm algorithm,
                                                           std::shared_ptr<KeyProvider> keys) {
  return std::make_shared<DataPacketCryptor>(algorithm, std::move(keys));
}

} // namespace livekit_ffi
