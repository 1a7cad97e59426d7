// End-to-end encryption of encoded frames and data packets with AES-GCM or AES-CBC (OpenSSL),
// keyed per participant and key index by a key provider the caller supplies; nothing in this
// program makes one. The frame layout is our own and claims no compatibility with other
// clients:
//
//   clear header | ciphertext (GCM: with its 16-byte tag) | IV | IV length (1) | key index (1)
//
// The clear header keeps what the packetizer reads (VP8: the frame tag, a key frame's start code
// and size, and the first partition; Opus: 1 byte; other codecs: nothing); GCM authenticates it
// as associated data. CBC pads
// with PKCS#7. A packet trailer, when chained, stays in clear after all of this.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native/packet_trailer_transformer.hpp"

namespace livekit_ffi {

enum class Algorithm : int32_t { AesGcm = 0, AesCbc = 1 };

enum class FrameCryptionState : int32_t {
  New = 0,
  Ok = 1,
  EncryptionFailed = 2,
  DecryptionFailed = 3,
  MissingKey = 4,
  KeyRatcheted = 5,
  InternalError = 6,
};

enum class FrameMediaType { Audio, Video };

// The primitives, as NIST's vectors check them. Keys of 16 or 32 bytes; the GCM result is the
// ciphertext followed by the 16-byte tag. Errors carry OpenSSL's own message.
std::expected<std::vector<uint8_t>, std::string> aes_gcm_seal(std::span<const uint8_t> key,
                                                              std::span<const uint8_t> iv,
                                                              std::span<const uint8_t> aad,
                                                              std::span<const uint8_t> plaintext);
std::expected<std::vector<uint8_t>, std::string> aes_gcm_open(std::span<const uint8_t> key,
                                                              std::span<const uint8_t> iv,
                                                              std::span<const uint8_t> aad,
                                                              std::span<const uint8_t> sealed);
std::expected<std::vector<uint8_t>, std::string> aes_cbc_encrypt(std::span<const uint8_t> key,
                                                                 std::span<const uint8_t> iv,
                                                                 std::span<const uint8_t> input,
                                                                 bool pad);
std::expected<std::vector<uint8_t>, std::string> aes_cbc_decrypt(std::span<const uint8_t> key,
                                                                 std::span<const uint8_t> iv,
                                                                 std::span<const uint8_t> input,
                                                                 bool pad);

// Keys by participant and index. Key bytes are wiped when replaced and when the provider goes.
class KeyProvider {
public:
  KeyProvider() = default;
  ~KeyProvider();
  KeyProvider(const KeyProvider &) = delete;
  KeyProvider &operator=(const KeyProvider &) = delete;

  bool set_key(const std::string &participant_id, uint32_t key_index, std::span<const uint8_t> key);
  std::optional<std::vector<uint8_t>> key(const std::string &participant_id,
                                          uint32_t key_index) const;
  // Frames ending in these bytes were injected by the server unencrypted.
  void set_sif_trailer(std::span<const uint8_t> trailer);
  std::vector<uint8_t> sif_trailer() const;

private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, uint32_t>, std::vector<uint8_t>> keys_;
  std::vector<uint8_t> sif_trailer_;
};

class FrameCryptorObserver {
public:
  virtual ~FrameCryptorObserver() = default;
  virtual void OnFrameCryptionStateChanged(const std::string &participant_id,
                                           FrameCryptionState state) = 0;
};

// Encrypts on a sender, decrypts on a receiver; starts disabled, passing frames as they are.
class FrameCryptorTransformer : public FrameTransformerInterface {
public:
  enum class Direction { Send, Receive };
  FrameCryptorTransformer(Direction direction, std::string participant_id,
                          FrameMediaType media_type, Algorithm algorithm,
                          std::shared_ptr<KeyProvider> key_provider);

  void Transform(std::unique_ptr<TransformableFrame> frame) override;
  void RegisterTransformedFrameCallback(TransformedFrameCallback callback) override;
  void RegisterTransformedFrameSinkCallback(TransformedFrameCallback callback,
                                            uint32_t ssrc) override;
  void UnregisterTransformedFrameCallback() override;
  void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override;

  void SetEnabled(bool enabled);
  void SetKeyIndex(uint32_t key_index);
  void RegisterFrameCryptorTransformerObserver(std::shared_ptr<FrameCryptorObserver> observer);
  void UnRegisterFrameCryptorTransformerObserver();
  FrameMediaType media_type() const { return media_type_; }

private:
  void encrypt(TransformableFrame &frame);
  bool decrypt(TransformableFrame &frame);
  void set_state(FrameCryptionState state);
  TransformedFrameCallback callback_for(uint32_t ssrc);
  std::size_t clear_bytes(std::span<const uint8_t> payload, std::string_view mime_type) const;

