/*
 * Seals a text under a freshly made chat key, seals that key for the victims' published device
 * keys, and hands the result to the message log as one entry. The key directory is only read and
 * the log is what changes. Both are held by reference, so they must outlive this object.
 */
#include "support/fake_api/hostile_server.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "client_core/crypto.hpp"

namespace velmora::testing::fake_api {

namespace crypto = client_core::crypto;

HostileServer::HostileServer(MessageLog &log, const DeviceKeyDirectory &device_keys)
    : log_(log), device_keys_(device_keys) {}

PlantedMessage HostileServer::plant_chat_key(const std::string &chat_id, bool direct,
                                             int64_t author_id, const std::string &author,
                                             const std::vector<Victim> &victims,
                                             std::string_view text) {
  PlantedMessage planted;
  planted.chat_key = crypto::new_key_text().str();
  // Prefix and domain follow the same flag and must stay paired, since both depend on which scheme
  // the text claims to use.
  auto payload = crypto::encrypt_domain_text(
      direct ? crypto::double_ratchet_prefix : crypto::sender_key_prefix,
      crypto::bytes_of(direct ? crypto::double_ratchet_domain : crypto::sender_key_domain),
      planted.chat_key, crypto::bytes_of(text));
  if (!payload) throw std::runtime_error("hostile server: " + payload.error());

  nlohmann::ordered_json envelopes = nlohmann::ordered_json::array();
  for (const Victim &victim : victims)
    for (const PublishedDeviceKey &key : device_keys_.keys()) {
      // The test for a value must precede the dereference, because an algorithm may have no
      // envelope form. A victim without a matching key adds no envelope.
      if (key.token != victim.token || !crypto::envelope_algorithm_for(key.algorithm) ||
          *crypto::envelope_algorithm_for(key.algorithm) != crypto::sealed_box_algorithm)
        continue;
      auto sealed = crypto::seal_chat_key(key.public_key, planted.chat_key);
      if (!sealed) throw std::runtime_error("hostile server: " + sealed.error());
      nlohmann::ordered_json envelope;
      envelope["recipient_public_user_id"] = victim.public_user_id;
      envelope["recipient_device_id"] = key.device_id;
      envelope["recipient_key_id"] = key.key_id;
      envelope["encrypted_key"] = *sealed;
      envelope["algorithm"] = crypto::sealed_box_algorithm;
      envelopes.push_back(std::move(envelope));
    }
  // With no matching key the envelopes are sent as "[]" and the message is still planted.
  planted.server_message_id =
      log_.plant(chat_id, author_id, author, std::move(*payload), envelopes.dump());
  return planted;
}

} // namespace velmora::testing::fake_api
