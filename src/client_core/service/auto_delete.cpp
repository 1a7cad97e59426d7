// Auto-delete: the signed-in user's policy (server and store) and the expiry pass that removes
// every stored message older than its chat's lifetime.
//
// A pass keeps nothing between runs: each recomputes the cut-offs from the time it is given.
// What a pass leaves (over 500 expired messages in a chat, own messages after a server failure,
// messages still on their way) a later pass takes. The author's devices withdraw their own
// messages for everyone; every device removes received messages from its own store only.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_core/service/client_core.hpp"
#include "common/saturating.hpp"

namespace client_core::service {
namespace {

CoreError store_error(storage::StoreError error) { return CoreError::database(std::move(error)); }

} // namespace

CoreResult<void> ClientCore::set_auto_delete_policy(const models::AutoDeletePolicy &policy) {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  if (auto sent = endpoint_.set_auto_delete_policy(*token, policy); !sent)
    return std::unexpected(CoreError::message(std::move(sent.error())));
  if (auto saved = store_.save_auto_delete_policy(policy); !saved)
    return std::unexpected(store_error(std::move(saved.error())));
  return {};
}

CoreResult<models::AutoDeletePolicy> ClientCore::refresh_auto_delete_policy() {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto policy = endpoint_.auto_delete_policy(*token);
  if (!policy) return std::unexpected(CoreError::message(std::move(policy.error())));
  if (auto saved = store_.save_auto_delete_policy(*policy); !saved)
    return std::unexpected(store_error(std::move(saved.error())));
  return std::move(*policy);
}

CoreResult<uint64_t> ClientCore::expire_messages() { return expire_messages(unix_now()); }

CoreResult<uint64_t> ClientCore::expire_messages(int64_t now) {
  auto policy = store_.auto_delete_policy();
  if (!policy) return std::unexpected(store_error(std::move(policy.error())));
  auto chats = store_.chats();
  if (!chats) return std::unexpected(store_error(std::move(chats.error())));
  now = std::max<int64_t>(now, 0);

  uint64_t removed = 0;
  // The first failure of a deletion for everyone; once there is one, no further server deletion
  // is tried in this pass.
  std::optional<CoreError> server_failure;
  const auto remove_here = [&](int64_t id) -> CoreResult<void> {
    if (auto deleted = store_.delete_message_local(id); !deleted)
      return std::unexpected(store_error(std::move(deleted.error())));
    ++removed;
    return {};
  };

  for (const models::Chat &chat : *chats) {
    if (chat.is_system) continue;
    const int64_t lifetime = policy->seconds_for(chat);
    if (lifetime < 1) continue;
    auto expired = store_.expired_message_ids(chat.id, common::saturating::sub(now, lifetime));
    if (!expired) return std::unexpected(store_error(std::move(expired.error())));
    for (const int64_t id : *expired) {
      auto message = store_.message(id);
      if (!message) return std::unexpected(store_error(std::move(message.error())));
      if (!*message) continue; // deleted meanwhile by another thread
      const models::Message &m = **message;
      if (!m.outgoing || m.deleted_at) {
        if (auto done = remove_here(id); !done) return std::unexpected(std::move(done.error()));
        continue;
      }
      if (m.server_message_id ? server_failure.has_value()
                              : m.status != models::MessageStatus::failed)
        continue; // still on its way, or the server is not asked again in this pass
      if (auto withdrawn = delete_message(id, true); !withdrawn) {
        if (withdrawn.error().kind() == CoreError::Kind::database)
          return std::unexpected(std::move(withdrawn.error()));
        if (!server_failure) server_failure = std::move(withdrawn.error());
        continue;
      }
      if (auto done = remove_here(id); !done) return std::unexpected(std::move(done.error()));
    }
  }
  if (server_failure) return std::unexpected(std::move(*server_failure));
  return removed;
}

} // namespace client_core::service