  const Direction direction_;
  const std::string participant_id_;
  const FrameMediaType media_type_;
  const Algorithm algorithm_;
  const std::shared_ptr<KeyProvider> keys_;
  std::atomic<bool> enabled_{false};
  std::atomic<uint32_t> key_index_{0};

  std::mutex callback_mutex_;
  TransformedFrameCallback default_callback_;
  std::map<uint32_t, TransformedFrameCallback> sink_callbacks_;

  std::mutex state_mutex_;
  FrameCryptionState state_ = FrameCryptionState::New;
  std::shared_ptr<FrameCryptorObserver> observer_;
};

// Two transformers one after the other: frames go through `first`, then `second`.
class ChainedFrameTransformer : public FrameTransformerInterface,
                                public std::enable_shared_from_this<ChainedFrameTransformer> {
public:
  ChainedFrameTransformer(std::shared_ptr<FrameTransformerInterface> first,
                          std::shared_ptr<FrameTransformerInterface> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void Transform(std::unique_ptr<TransformableFrame> frame) override;
  void RegisterTransformedFrameCallback(TransformedFrameCallback callback) override;
  void RegisterTransformedFrameSinkCallback(TransformedFrameCallback callback,
                                            uint32_t ssrc) override;
  void UnregisterTransformedFrameCallback() override;
  void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override;

private:
  TransformedFrameCallback into_second();
  std::shared_ptr<FrameTransformerInterface> first_;
  std::shared_ptr<FrameTransformerInterface> second_;
};

// The bridge's cryptor of one sender or receiver.
class RtcFrameCryptorObserverWrapper {
public:
  virtual ~RtcFrameCryptorObserverWrapper() = default;
  virtual void on_frame_cryption_state_change(std::string participant_id,
                                              FrameCryptionState state) const = 0;
};

class FrameCryptor {
public:
  FrameCryptor(std::string participant_id, std::shared_ptr<KeyProvider> key_provider,
               std::shared_ptr<FrameCryptorTransformer> transformer,
               std::shared_ptr<RtpSender> sender, std::shared_ptr<RtpReceiver> receiver);
  ~FrameCryptor();
  FrameCryptor(const FrameCryptor &) = delete;
  FrameCryptor &operator=(const FrameCryptor &) = delete;

  void set_enabled(bool enabled) const;
  void set_key_index(uint32_t key_index) const;
  void register_observer(std::unique_ptr<RtcFrameCryptorObserverWrapper> observer) const;
  // Chains the trailer with the encryption: after it on send, before it on receive.
  void set_packet_trailer_handler(const std::shared_ptr<TransformerTrailerHandler> &handler) const;

private:
  void install(std::shared_ptr<FrameTransformerInterface> transformer) const;
  mutable std::mutex mutex_;
  std::string participant_id_;
  std::shared_ptr<KeyProvider> key_provider_;
  std::shared_ptr<FrameCryptorTransformer> transformer_;
  std::shared_ptr<RtpSender> sender_;
  std::shared_ptr<RtpReceiver> receiver_;
  mutable std::shared_ptr<FrameCryptorObserver> observer_;
  mutable std::shared_ptr<ChainedFrameTransformer> chain_;
};

std::shared_ptr<FrameCryptor>
new_frame_cryptor_for_rtp_sender(const std::shared_ptr<PeerConnectionFactory> &factory,
                                 std::string participant_id, Algorithm algorithm,
                                 std::shared_ptr<KeyProvider> key_provider,
                                 std::shared_ptr<RtpSender> sender);
std::shared_ptr<FrameCryptor>
new_frame_cryptor_for_rtp_receiver(const std::shared_ptr<PeerConnectionFactory> &factory,
                                   std::string participant_id, Algorithm algorithm,
                                   std::shared_ptr<KeyProvider> key_provider,
                                   std::shared_ptr<RtpReceiver> receiver);

struct EncryptedPacket {
  std::vector<uint8_t> data;
  std::vector<uint8_t> iv;
  uint32_t key_index = 0;
};

class DataPacketCryptor {
public:
  DataPacketCryptor(Algorithm algorithm, std::shared_ptr<KeyProvider> key_provider)
      : algorithm_(algorithm), keys_(std::move(key_provider)) {}
  // Failures: "Failed to encrypt data packet: " or "Failed to decrypt data packet: " and the
  // reason.
  std::expected<EncryptedPacket, std::string>
  encrypt_data_packet(const std::string &participant_id, uint32_t key_index,
                      std::span<const uint8_t> data) const;
  std::expected<std::vector<uint8_t>, std::string>
  decrypt_data_packet(const std::string &participant_id, const EncryptedPacket &packet) const;

private:
  Algorithm algorithm_;
  std::shared_ptr<KeyProvider> keys_;
};

std::shared_ptr<DataPacketCryptor> new_data_packet_cryptor(Algorithm algorithm,
                                                           std::shared_ptr<KeyProvider> keys);

} // namespace livekit_ffi
