/*
 * Builds encryption handles over native objects and translates their states, packets and errors.
 * For a frame cryptor, make connects one observer to both sides: the native object reaches it
 * through an ObserverBridge, the handle through observer_. A callback set by on_state_change
 * therefore receives later native events, under the observer's mutex. Data packets take a plain
 * call path instead, with native failures returned as prefixed error texts.
 */
#include "rtc/frame_cryptor.hpp"

#include <cstdio>
#include <cstdlib>

#include "native/frame_cryptor.hpp"
#include "rtc/peer_connection_factory.hpp"
#include "rtc/rtp_transceiver.hpp"

namespace rtc {
namespace {

// Holds a share of the observer, so a native event still finds it after the handle is gone. The
// state travels on as a plain integer, and the observer checks its range before casting.
class ObserverBridge : public livekit_ffi::RtcFrameCryptorObserverWrapper {
public:
  explicit ObserverBridge(std::shared_ptr<RtcFrameCryptorObserver> observer)
      : observer_(std::move(observer)) {}
  void on_frame_cryption_state_change(std::string participant_id,
                                      livekit_ffi::FrameCryptionState state) const override {
    observer_->on_frame_cryption_state_change(std::move(participant_id),
                                              static_cast<int32_t>(state));
  }

private:
  std::shared_ptr<RtcFrameCryptorObserver> observer_;
};

// Whatever is not AesGcm maps to AesCbc, so a further algorithm needs its own case here.
livekit_ffi::Algorithm native_algorithm(EncryptionAlgorithm algorithm) {
  return algorithm == EncryptionAlgorithm::AesGcm ? livekit_ffi::Algorithm::AesGcm
                                                  : livekit_ffi::Algorithm::AesCbc;
}

} // namespace

// Without a native provider the call does nothing.
void KeyProvider::set_sif_trailer(const std::vector<uint8_t> &trailer) const {
  if (native_) {
    native_->set_sif_trailer(trailer);
  }
}

// Waits for a callback in progress, since that runs under the same mutex. Once this returns, the
// previous callback is neither running nor called again; nullopt leaves the slot empty.
void RtcFrameCryptorObserver::set(std::optional<EncryptionStateCallback> callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

void RtcFrameCryptorObserver::on_frame_cryption_state_change(std::string participant_id,
                                                             int32_t state) {
  std::lock_guard lock(mutex_);
  // With an empty slot the event is dropped before the range check, so an unknown state ends the
  // process only while a callback is set.
  if (!callback_) {
    return;
  }
  if (state < 0 || state > 6) {
    // The native layer knows only these seven states.
    std::fputs("unknown frame cyrptor FrameCryptionState\n", stderr);
    std::abort();
  }
  (*callback_)(std::move(participant_id), static_cast<EncryptionState>(state));
}

FrameCryptor::FrameCryptor(std::shared_ptr<RtcFrameCryptorObserver> observer,
                           std::shared_ptr<livekit_ffi::FrameCryptor> native)
    : observer_(std::move(observer)), native_(std::move(native)) {}

// Needs a non-null native object. The bridge gets a copy of the observer pointer before the
// original moves into the handle; both must refer to the same observer, or callbacks set on the
// handle would see no events.
FrameCryptor FrameCryptor::make(std::shared_ptr<livekit_ffi::FrameCryptor> native,
                                std::shared_ptr<RtcFrameCryptorObserver> observer) {
  native->register_observer(std::make_unique<ObserverBridge>(observer));
  return FrameCryptor(std::move(observer), std::move(native));
}

FrameCryptor FrameCryptor::new_for_rtp_sender(const PeerConnectionFactory &factory,
                                              std::string participant_id,
                                              EncryptionAlgorithm algorithm,
                                              KeyProvider key_provider, const RtpSender &sender) {
  // The slot starts empty, so state changes that come before on_state_change is called are not
  // delivered or kept.
  auto observer = std::make_shared<RtcFrameCryptorObserver>();
  return make(livekit_ffi::new_frame_cryptor_for_rtp_sender(
                  factory.native(), std::move(participant_id), native_algorithm(algorithm),
                  key_provider.native(), sender.native()),
              std::move(observer));
}

FrameCryptor FrameCryptor::new_for_rtp_receiver(const PeerConnectionFactory &factory,
                                                std::string participant_id,
                                                EncryptionAlgorithm algorithm,
                                                KeyProvider key_provider,
                                                const RtpReceiver &receiver) {
  auto observer = std::make_shared<RtcFrameCryptorObserver>();
  return make(livekit_ffi::new_frame_cryptor_for_rtp_receiver(
                  factory.native(), std::move(participant_id), native_algorithm(algorithm),
                  key_provider.native(), receiver.native()),
              std::move(observer));
}

void FrameCryptor::set_enabled(bool enabled) const { native_->set_enabled(enabled); }

// Changes just the slot; the bridge registered in make stays in place, so callbacks can be swapped
// without touching the native side.
void FrameCryptor::on_state_change(std::optional<EncryptionStateCallback> callback) const {
  observer_->set(std::move(callback));
}

void FrameCryptor::set_packet_trailer_handler(const PacketTrailerHandler &handler) const {
  // The cast yields null if the handler's native object is not a TransformerTrailerHandler, and
  // that null is passed on.
  native_->set_packet_trailer_handler(
      std::dynamic_pointer_cast<livekit_ffi::TransformerTrailerHandler>(handler.native()));
}

DataPacketCryptor DataPacketCryptor::create(EncryptionAlgorithm algorithm,
                                            KeyProvider key_provider) {
  return DataPacketCryptor(
      livekit_ffi::new_data_packet_cryptor(native_algorithm(algorithm), key_provider.native()));
}

std::expected<EncryptedPacket, std::string>
DataPacketCryptor::encrypt(const std::string &participant_id, uint32_t key_index,
                           const std::vector<uint8_t> &data) const {
  auto packet = native_->encrypt_data_packet(participant_id, key_index, data);
  if (!packet) {
    return std::unexpected("Encryption failed: " + packet.error());
  }
  // The key index is taken from the native packet, not from the argument, and the buffers are
  // moved out of it.
  return EncryptedPacket{std::move(packet->data), std::move(packet->iv), packet->key_index};
}

std::expected<std::vector<uint8_t>, std::string>
DataPacketCryptor::decrypt(const std::string &participant_id, const EncryptedPacket &packet) const {
  // The native packet is filled by position: data, iv, key_index. The caller's packet is const, so
  // its buffers are copied.
  auto plain =
      native_->decrypt_data_packet(participant_id, {packet.data, packet.iv, packet.key_index});
  if (!plain) {
    return std::unexpected("Decryption failed: " + plain.error());
  }
  // The move hands the plain bytes into the expected without copying them.
  return std::move(*plain);
}

} // namespace rtc
