/*
 * Checks the AES functions against stored vectors, then encrypts frames and data packets and feeds
 * the result to the decrypting side in the same process. A transformer hands its output to a
 * registered callback, and the tests read what it collected as soon as Transform returns. Both
 * sides look up keys by participant name and index in a KeyProvider: tests share one provider for
 * a round trip and use two different ones to provoke failures. A frame that cannot be decrypted
 * shows up as a state at the observer and no output, a data packet as an error text.
 */
#include "native/frame_cryptor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "native/packet_trailer_format.hpp"

namespace frame_cryptor_test {
namespace {

using namespace livekit_ffi;
using Bytes = std::vector<uint8_t>;

// Turns pairs of digits into bytes, so "0aff" becomes 0x0A, 0xFF. A single "-" stands for an empty
// value, which a file split at white space could not express otherwise.
Bytes hex(const std::string &text) {
  Bytes out;
  if (text == "-") {
    return out;
  }
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Returns the rows whose first word is the kind, with that word still at index 0, so the values
// start at index 1. A file that cannot be opened gives no rows and no error; the callers' checks
// of the row count catch that.
std::vector<std::vector<std::string>> vectors(const std::string &kind) {
  std::ifstream in(NIST_AES_VECTORS);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) {
      row.push_back(word);
    }
    // Blank lines give an empty row, so emptiness has to be tested before the first word is read.
    if (!row.empty() && row[0] == kind) {
      rows.push_back(row);
    }
  }
  return rows;
}

Bytes concat(const Bytes &a, const Bytes &b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(FrameCryptor, AesGcmMatchesNistVectors) {
  const auto rows = vectors("gcm");
  // A fixed count, because a loop over no rows would pass without testing anything.
  ASSERT_EQ(rows.size(), 6u);
  for (const auto &row : rows) {
    const Bytes key = hex(row[1]), iv = hex(row[2]), aad = hex(row[3]), plain = hex(row[4]);
    // The functions under test keep the tag directly behind the ciphertext, while the file has
    // them in two columns.
    const Bytes sealed = concat(hex(row[5]), hex(row[6]));
    EXPECT_EQ(aes_gcm_seal(key, iv, aad, plain).value_or(Bytes{}), sealed) << row[6];
    // The fallback is one byte and not an empty value: a vector may have an empty plaintext, and a
    // failed call would then look like the right answer.
    EXPECT_EQ(aes_gcm_open(key, iv, aad, sealed).value_or(Bytes{0xEE}), plain) << row[6];
    Bytes forged = sealed;
    // Flips one bit in the last byte, which belongs to the tag. The ciphertext is intact, and
    // opening must still fail.
    forged.back() ^= 0x01;
    EXPECT_FALSE(aes_gcm_open(key, iv, aad, forged).has_value());
  }
}

TEST(FrameCryptor, AesCbcMatchesNistVectors) {
  const auto rows = vectors("cbc");
  ASSERT_EQ(rows.size(), 1u);
  for (const auto &row : rows) {
    const Bytes key = hex(row[1]), iv = hex(row[2]), plain = hex(row[3]), cipher = hex(row[4]);
    EXPECT_EQ(aes_cbc_encrypt(key, iv, plain, false).value_or(Bytes{}), cipher);
    EXPECT_EQ(aes_cbc_decrypt(key, iv, cipher, false).value_or(Bytes{}), plain);
    // Padded, the four blocks take a fifth.
    EXPECT_EQ(aes_cbc_encrypt(key, iv, plain, true)->size(), plain.size() + 16);
  }
}

// Keeps the states in the order they were reported. The mutex covers both writing and reading, and
// seen returns a copy, so a test can compare it without holding the lock.
struct Recorder : FrameCryptorObserver {
  void OnFrameCryptionStateChanged(const std::string &participant,
                                   FrameCryptionState state) override {
    std::lock_guard lock(mutex);
    states.emplace_back(participant, state);
  }
  std::vector<FrameCryptionState> seen() {
    std::lock_guard lock(mutex);
    std::vector<FrameCryptionState> out;
    for (const auto &[who, state] : states) {
      out.push_back(state);
    }
    return out;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, FrameCryptionState>> states;
};

// A sender and a receiver of one participant with their output.
struct Pair {
  explicit Pair(Algorithm algorithm, std::shared_ptr<KeyProvider> sender_keys,
                std::shared_ptr<KeyProvider> receiver_keys)
      : send(std::make_shared<FrameCryptorTransformer>(FrameCryptorTransformer::Direction::Send,
                                                       "ann", FrameMediaType::Video, algorithm,
                                                       std::move(sender_keys))),
        receive(std::make_shared<FrameCryptorTransformer>(
            FrameCryptorTransformer::Direction::Receive, "ann", FrameMediaType::Video, algorithm,
            std::move(receiver_keys))) {
    // The callbacks capture this, so a Pair has to stay where it was built; a copy would still
    // deliver into the lists of the first one.
    send->RegisterTransformedFrameCallback(
        [this](std::unique_ptr<TransformableFrame> f) { sent.push_back(std::move(f->payload)); });
    receive->RegisterTransformedFrameCallback([this](std::unique_ptr<TransformableFrame> f) {
      received.push_back(std::move(f->payload));
    });
    // Only the receiver is observed, so the states in the tests are those of decryption.
    receive->RegisterFrameCryptorTransformerObserver(observer);
    // Has to be switched on explicitly, since a disabled cryptor hands frames through unchanged.
    send->SetEnabled(true);
    receive->SetEnabled(true);
  }
  static std::unique_ptr<TransformableFrame> frame(Bytes payload) {
    auto f = std::make_unique<TransformableFrame>();
    f->payload = std::move(payload);
    return f;
  }
  std::shared_ptr<FrameCryptorTransformer> send;
  std::shared_ptr<FrameCryptorTransformer> receive;
  std::shared_ptr<Recorder> observer = std::make_shared<Recorder>();
  std::vector<Bytes> sent;
  std::vector<Bytes> received;
};

// Stores one 16-byte key, made of a repeated byte, under "ann". Two providers with the same fill
// but different indexes therefore hold the same key in different places.
std::shared_ptr<KeyProvider> keys_with(uint32_t index, uint8_t fill) {
  auto keys = std::make_shared<KeyProvider>();
  EXPECT_TRUE(keys->set_key("ann", index, Bytes(16, fill)));
  return keys;
}

// A VP8 key frame (bit 0 of the tag clear) with a first partition of 2 bytes: 12 bytes stay
// readable for the payloader.
const Bytes key_frame = {0x50, 0x00, 0x00, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xF0, 0x00,
                         0xAB, 0xCD, 'p',  'i',  'c',  't',  'u',  'r',  'e'};

TEST(FrameCryptor, FramesRoundTripWithTheHeaderInClear) {
  for (Algorithm algorithm : {Algorithm::AesGcm, Algorithm::AesCbc}) {
    auto keys = keys_with(0, 0x11);
    Pair pair(algorithm, keys, keys);
    pair.send->Transform(Pair::frame(key_frame));
    ASSERT_EQ(pair.sent.size(), 1u);
    const Bytes &wire = pair.sent[0];
    EXPECT_TRUE(std::equal(key_frame.begin(), key_frame.begin() + 12, wire.begin()));
    EXPECT_EQ(wire.back(), 0u); // key index
    // The byte before the key index gives the length of the IV, which differs between the two
    // algorithms.
    EXPECT_EQ(wire[wire.size() - 2], algorithm == Algorithm::AesGcm ? 12u : 16u);
    // The tail of the frame must not be found anywhere in the output, not just at its old
    // position.
    EXPECT_EQ(std::search(wire.begin(), wire.end(), key_frame.begin() + 12, key_frame.end()),
              wire.end());
    pair.receive->Transform(Pair::frame(wire));
    ASSERT_EQ(pair.received.size(), 1u);
    EXPECT_EQ(pair.received[0], key_frame);
    EXPECT_EQ(pair.observer->seen(), std::vector{FrameCryptionState::Ok});
  }
}

TEST(FrameCryptor, MissingKeyAndFailedDecryptionAreStatesAndTheFrameStops) {
  auto keys = keys_with(0, 0x11);
  // Same key bytes, but the receiver has them at index 1 while the frame names index 0. The lookup
  // goes by the index in the frame and does not try other keys.
  Pair pair(Algorithm::AesGcm, keys, keys_with(1, 0x11));
  pair.send->Transform(Pair::frame(key_frame));
  pair.receive->Transform(Pair::frame(pair.sent[0]));
  EXPECT_EQ(pair.observer->seen(), std::vector{FrameCryptionState::MissingKey});

  // Now the index matches and the key differs, so the failure comes from decryption and not from
  // the lookup.
  Pair wrong(Algorithm::AesGcm, keys, keys_with(0, 0x22));
  wrong.send->Transform(Pair::frame(key_frame));
  Bytes cut = wrong.sent[0];
  wrong.receive->Transform(Pair::frame(wrong.sent[0]));
  // One byte short: the IV length no longer lines up, or the tag no longer matches.
  cut.erase(cut.begin() + 13);
  wrong.receive->Transform(Pair::frame(cut));
  // Two frames failed but the list has one entry: a state is reported when it changes, not for
  // every frame.
  EXPECT_EQ(wrong.observer->seen(), std::vector{FrameCryptionState::DecryptionFailed});
  EXPECT_TRUE(pair.received.empty());
  EXPECT_TRUE(wrong.received.empty());
}

TEST(FrameCryptor, AFrameEndingInTheSifTrailerPassesInClear) {
  auto keys = keys_with(0, 0x11);
  keys->set_sif_trailer(Bytes{'S', 'I', 'F'});
  Pair pair(Algorithm::AesGcm, keys, keys);
  const Bytes injected = {0x10, 0x00, 'S', 'I', 'F'};
  // The receiver is switched on and has a key, so the trailer alone makes it let the frame
  // through. The trailer stays on the frame, and no state is reported.
  pair.receive->Transform(Pair::frame(injected));
  ASSERT_EQ(pair.received.size(), 1u);
  EXPECT_EQ(pair.received[0], injected);
  EXPECT_TRUE(pair.observer->seen().empty());
}

TEST(FrameCryptor, ADisabledCryptorPassesFramesAsTheyAre) {
  auto keys = keys_with(0, 0x11);
  Pair pair(Algorithm::AesGcm, keys, keys);
  pair.send->SetEnabled(false);
  pair.send->Transform(Pair::frame(key_frame));
  EXPECT_EQ(pair.sent.at(0), key_frame);
}

// The trailer rides in clear after the ciphertext and comes off before decryption.
TEST(FrameCryptor, TheTrailerStandsInClearAfterTheCiphertext) {
  auto keys = keys_with(0, 0x11);
  auto cryptor_out =
      std::make_shared<FrameCryptorTransformer>(FrameCryptorTransformer::Direction::Send, "ann",
                                                FrameMediaType::Video, Algorithm::AesGcm, keys);
  auto cryptor_in =
      std::make_shared<FrameCryptorTransformer>(FrameCryptorTransformer::Direction::Receive, "ann",
                                                FrameMediaType::Video, Algorithm::AesGcm, keys);
  cryptor_out->SetEnabled(true);
  cryptor_in->SetEnabled(true);
  auto trailer_out =
      std::make_shared<PacketTrailerTransformer>(PacketTrailerTransformer::Direction::Send);
  auto trailer_in =
      std::make_shared<PacketTrailerTransformer>(PacketTrailerTransformer::Direction::Receive);
  // Stored under the capture time 7000; the frame sent below has the same capture time, and that
  // is how the value 99 and frame id 5 find their way into its trailer.
  trailer_out->store_frame_metadata(7'000, 99, 5, {});
  // The two chains mirror each other: encrypt, then append on the way out; strip, then decrypt on
  // the way in. With either order swapped the cryptor would meet trailer bytes where it expects
  // its own ending.
  auto send = std::make_shared<ChainedFrameTransformer>(cryptor_out, trailer_out);
  auto receive = std::make_shared<ChainedFrameTransformer>(trailer_in, cryptor_in);
  std::vector<Bytes> wire;
  std::vector<Bytes> decoded;
  send->RegisterTransformedFrameCallback(
      [&](std::unique_ptr<TransformableFrame> f) { wire.push_back(f->payload); });
  receive->RegisterTransformedFrameCallback(
      [&](std::unique_ptr<TransformableFrame> f) { decoded.push_back(f->payload); });
  auto frame = Pair::frame(key_frame);
  frame->capture_time_us = 7'000;
  frame->rtp_timestamp = 3000;
  send->Transform(std::move(frame));
  ASSERT_EQ(wire.size(), 1u);
  const Bytes trailer = BuildTrailerPayload(99, 5, {});
  // Has to stop the test when it fails, because the next line steps back from the end by the
  // trailer's length.
  ASSERT_GT(wire[0].size(), trailer.size());
  EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(),
                         wire[0].end() - static_cast<std::ptrdiff_t>(trailer.size())));
  auto arrived = Pair::frame(wire[0]);
  arrived->rtp_timestamp = 3000;
  receive->Transform(std::move(arrived));
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0], key_frame);
  // On the receiving side the metadata is filed under the RTP timestamp, so the arriving frame had
  // to be given 3000 by hand.
  EXPECT_EQ(trailer_in->take_received(3000)->frame_id, 5u);
}

