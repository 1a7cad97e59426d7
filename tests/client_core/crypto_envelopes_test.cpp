/*
 * Checks the two text envelopes that carry a chat key between devices. A sealed box is made for a
 * recipient's public key and opened with the private key alone. A prekey session starts with
 * initiate_signal_session on the recipient's bundle; its envelope is parsed and passed to
 * accept_signal_session, and from then on both sides hold a state that later sealing and opening
 * move forward. Refusals are compared by their exact text, so rewording an error breaks these
 * tests. Device and Pair supply the keys and a session that is already set up.
 */
#include <gtest/gtest.h>

#include "client_core/crypto.hpp"

namespace {

using namespace client_core::crypto;

// The result is a view without a copy, so the text has to outlive it.
std::span<const uint8_t> as_bytes(std::string_view text) { return bytes_of(text); }

const std::string chat_key = "q5Zl0eX7mN1nq9W5o8yJb0c3Lx6mG7rT2pVb4kU1sHw=";

// ---- sealed boxes -----------------------------------------------------------------------------

TEST(SealedBox, OpensOnlyWithTheRecipientsKey) {
  const DeviceKeyPair alice = new_device_key_pair();
  const DeviceKeyPair bob = new_device_key_pair();
  // The recipient may be given as a bare public key or as the whole public bundle; the same
  // private key opens both boxes.
  for (const std::string &recipient : {alice.public_key, alice.public_key_bundle}) {
    auto box = seal_chat_key(recipient, chat_key);
    ASSERT_TRUE(box) << box.error();
    EXPECT_TRUE(box->starts_with(sealed_box_prefix));
    // A 32-byte key takes 44 characters in base64 (32 / 3 rounded up is 11 groups of 4). The text
    // is thus the prefix, the sender's key, a colon and the encrypted part.
    EXPECT_EQ(box->at(sealed_box_prefix.size() + 44), ':');
    EXPECT_EQ(open_chat_key(alice.private_key.view(), *box), chat_key);
    // Line ends after the text are ignored, so a box read from a file or a terminal still opens.
    EXPECT_EQ(open_chat_key(alice.private_key.view(), *box + "\r\n\n"), chat_key);
    EXPECT_EQ(open_chat_key(bob.private_key.view(), *box).error(), "decryption failed");
    // The body is the same under both prefixes; exchanging the prefix is enough to get a legacy
    // text that still opens.
    const std::string legacy =
        std::string(legacy_sealed_box_prefix) + box->substr(sealed_box_prefix.size());
    EXPECT_EQ(open_chat_key(alice.private_key.view(), legacy), chat_key);
  }
}

TEST(SealedBox, BrokenTexts) {
  const DeviceKeyPair alice = new_device_key_pair();
  const std::string box = *seal_chat_key(alice.public_key, chat_key);
  // What is left starts with the colon, so a different key text can be put in front of it.
  const std::string rest = box.substr(sealed_box_prefix.size() + 44);
  const std::string other_key = new_device_key_pair().public_key;
  struct Case {
    std::string text;
    std::string error;
  };
  // The cases fail at different stages. A valid but foreign key is noticed only by the decryption,
  // a key that is not base64 by the decoding, and a text that ends after the key by the missing
  // colon part. The last two do not begin with the sealed box prefix: one starts directly with the
  // inner format, the other has lost its first character.
  const Case cases[] = {
      {std::string(sealed_box_prefix) + other_key + rest, "decryption failed"},
      {std::string(sealed_box_prefix) + "!!!notbase64" + rest, "public key is not valid base64"},
      {std::string(sealed_box_prefix) + other_key, "chat key envelope is incomplete"},
      {"xchacha20poly1305:v1:abc", "unsupported chat key envelope"},
      {box.substr(1), "unsupported chat key envelope"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(open_chat_key(alice.private_key.view(), c.text).error(), c.error) << c.text;
}

TEST(SealedBox, LowOrderSenderKeyIsAWrappingFailure) {
  const DeviceKeyPair alice = new_device_key_pair();
  const std::string zero_key = base64_encode(PublicKey{});
  // The payload is too short to hold the 16-byte tag of XChaCha20-Poly1305. That the error speaks
  // of key wrapping shows that this step is settled before any decryption.
  const std::string text = std::string(sealed_box_prefix) + zero_key + ":xchacha20poly1305:v1:AA==";
  EXPECT_EQ(open_chat_key(alice.private_key.view(), text).error(), "key wrapping failed");
  EXPECT_EQ(seal_chat_key(zero_key, chat_key).error(), "key wrapping failed");
}

// Both x25519 forms lead to the sealed box. An unknown algorithm gives nothing rather than a
// default, so the caller has to deal with it.
TEST(EnvelopeForms, ByRecipientKeyAlgorithm) {
  EXPECT_EQ(envelope_algorithm_for("x25519"), sealed_box_algorithm);
  EXPECT_EQ(envelope_algorithm_for("x25519+ed25519"), sealed_box_algorithm);
  EXPECT_EQ(envelope_algorithm_for("signal-x3dh+ratchet:v1"), signal_envelope_algorithm);
  EXPECT_EQ(envelope_algorithm_for("rsa"), std::nullopt);
}

// ---- prekey-session envelope text ---------------------------------------------------------------

std::string envelope_text(std::string_view json) {
  // Wraps any JSON, including forms that to_text would not write, such as a field given twice.
  return std::string(signal_envelope_prefix) + base64_encode(as_bytes(json));
}

TEST(SignalEnvelopeText, RoundTripAndReading) {
  // "SENDER" is no real key and still makes the round trip: parsing checks the form of the
  // envelope and leaves the key text as it is.
  const SignalKeyEnvelope envelope{"sig-x",      7,     "SENDER", std::nullopt, "spk-1",
                                   std::nullopt, "CT=="};
  auto text = to_text(envelope);
  ASSERT_TRUE(text);
  EXPECT_EQ(parse_signal_key_envelope(*text + "\n"), envelope);
  // 43 skips the envelope prefix; it has to follow if the prefix ever changes length.
  const auto decoded = base64_decode(std::string_view(*text).substr(43));
  // The field order is fixed, and empty optional fields are written as null.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(decoded->data()), decoded->size()),
            R"({"session_id":"sig-x","message_number":7,"sender_identity_public_key":"SENDER",)"
            R"("ephemeral_public_key":null,"signed_prekey_id":"spk-1","one_time_prekey_id":null,)"
            R"("ciphertext":"CT=="})");

  auto minimal = parse_signal_key_envelope(envelope_text(
      R"({"session_id":"s","message_number":0,"sender_identity_public_key":"k","ciphertext":"c","extra":1})"));
  // When reading, optional fields may also be absent altogether, and an unknown field such as
  // "extra" is ignored.
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->ephemeral_public_key, std::nullopt);

  struct Case {
    std::string text;
    std::string error;
  };
  // In order: the ciphertext is missing; 4294967296 is 2^32, one more than a uint32_t holds;
  // session_id appears twice; the base64 has 3 characters and lacks its padding; the prefix
  // belongs to a sealed box.
  const Case cases[] = {
      {envelope_text(R"({"session_id":"s","message_number":0,"sender_identity_public_key":"k"})"),
       "signal key envelope JSON is invalid"},
      {envelope_text(R"({"session_id":"s","message_number":4294967296,)"
                     R"("sender_identity_public_key":"k","ciphertext":"c"})"),
       "signal key envelope JSON is invalid"},
      {envelope_text(R"({"session_id":"s","session_id":"t","message_number":0,)"
                     R"("sender_identity_public_key":"k","ciphertext":"c"})"),
       "signal key envelope JSON is invalid"},
      {std::string(signal_envelope_prefix) + "e30", "signal key envelope is not valid base64"},
      {std::string(sealed_box_prefix) + "abc:def", "unsupported signal key envelope"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parse_signal_key_envelope(c.text).error(), c.error) << c.text;
}

// ---- prekey sessions ----------------------------------------------------------------------------

// One device as the store would hold it: identity, signed prekey, one-time prekeys.
struct Device {
  // Members are initialised in the order they are declared, and signed_prekey is signed with this
  // identity's key, so identity has to stay first.
  DeviceKeyPair identity = new_device_key_pair();
  SignalPreKeyRecord signed_prekey = *new_signed_prekey(identity.signing_private_key.view());
  SignalPreKeyRecord one_time = new_signal_prekey("opk", std::nullopt);

  // The public side, which the initiator gets. Pass the same flag to keys(): a bundle that offers
  // a one-time prekey the responder does not hold ends in a refusal.
  std::string bundle(bool with_one_time = true) const {
    return *signal_prekey_bundle(identity.public_key_bundle, signed_prekey,
                                 with_one_time ? std::optional(one_time) : std::nullopt);
  }
  // The private side, which the responder needs to accept an envelope made from bundle().
  SignalResponderKeys keys(bool with_one_time = true) const {
    return {identity.private_key, signed_prekey.private_key,
            with_one_time ? std::optional(one_time.private_key) : std::nullopt};
  }
};

TEST(PrekeySession, TwoDevicesAgreeAndPassKeysBothWays) {
  // A bundle may come without a one-time prekey; the session has to work either way, and the
  // envelope then names none.
  for (bool with_one_time : {true, false}) {
    SCOPED_TRACE(with_one_time);
    const Device alice, bob;
    auto started = initiate_signal_session(alice.identity.private_key.view(),
                                           bob.bundle(with_one_time), as_bytes(chat_key));
    ASSERT_TRUE(started) << started.error();
    auto envelope = parse_signal_key_envelope(started->envelope);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->sender_identity_public_key, alice.identity.public_key);
    EXPECT_EQ(envelope->signed_prekey_id, bob.signed_prekey.id);
    EXPECT_EQ(envelope->one_time_prekey_id,
              with_one_time ? std::optional(bob.one_time.id) : std::nullopt);
    EXPECT_EQ(envelope->session_id.size(), 28u);

    // The last argument is the identity the responder expects. The whole public bundle is accepted
    // here, the bare key in ResponderChecks.
    auto accepted =
        accept_signal_session(*envelope, bob.keys(with_one_time), alice.identity.public_key_bundle);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->plaintext, chat_key);
    SignalSessionState &a = started->state;
    SignalSessionState &b = accepted->state;
    EXPECT_EQ(a.root_key, b.root_key);
    EXPECT_EQ(a.session_id, b.session_id);
    // The set-up envelope already carries a message, so the initiator has sent one and the
    // responder has received one.
    EXPECT_EQ(a.send_count, 1u);
    EXPECT_EQ(b.recv_count, 1u);
    // The chains are crossed: what one side sends with, the other receives with. If both used the
    // same chain for sending, the directions would share their message keys.
    EXPECT_EQ(a.send_chain_key, b.recv_chain_key);
    EXPECT_EQ(a.recv_chain_key, b.send_chain_key);

    // The answer goes back over the same session, without the set-up fields.
    const std::string other_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    // The four empty arguments leave the set-up fields out, since the other side already holds the
    // session.
    auto reply = seal_with_existing_signal_session(b, as_bytes(other_key), std::nullopt,
                                                   std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(reply);
    auto reply_envelope = parse_signal_key_envelope(*reply);
    EXPECT_EQ(reply_envelope->sender_identity_public_key, b.remote_identity_key);
    EXPECT_EQ(reply_envelope->ephemeral_public_key, std::nullopt);
    EXPECT_EQ(open_with_existing_signal_session(a, *reply_envelope), other_key);

    // States survive their JSON form.
    auto stored = to_json(a);
    // By now this state has both sent and received, so the comparison covers a session in use and
    // not just a fresh one.
    ASSERT_TRUE(stored);
    EXPECT_EQ(signal_session_state_from_json(stored->view()), a);
  }
}

// An established session between two devices. The set-up message "k0" took number 0 on both sides,
// so the first envelope from next() has number 1.
struct Pair {
  Device alice, bob;
  SignalSessionState sender, receiver;

