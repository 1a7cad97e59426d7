// Typed handles of frame and data-packet encryption. Nothing in this program makes a key
// provider, so these are set up only when a caller supplies one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/packet_trailer.hpp"

namespace livekit_ffi {
// Declarations are enough here, because a shared_ptr member does not need the complete type; the
// .cpp includes the native header.
class DataPacketCryptor;
class FrameCryptor;
class KeyProvider;
} // namespace livekit_ffi

namespace rtc {

// Translated by native_algorithm through a comparison, so these numbers need not match the native
// ones.
enum class EncryptionAlgorithm : int32_t { AesGcm = 0, AesCbc = 1 };

// Native states arrive as integers and are cast to this type, so the values must match the native
// numbering. A state added here also needs the upper bound of 6 raised in
// on_frame_cryption_state_change.
enum class EncryptionState : int32_t {
  New = 0,
  Ok = 1,
  EncryptionFailed = 2,
  DecryptionFailed = 3,
  MissingKey = 4,
  KeyRatcheted = 5,
  InternalError = 6,
};

// What encrypt returns and decrypt takes back; all three fields must stay together, as decrypt
// passes each of them to the native side.
struct EncryptedPacket {
  std::vector<uint8_t> data;
  std::vector<uint8_t> iv;
  uint32_t key_index = 0;
};

// Copies share one native provider, so a trailer set through one copy applies to the others. The
// pointer may be null.
class KeyProvider {
public:
  explicit KeyProvider(std::shared_ptr<livekit_ffi::KeyProvider> native)
      : native_(std::move(native)) {}
  void set_sif_trailer(const std::vector<uint8_t> &trailer) const;
  const std::shared_ptr<livekit_ffi::KeyProvider> &native() const { return native_; }

private:
  std::shared_ptr<livekit_ffi::KeyProvider> native_;
};

using EncryptionStateCallback = std::function<void(std::string participant_id, EncryptionState)>;

// The state callback's slot, shared by the handle and the native side.
class RtcFrameCryptorObserver {
public:
  // nullopt clears the slot. Calling this from inside the callback would block on a mutex its own
  // thread already holds.
  void set(std::optional<EncryptionStateCallback> callback);
  // Runs the callback with the slot locked; the callback must not change the slot.
  void on_frame_cryption_state_change(std::string participant_id, int32_t state);

private:
  // Guards callback_ and stays locked for the whole callback, so a slow callback delays both set
  // and further state events.
  std::mutex mutex_;
  std::optional<EncryptionStateCallback> callback_;
};

// Copies share the native cryptor and the callback slot. The setters are const because they change
// that shared state, not the handle, so a callback set on one copy replaces that of the others.
class FrameCryptor {
public:
  static FrameCryptor new_for_rtp_sender(const PeerConnectionFactory &factory,
                                         std::string participant_id, EncryptionAlgorithm algorithm,
                                         KeyProvider key_provider, const RtpSender &sender);
  static FrameCryptor new_for_rtp_receiver(const PeerConnectionFactory &factory,
                                           std::string participant_id,
                                           EncryptionAlgorithm algorithm, KeyProvider key_provider,
                                           const RtpReceiver &receiver);

  void set_enabled(bool enabled) const;
  void on_state_change(std::optional<EncryptionStateCallback> callback) const;
  void set_packet_trailer_handler(const PacketTrailerHandler &handler) const;

private:
  FrameCryptor(std::shared_ptr<RtcFrameCryptorObserver> observer,
               std::shared_ptr<livekit_ffi::FrameCryptor> native);
  static FrameCryptor make(std::shared_ptr<livekit_ffi::FrameCryptor> native,
                           std::shared_ptr<RtcFrameCryptorObserver> observer);
  // The same object the registered bridge holds.
  std::shared_ptr<RtcFrameCryptorObserver> observer_;
  std::shared_ptr<livekit_ffi::FrameCryptor> native_;
};

// Keeps no key or packet state of its own; copies use the same native cryptor.
class DataPacketCryptor {
public:
  static DataPacketCryptor create(EncryptionAlgorithm algorithm, KeyProvider key_provider);
  // Errors: "Encryption failed: " or "Decryption failed: " and the native message.
  std::expected<EncryptedPacket, std::string> encrypt(const std::string &participant_id,
                                                      uint32_t key_index,
                                                      const std::vector<uint8_t> &data) const;
  std::expected<std::vector<uint8_t>, std::string> decrypt(const std::string &participant_id,
                                                           const EncryptedPacket &packet) const;

private:
  explicit DataPacketCryptor(std::shared_ptr<livekit_ffi::DataPacketCryptor> native)
      : native_(std::move(native)) {}
  std::shared_ptr<livekit_ffi::DataPacketCryptor> native_;
};

} // namespace rtc
