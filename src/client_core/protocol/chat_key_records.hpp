// The records that carry chat keys between a chat's member devices through the server.
//
// The server lists every member device's published key (`ChatDeviceKeysResponse`), the client
// seals the chat key once per device and sends the envelopes (`ChatKeyEnvelopePayload`, in the
// upload body and in the send body), and the server hands them back inside chat and message
// records (`RemoteChatKeyEnvelope`). Keys and envelopes are opaque texts here; sealing and
// opening are the chat key code's. Pure values and functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace common::json_cursor {
class Cursor;
}

namespace client_core::protocol::chat_key_records {

// One published key of one member device. In the array form all five places are required.
struct RemoteDevicePublicKey {
  int64_t public_user_id = 0;
  std::optional<std::string> device_id;
  std::string key_id;
  std::string public_key; // base64 X25519 key, or a key bundle in JSON
  std::string algorithm;  // "x25519", "x25519+ed25519", "signal-x3dh+ratchet:v1", or other

  bool operator==(const RemoteDevicePublicKey &) const = default;
  static std::expected<RemoteDevicePublicKey, std::string> from_json(const nlohmann::json &value);
  static std::expected<RemoteDevicePublicKey, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// The device-key answer: every listed device in the server's order.
struct ChatDeviceKeysResponse {
  std::vector<RemoteDevicePublicKey> keys;

  bool operator==(const ChatDeviceKeysResponse &) const = default;
  static std::expected<ChatDeviceKeysResponse, std::string> from_json(const nlohmann::json &value);
  static std::expected<ChatDeviceKeysResponse, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// One envelope as the server delivers it; no device id means any device of the user may try it.
struct RemoteChatKeyEnvelope {
  int64_t recipient_public_user_id = 0;
  std::optional<std::string> recipient_device_id;
  std::string recipient_key_id;
  std::string encrypted_key;
  std::string algorithm;

  bool operator==(const RemoteChatKeyEnvelope &) const = default;
  static std::expected<RemoteChatKeyEnvelope, std::string> from_json(const nlohmann::json &value);
  static std::expected<RemoteChatKeyEnvelope, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// One envelope as the client sends it: always all five keys, in this order, compact.
struct ChatKeyEnvelopePayload {
  int64_t recipient_public_user_id = 0;
  std::optional<std::string> recipient_device_id; // written as null when none
  std::string recipient_key_id;
  std::string encrypted_key;
  std::string algorithm;

  bool operator==(const ChatKeyEnvelopePayload &) const = default;
  void append_json(std::string &out) const;
  std::string to_json() const;
};

// `[envelope,…]` in the list's order.
void append_envelopes(std::string &out, const std::vector<ChatKeyEnvelopePayload> &envelopes);

// The body of the envelope upload: {"key_envelopes":[…]}.
struct ChatKeyEnvelopeUpload {
  const std::vector<ChatKeyEnvelopePayload> &envelopes;
  std::string to_json() const;
};

} // namespace client_core::protocol::chat_key_records