  Pair() {
    auto started =
        *initiate_signal_session(alice.identity.private_key.view(), bob.bundle(), as_bytes("k0"));
    sender = started.state;
    receiver =
        accept_signal_session(*parse_signal_key_envelope(started.envelope), bob.keys())->state;
  }
  // Moves the sender on and leaves the receiver alone. An envelope that is never delivered still
  // uses up its number, which is how the tests make gaps.
  SignalKeyEnvelope next(std::string_view text) {
    return *parse_signal_key_envelope(*seal_with_existing_signal_session(
        sender, as_bytes(text), std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  }
};

TEST(PrekeySession, ReplayedAndReorderedEnvelopes) {
  Pair pair;
  // Declarators are evaluated from left to right, so these have the numbers 1, 2 and 3.
  const auto m1 = pair.next("k1"), m2 = pair.next("k2"), m3 = pair.next("k3");
  EXPECT_EQ(open_with_existing_signal_session(pair.receiver, m1), "k1");
  EXPECT_EQ(open_with_existing_signal_session(pair.receiver, m1).error(),
            "signal message was already processed");
  // Opening number 3 passes over number 2, whose key is not kept. The late m2 therefore gets the
  // same answer as a replay.
  EXPECT_EQ(open_with_existing_signal_session(pair.receiver, m3), "k3");
  EXPECT_EQ(open_with_existing_signal_session(pair.receiver, m2).error(),
            "signal message was already processed");
  // The count is the next number expected: 3 was the last one opened, hence 4, although only "k0",
  // "k1" and "k3" were read.
  EXPECT_EQ(pair.receiver.recv_count, 4u);
}

TEST(PrekeySession, RefusedEnvelopesLeaveTheStateUntouched) {
  Pair pair;
  const auto good = pair.next("k1");
  auto tampered = good;
  // Picks a letter that differs from the present one and is still valid base64, so the change gets
  // through decoding and is caught by the decryption.
  tampered.ciphertext[5] = tampered.ciphertext[5] == 'A' ? 'B' : 'A';
  auto wrong_id = good;
  wrong_id.session_id.back() = wrong_id.session_id.back() == 'A' ? 'B' : 'A';
  auto far = good;
  // Still fits a uint32_t, so it is the distance from the receiver's count that gets refused, not
  // the number itself.
  far.message_number = 4'000'000'000u;
  auto not_base64 = good;
  not_base64.ciphertext = "%%";
  struct Case {
    SignalKeyEnvelope envelope;
    std::string error;
  };
  const Case cases[] = {
      {tampered, "decryption failed"},
      {wrong_id, "signal session id does not match"},
      {far, "signal message skips too many messages"},
      {not_base64, "signal envelope ciphertext is not valid base64"},
  };
  for (const Case &c : cases) {
    // Opening changes the state it is given. If a refused envelope moved the chain on, a single
    // damaged message would make the genuine ones after it unreadable.
    const SignalSessionState before = pair.receiver;
    EXPECT_EQ(open_with_existing_signal_session(pair.receiver, c.envelope).error(), c.error);
    EXPECT_EQ(pair.receiver, before);
  }
  // After four refusals the untouched original still opens.
  EXPECT_EQ(open_with_existing_signal_session(pair.receiver, good), "k1");

  // Up to the cap is still accepted.
  for (uint32_t i = 0; i < max_signal_skipped_messages; ++i)
    pair.next("skipped");
  // The receiver now expects number 2. With a cap of N, the loop uses up 2 to N + 1 and "k-last"
  // has N + 2, so exactly N messages are skipped.
  EXPECT_EQ(open_with_existing_signal_session(pair.receiver, pair.next("k-last")), "k-last");
}

TEST(PrekeySession, ResponderChecks) {
  const Device alice, bob, mallory;
  auto started =
      *initiate_signal_session(alice.identity.private_key.view(), bob.bundle(), as_bytes("k"));
  const SignalKeyEnvelope envelope = *parse_signal_key_envelope(started.envelope);

  auto no_ephemeral = envelope;
  no_ephemeral.ephemeral_public_key.reset();
  // A session id that the envelope's keys do not produce.
  auto forged_id = envelope;
  // The id is built from three keys that have nothing to do with this envelope.
  forged_id.session_id = signal_session_id(PublicKey{1}, PublicKey{2}, PublicKey{3}, "spk", {});
  // Another sender identity with the same id: the recomputed id no longer matches.
  auto swapped_sender = envelope;
  swapped_sender.sender_identity_public_key = mallory.identity.public_key;
  auto low_order = envelope;
  low_order.ephemeral_public_key = base64_encode(PublicKey{});
  // The id is worked out again for the replaced ephemeral key. With the old id the envelope would
  // already fail the session id check and not reach the key agreement.
  low_order.session_id = signal_session_id(*decode_public_key_bytes(alice.identity.public_key),
                                           *decode_public_key_bytes(bob.identity.public_key),
                                           PublicKey{}, bob.signed_prekey.id, bob.one_time.id);

  // An empty private key stands for a prekey this device does not hold, for instance a one-time
  // prekey that has been used.
  SignalResponderKeys without_signed = bob.keys();
  without_signed.signed_prekey_private_key.reset();
  SignalResponderKeys used_one_time = bob.keys();
  used_one_time.one_time_prekey_private_key.reset();

  struct Case {
    const char *name;
    SignalKeyEnvelope envelope;
    SignalResponderKeys keys;
    // Left empty, the sender is not compared with a known identity.
    std::optional<std::string> expected_sender;
    std::string error;
  };
  // The session id covers the sender's and the recipient's identity, which is why a swapped sender
  // and a wrong recipient both show up as an id that does not match.
  const Case cases[] = {
      {"no ephemeral key",
       no_ephemeral,
       bob.keys(),
       {},
       "signal prekey envelope is missing an ephemeral key"},
      {"unknown signed prekey",
       envelope,
       without_signed,
       {},
       "signed prekey is not available on this device"},
      {"used or unknown one-time prekey",
       envelope,
       used_one_time,
       {},
       "one-time prekey is not available on this device"},
      {"forged session id", forged_id, bob.keys(), {}, "signal session id does not match"},
      {"swapped sender", swapped_sender, bob.keys(), {}, "signal session id does not match"},
      {"sender is not the verified device", envelope, bob.keys(),
       mallory.identity.public_key_bundle, "signal identity key of the device has changed"},
      {"wrong recipient", envelope, mallory.keys(), {}, "signal session id does not match"},
      {"low-order ephemeral key",
       low_order,
       bob.keys(),
       {},
       "key agreement failed: the peer key is of low order"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto accepted = accept_signal_session(c.envelope, c.keys, c.expected_sender);
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), c.error);
  }
  // The unchanged envelope with the full keys is accepted, so the refusals above come from what
  // each case altered.
  EXPECT_TRUE(accept_signal_session(envelope, bob.keys(), alice.identity.public_key));
}

TEST(PrekeySession, InitiatorChecksTheBundle) {
  const Device alice, bob, mallory;
  auto bundle = *signal_prekey_bundle_from_json(bob.bundle());
  // Takes the bundle by value and writes it back to JSON, since initiate_signal_session reads
  // text.
  const auto written = [](SignalPreKeyBundle b) { return *to_json(b); };

  auto foreign_signature = bundle;
  // A genuine signature, but made by another identity for its own prekey.
  foreign_signature.signed_prekey_signature = *mallory.signed_prekey.signature;
  auto version_two = bundle;
  version_two.version = 2;
  std::string no_signature = bob.bundle();
  // The search begins at the comma in front of the field, so the field goes together with that
  // comma and the JSON stays well formed. The next comma ends it because the signature text
  // contains none.
  const auto at = no_signature.find(",\"signed_prekey_signature\"");
  const auto end = no_signature.find(',', at + 1);
  no_signature.erase(at, end - at);
  // A key directory's bundle without its identity key, or with a null one.
  std::string no_identity = bob.bundle();
  // The identity key is an object, so the cut runs to its closing brace, and the 2 takes the brace
  // and the comma with it.
  const auto identity_at = no_identity.find("\"identity_key\":");
  const auto identity_end = no_identity.find("},", identity_at) + 2;
  no_identity.erase(identity_at, identity_end - identity_at);
  // Guards the text surgery: if the written form changes, the test stops here instead of trying a
  // bundle that was cut wrongly.
  ASSERT_EQ(no_identity.find("identity_key"), std::string::npos) << no_identity;
  std::string null_identity = no_identity;
  null_identity.insert(null_identity.find("\"signed_prekey_id\""), "\"identity_key\":null,");

  struct Case {
    const char *name;
    std::string bundle;
    std::optional<std::string> expected_identity;
    std::string error;
  };
  // An absent identity key and a null one must be refused alike. In the last case the bundle
  // itself is valid, and only the comparison with the expected identity turns it down.
  const Case cases[] = {
      {"signed by another identity", written(foreign_signature), {}, "key signature is invalid"},
      {"version 2", written(version_two), {}, "signal prekey bundle algorithm is not supported"},
      {"no signature", no_signature, {}, "signal prekey bundle is not valid JSON"},
      {"no identity key", no_identity, {}, "signal prekey bundle is not valid JSON"},
      {"a null identity key", null_identity, {}, "signal prekey bundle is not valid JSON"},
      {"identity changed", bob.bundle(), mallory.identity.public_key,
       "signal identity key of the device has changed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto started = initiate_signal_session(alice.identity.private_key.view(), c.bundle,
                                           as_bytes("k"), c.expected_identity);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
  }
}

TEST(PrekeyBundle, WrittenFormAndChecks) {
  const Device bob;
  // The parser names the missing field, whereas initiate_signal_session reports such a bundle as
  // invalid JSON.
  EXPECT_EQ(signal_prekey_bundle_from_json(R"({"version":1,"algorithm":"a"})").error(),
            "missing field `identity_key`");
  // Without a one-time prekey its fields are left out entirely, unlike the envelope text, which
  // writes null.
  const std::string without = bob.bundle(false);
  EXPECT_EQ(without.find("one_time_prekey"), std::string::npos);
  // The order of the first fields is fixed, and the identity key is nested as an object and not as
  // a quoted string.
  EXPECT_TRUE(without.starts_with(
      R"({"version":1,"algorithm":"signal-x3dh+ratchet:v1","identity_key":{"version":1,)"));
  // A signed prekey without its signature must not get into a bundle: the initiator would refuse
  // it.
  auto unsigned_prekey = bob.signed_prekey;
  unsigned_prekey.signature.reset();
  EXPECT_EQ(
      signal_prekey_bundle(bob.identity.public_key_bundle, unsigned_prekey, std::nullopt).error(),
      "signed prekey signature is missing");
  EXPECT_EQ(signal_prekey_bundle("{", bob.signed_prekey, std::nullopt).error(),
            "identity key bundle is not valid JSON");
  // The start of the id tells the two kinds of prekey apart, and a one-time prekey carries no
  // signature of its own.
  EXPECT_TRUE(bob.signed_prekey.id.starts_with("spk-"));
  EXPECT_TRUE(bob.one_time.id.starts_with("opk-"));
  EXPECT_EQ(bob.one_time.signature, std::nullopt);
}

} // namespace
