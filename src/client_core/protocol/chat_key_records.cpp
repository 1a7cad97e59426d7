#include "client_core/protocol/chat_key_records.hpp"

#include "common/record_reader.hpp"
#include "common/json_writer.hpp"

namespace client_core::protocol::chat_key_records {
namespace {

namespace rr = common::record_reader;
namespace jw = common::json_writer;
using Key = RemoteDevicePublicKey;
using Keys = ChatDeviceKeysResponse;
using Envelope = RemoteChatKeyEnvelope;

const std::array<rr::Field<Key>, 5> key_fields = {
    rr::field<Key, &Key::public_user_id>("public_user_id", rr::required),
    rr::field_required_in_array<Key, &Key::device_id>("device_id"),
    rr::field<Key, &Key::key_id>("key_id", rr::required),
    rr::field<Key, &Key::public_key>("public_key", rr::required),
    rr::field<Key, &Key::algorithm>("algorithm", rr::required),
};

const std::array<rr::Field<Keys>, 1> keys_fields = {
    rr::nested<Keys, &Keys::keys, &Key::from_cursor>("keys", rr::required),
};

const std::array<rr::Field<Envelope>, 5> envelope_fields = {
    rr::field<Envelope, &Envelope::recipient_public_user_id>("recipient_public_user_id",
                                                             rr::required),
    rr::field_required_in_array<Envelope, &Envelope::recipient_device_id>("recipient_device_id"),
    rr::field<Envelope, &Envelope::recipient_key_id>("recipient_key_id", rr::required),
    rr::field<Envelope, &Envelope::encrypted_key>("encrypted_key", rr::required),
    rr::field<Envelope, &Envelope::algorithm>("algorithm", rr::required),
};

} // namespace

std::expected<RemoteDevicePublicKey, std::string>
RemoteDevicePublicKey::from_json(const nlohmann::json &value) {
  return rr::read(value, "RemoteDevicePublicKey", key_fields);
}

std::expected<ChatDeviceKeysResponse, std::string>
ChatDeviceKeysResponse::from_json(const nlohmann::json &value) {
  return rr::read(value, "ChatDeviceKeysResponse", keys_fields);
}

std::expected<RemoteChatKeyEnvelope, std::string>
RemoteChatKeyEnvelope::from_json(const nlohmann::json &value) {
  return rr::read(value, "RemoteChatKeyEnvelope", envelope_fields);
}

std::expected<RemoteDevicePublicKey, std::string>
RemoteDevicePublicKey::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "RemoteDevicePublicKey", key_fields);
}

std::expected<ChatDeviceKeysResponse, std::string>
ChatDeviceKeysResponse::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "ChatDeviceKeysResponse", keys_fields);
}

std::expected<RemoteChatKeyEnvelope, std::string>
RemoteChatKeyEnvelope::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "RemoteChatKeyEnvelope", envelope_fields);
}

void ChatKeyEnvelopePayload::append_json(std::string &out) const {
  jw::ObjectWriter object(out);
  object.integer("recipient_public_user_id", recipient_public_user_id)
      .nullable_string("recipient_device_id", recipient_device_id)
      .string("recipient_key_id", recipient_key_id)
      .string("encrypted_key", encrypted_key)
      .string("algorithm", algorithm)
      .close();
}

std::string ChatKeyEnvelopePayload::to_json() const {
  std::string out;
  append_json(out);
  return out;
}

void append_envelopes(std::string &out, const std::vector<ChatKeyEnvelopePayload> &envelopes) {
  jw::append_array(out, envelopes,
                   [](std::string &o, const ChatKeyEnvelopePayload &e) { e.append_json(o); });
}

std::string ChatKeyEnvelopeUpload::to_json() const {
  std::string out;
  jw::ObjectWriter object(out);
  object.value("key_envelopes", [&](std::string &o) { append_envelopes(o, envelopes); }).close();
  return out;
}

} // namespace client_core::protocol::chat_key_records
