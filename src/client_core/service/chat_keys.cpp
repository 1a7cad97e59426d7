// Chat keys for writing and their envelopes, sealed for the listed devices and opened from the
// server's records. The rules are in chat_keys.hpp.
#include "client_core/service/chat_keys.hpp"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "client_core/crypto.hpp"
#include "client_core/protocol/chat_key_records.hpp"
#include "client_core/service/sending.hpp"
#include "common/utf8.hpp"

namespace client_core::service {

namespace ck = protocol::chat_key_records;

namespace chat_keys {

CoreResult<std::string> encrypt_message_for_chat(models::ChatKind kind, std::string_view chat_key,
                                                 std::string_view plaintext) {
  // The chat kind names the domain; its label is the one every reader derives the key with.
  const bool direct = kind == models::ChatKind::direct;
  auto sealed = crypto::encrypt_domain_text(
      direct ? crypto::double_ratchet_prefix : crypto::sender_key_prefix,
      crypto::bytes_of(direct ? crypto::double_ratchet_domain : crypto::sender_key_domain),
      chat_key, crypto::bytes_of(plaintext));
  if (!sealed) return std::unexpected(CoreError::crypto(std::move(sealed.error())));
  return std::move(*sealed);
}

std::string changed_identity(int64_t public_user_id, std::string_view device) {
  return "the identity key of device " + std::string(device) + " of user " +
         std::to_string(public_user_id) + " has changed; no chat key was sealed for it";
}

} // namespace chat_keys

namespace {

bool is_sealed_box_envelope(std::string_view algorithm) {
  return algorithm == crypto::sealed_box_algorithm ||
         algorithm == crypto::legacy_sealed_box_algorithm;
}

// The name a device is pinned under: its device id, else the id of its published key.
std::string_view pinned_device(const ck::RemoteDevicePublicKey &device) {
  return device.device_id ? std::string_view(*device.device_id) : std::string_view(device.key_id);
}

// Checking a bundle's signature costs more than sealing for its device, and the same devices are
// listed at every send: a key text verified before gives the same key again. Bounded, and public
// keys only.
crypto::Result<crypto::PublicKey>
decode_device_key(std::map<std::string, crypto::PublicKey, std::less<>> &verified,
                  std::string_view text) {
  constexpr std::size_t most_kept = 256;
  if (const auto found = verified.find(text); found != verified.end()) return found->second;
  auto decoded = crypto::decode_public_key(text);
  if (!decoded) return decoded;
  if (verified.size() >= most_kept) verified.clear();
  verified.emplace(std::string(text), *decoded);
  return decoded;
}

bool is_signed_bundle(std::string_view public_key) {
  return common::utf8::trim(public_key).starts_with('{');
}

// What the pin says of a device's identity key: sealing may go on, the device is skipped, or the
// whole build stops with the change.
enum class Trust { seal, skip };

CoreResult<Trust> trust_device(storage::SqliteStore &store, const ck::RemoteDevicePublicKey &device,
                               const crypto::PublicKey &identity, bool signed_key) {
  const std::string_view name = pinned_device(device);
  auto checked = store.check_device_identity(device.public_user_id, name,
                                             crypto::base64_encode(identity), signed_key);
  if (!checked) return std::unexpected(CoreError::database(std::move(checked.error())));
  switch (*checked) {
  case storage::PinCheck::pinned_now:
  case storage::PinCheck::matches:
    return Trust::seal;
  case storage::PinCheck::unpinned:
    return Trust::skip;
  case storage::PinCheck::changed:
    break;
  }
  return std::unexpected(
      CoreError::crypto(chat_keys::changed_identity(device.public_user_id, name)));
}

// The identity key a prekey bundle speaks for, once its own signatures hold; none for a bundle
// this device cannot use.
std::optional<crypto::PublicKey> bundle_identity(std::string_view bundle_json) {
  const auto bundle = crypto::signal_prekey_bundle_from_json(bundle_json);
  if (!bundle || bundle->version != 1 || bundle->algorithm != crypto::prekey_bundle_algorithm)
    return std::nullopt;
  if (!crypto::verify_device_public_key_bundle(bundle->identity_key)) return std::nullopt;
  const auto signed_prekey = crypto::decode_public_key_bytes(bundle->signed_prekey_public_key);
  if (!signed_prekey ||
      !crypto::verify_key_signature(*signed_prekey, bundle->identity_key.ed25519_public_key,
                                    bundle->signed_prekey_signature))
    return std::nullopt;
  auto identity = crypto::decode_public_key_bytes(bundle->identity_key.x25519_public_key);
  if (!identity) return std::nullopt;
  return *identity;
}

} // namespace

// ---- sending ------------------------------------------------------------------------------------

CoreResult<crypto::SecretText> ClientCore::chat_key_for_write(const models::Chat &chat) {
  auto discussion = store_.discussion_info(chat.id);
  if (!discussion) return std::unexpected(CoreError::database(std::move(discussion.error())));
  if (*discussion) {
    auto channel = store_.chat_by_remote_id((*discussion)->channel_id);
    if (!channel) return std::unexpected(CoreError::database(std::move(channel.error())));
    if (*channel) {
      auto channel_key = store_.chat_key((*channel)->id);
      if (!channel_key) return std::unexpected(CoreError::database(std::move(channel_key.error())));
      if (*channel_key) {
        // A key the discussion chat had of its own stays readable as a superseded one.
        if (auto stored = store_.replace_chat_key(chat.id, (*channel_key)->view()); !stored)
          return std::unexpected(CoreError::database(std::move(stored.error())));
        return std::move(**channel_key);
      }
    }
  }
  auto own = store_.chat_key(chat.id);
  if (!own) return std::unexpected(CoreError::database(std::move(own.error())));
  if (*own) return std::move(**own);
  if (chat.remote_id && !sending::is_saved_messages_chat(chat))
    return std::unexpected(CoreError::crypto(std::string(chat_keys::not_provisioned)));
  auto created = store_.ensure_chat_key(chat.id);
  if (!created) return std::unexpected(CoreError::database(std::move(created.error())));
  return std::move(*created);
}

CoreResult<std::vector<ck::ChatKeyEnvelopePayload>>
ClientCore::chat_key_envelopes(std::string_view token, std::string_view chat_remote_id,
                               std::string_view chat_key, std::optional<int64_t> session_user) {
  auto listed = endpoint_.chat_device_keys(token, chat_remote_id);
  if (!listed) return std::unexpected(CoreError::message(std::move(listed.error())));

  // What every prekey device needs, read once: the chat and the signed-in user.
  struct Local {
    int64_t chat_id = 0;
    int64_t user_id = 0;
  };
  std::optional<std::optional<Local>> local;
  const auto local_side = [&]() -> std::optional<Local> {
    if (local) return *local;
    local.emplace();
    auto chat = store_.chat_by_remote_id(chat_remote_id);
    if (!chat || !*chat) return std::nullopt;
    // The signed-in profile; with the session's user known, without reading the session again.
    if (session_user) {
      auto user = store_.active_profile_id(*session_user);
      if (!user || !*user) return std::nullopt;
      *local = Local{(*chat)->id, **user};
      return *local;
    }
    auto profile = store_.active_profile();
    if (!profile || !*profile) return std::nullopt;
    if ((*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);
    *local = Local{(*chat)->id, (*profile)->id};
    return *local;
  };

  std::vector<ck::ChatKeyEnvelopePayload> envelopes;
  const auto add = [&](const ck::RemoteDevicePublicKey &device, std::string envelope,
                       std::string_view algorithm) {
    envelopes.push_back({device.public_user_id, device.device_id, device.key_id,
                         std::move(envelope), std::string(algorithm)});
  };
  for (const ck::RemoteDevicePublicKey &device : listed->keys) {
    const auto scheme = crypto::envelope_algorithm_for(device.algorithm);
    if (!scheme) continue;

    if (*scheme == crypto::sealed_box_algorithm) {
      const auto identity = decode_device_key(verified_device_keys_, device.public_key);
      if (!identity) return std::unexpected(CoreError::crypto(identity.error()));
      auto trust = trust_device(store_, device, *identity, is_signed_bundle(device.public_key));
      if (!trust) return std::unexpected(std::move(trust.error()));
      if (*trust == Trust::skip) continue;
      auto sealed = crypto::seal_chat_key(*identity, chat_key);
      if (!sealed) return std::unexpected(CoreError::crypto(std::move(sealed.error())));
      add(device, std::move(*sealed), *scheme);
      continue;
    }

    // A prekey device that cannot be reached is left out, never reported; only a changed
    // identity stops the build.
    const auto here = local_side();
    if (!here) continue;
    auto session = store_.signal_session_for_remote_key(here->chat_id, device.key_id);
    if (!session) continue;
    std::optional<std::string> pinned;
    if (!*session) {
      // A new session is agreed only with the identity the pin holds.
      const auto identity = bundle_identity(device.public_key);
      if (!identity) continue;
      auto trust = trust_device(store_, device, *identity, true);
      if (!trust) return std::unexpected(std::move(trust.error()));
      pinned = crypto::base64_encode(*identity);
    }
    auto sealed = store_.seal_signal_chat_key(
        here->user_id, storage::SignalPeer{here->chat_id, device.device_id, device.key_id, pinned},
        device.public_key, chat_key);
    if (!sealed) continue;
    add(device, std::move(*sealed), *scheme);
  }
  return envelopes;
}

CoreResult<void> ClientCore::upload_current_chat_key_with_retry(std::string_view token,
                                                                std::string_view chat_remote_id,
                                                                int64_t chat_id) {
  std::optional<CoreError> failure;
  for (int attempt = 0; attempt < chat_keys::upload_attempts; ++attempt) {
    if (attempt > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(chat_keys::upload_pause_ms));
    auto key = store_.chat_key(chat_id);
    if (!key) {
      failure = CoreError::database(std::move(key.error()));
      continue;
    }
    if (!*key) return {};
    auto envelopes = chat_key_envelopes(token, chat_remote_id, (*key)->view());
    if (!envelopes) {
      failure = std::move(envelopes.error());
      continue;
    }
    auto uploaded = endpoint_.upload_chat_key_envelopes(token, chat_remote_id, *envelopes);
    if (uploaded) return {};
    failure = CoreError::message(std::move(uploaded.error()));
  }
  return std::unexpected(std::move(*failure));
}

// ---- receiving ----------------------------------------------------------------------------------

namespace {

// What became of a key opened from an envelope.
enum class Kept {
  refused,     // not a key, or it does not read the message that asked for it
  for_reading, // kept beside the chat's key, which stays the one written with
  for_writing, // the chat's key now
};

// The identity key a session speaks for, as pins hold it; none when it does not decode.
std::optional<std::string> canonical_identity(std::string_view identity_key) {
  const auto decoded = crypto::decode_public_key_bytes(identity_key);
  if (!decoded) return std::nullopt;
  return crypto::base64_encode(*decoded);
}

} // namespace

CoreResult<void>
ClientCore::import_chat_key_from_envelopes(int64_t chat_id,
                                           std::span<const ck::RemoteChatKeyEnvelope> envelopes,
                                           const std::optional<std::string> &replacing_for) {
  if (envelopes.empty()) return {};
  auto stored = store_.chat_key(chat_id);
  if (!stored) return std::unexpected(CoreError::database(std::move(stored.error())));
  const bool keyed = *stored && !common::utf8::is_blank((*stored)->view());
  if (*stored && !replacing_for) return {};
  auto profile = store_.active_profile();
  if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
  if (!*profile) return {};
  if ((*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);
  const int64_t user_id = (*profile)->id;
  auto identity = store_.ensure_device_identity(user_id);
  if (!identity) return std::unexpected(CoreError::database(std::move(identity.error())));

  std::optional<std::string> failure;
  // The first key of the chat here is taken as it comes, like a first identity pin. After that
  // only a key whose envelope proves a member's device may become the key written with; any
  // other is kept for reading, so what was sent under it still reads.
  const auto keep = [&](const crypto::SecretText &key, bool proven) -> CoreResult<Kept> {
    if (auto usable = crypto::decode_key(key.view()); !usable) {
      failure = std::move(usable.error());
      return Kept::refused;
    }
    if (replacing_for && !crypto::decrypt_text(key.view(), *replacing_for)) {
      failure = std::string(chat_keys::does_not_decrypt);
      return Kept::refused;
    }
    if (keyed && !proven) {
      if (auto kept = store_.add_readable_chat_key(chat_id, key.view()); !kept)
        return std::unexpected(CoreError::database(std::move(kept.error())));
      return Kept::for_reading;
    }
    // Even without the replace rule, a key that another thread stored meanwhile is kept.
    if (auto replaced = store_.replace_chat_key(chat_id, key.view()); !replaced)
      return std::unexpected(CoreError::database(std::move(replaced.error())));
    return Kept::for_writing;
  };
  // A session's messages come from the holder of its remote identity key alone.
  const auto from_member_device = [&](const crypto::SignalSessionState &state) -> CoreResult<bool> {
    if (!keyed) return false;
    const auto identity_key = canonical_identity(state.remote_identity_key);
    if (!identity_key) return false;
    auto member = store_.is_member_device_identity(chat_id, *identity_key);
    if (!member) return std::unexpected(CoreError::database(std::move(member.error())));
    return *member;
  };

  const std::optional<int64_t> public_user_id = (*profile)->public_user_id;
  for (const ck::RemoteChatKeyEnvelope &envelope : envelopes) {
    if (!public_user_id) break;
    if (envelope.recipient_public_user_id != *public_user_id) continue;
    if (envelope.recipient_device_id && *envelope.recipient_device_id != identity->device_id)
      continue;

    if (is_sealed_box_envelope(envelope.algorithm)) {
      if (envelope.recipient_key_id != identity->key_id) continue;
      // Anyone who knows this device's published key can make a sealed box.
      auto opened = crypto::open_chat_key(identity->private_key.view(), envelope.encrypted_key);
      if (!opened) {
        failure = std::move(opened.error());
        continue;
      }
      auto kept = keep(crypto::SecretText(std::move(*opened)), false);
      if (!kept) return std::unexpected(std::move(kept.error()));
      if (*kept == Kept::for_writing) return {};
      continue;
    }
    if (envelope.algorithm != crypto::signal_envelope_algorithm) continue;

    const auto parsed = crypto::parse_signal_key_envelope(envelope.encrypted_key);
    if (!parsed) continue;
    auto session = store_.signal_session(parsed->session_id);
    if (!session) return std::unexpected(CoreError::database(std::move(session.error())));
    // Already consumed: nothing to learn from it, and nothing to report.
    if (*session && (*session)->session_id == parsed->session_id &&
        parsed->message_number < (*session)->recv_count)
      continue;
    // A session this envelope starts is the row of its own id.
    const storage::SignalPeer peer{chat_id, envelope.recipient_device_id, parsed->session_id,
                                   std::nullopt};
    auto opened = store_.open_signal_envelope(user_id, peer, envelope.encrypted_key);
    if (!opened) {
      failure = opened.error().message();
      continue;
    }
    auto proven = from_member_device(opened->state);
    if (!proven) return std::unexpected(std::move(proven.error()));
    // The key first: until the session is saved, the envelope still opens if storing it failed.
    auto kept = keep(opened->chat_key, *proven);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (*kept == Kept::refused) continue;
    if (auto saved = store_.save_opened_signal_session(user_id, *opened); !saved)
      return std::unexpected(CoreError::database(std::move(saved.error())));
    if (*kept == Kept::for_writing) return {};
  }

  auto after = store_.chat_key(chat_id);
  if (!after) return std::unexpected(CoreError::database(std::move(after.error())));
  if (*after || !failure) return {};
  return std::unexpected(CoreError::crypto(std::move(*failure)));
}

CoreResult<std::string> ClientCore::decrypt_chat_text(int64_t chat_id,
                                                      std::string_view encrypted_text) {
  auto current = store_.chat_key(chat_id);
  if (!current) return std::unexpected(CoreError::database(std::move(current.error())));
  auto keys = store_.superseded_chat_keys(chat_id);
  if (!keys) return std::unexpected(CoreError::database(std::move(keys.error())));
  if (*current) keys->insert(keys->begin(), std::move(**current));
  if (keys->empty())
    return std::unexpected(CoreError::crypto(std::string(chat_keys::key_unavailable)));
  std::optional<std::string> first_failure;
  for (const crypto::SecretText &key : *keys) {
    auto plaintext = crypto::decrypt_text(key.view(), encrypted_text);
    if (plaintext) return std::move(*plaintext);
    if (!first_failure) first_failure = std::move(plaintext.error());
  }
  return std::unexpected(CoreError::crypto(std::move(*first_failure)));
}

} // namespace client_core::service