TEST(FrameCryptor, DataPacketsRoundTripAndFailWithTheirTexts) {
  for (Algorithm algorithm : {Algorithm::AesGcm, Algorithm::AesCbc}) {
    auto keys = keys_with(2, 0x33);
    auto cryptor = new_data_packet_cryptor(algorithm, keys);
    const Bytes message = {'h', 'e', 'l', 'l', 'o'};
    auto packet = cryptor->encrypt_data_packet("ann", 2, message);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->key_index, 2u);
    EXPECT_NE(packet->data, message);
    EXPECT_EQ(cryptor->decrypt_data_packet("ann", *packet).value_or(Bytes{}), message);

    auto missing = cryptor->encrypt_data_packet("ann", 3, message);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Failed to encrypt data packet: no key for key index 3");
    // Only the index is changed. The data would still decrypt with key 2, so the error proves that
    // the packet's own index is used.
    EncryptedPacket wrong_index = *packet;
    wrong_index.key_index = 4;
    EXPECT_EQ(cryptor->decrypt_data_packet("ann", wrong_index).error(),
              "Failed to decrypt data packet: no key for key index 4");
    EncryptedPacket cut = *packet;
    cut.data.pop_back();
    auto failed = cryptor->decrypt_data_packet("ann", cut);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Failed to decrypt data packet: ")) << failed.error();
    // The prefix alone is not enough: a reason has to follow it, whose wording the test leaves
    // open.
    EXPECT_GT(failed.error().size(), std::string("Failed to decrypt data packet: ").size());
  }
}

TEST(FrameCryptor, KeysOfTheWrongSizeAreRefused) {
  KeyProvider keys;
  EXPECT_FALSE(keys.set_key("ann", 0, Bytes(15, 1)));
  // A refused key must leave nothing behind: the index stays empty and does not hold the 15 bytes.
  EXPECT_FALSE(keys.key("ann", 0).has_value());
}

} // namespace
} // namespace frame_cryptor_test
