// Server state into the store: the chat list with each chat's members, key and messages, one
// chat on its own, realtime message events, the read state of outgoing messages and the read
// receipts this user sends.
//
// The operations are `ClientCore` methods (declared in client_core.hpp, defined in
// inbound_sync.cpp) that keep no state of their own: a worker opens its `ClientCore`, calls one,
// and reports the count or the error. One chat's messages come through the chat update import
// (change feed or history pages, under the chat's import lock); the sync adds no lock.
//
// A full sync visits every listed chat even when one of them fails (an envelope that cannot be
// opened, a change feed the server broke): what that chat could import is kept, the next chats
// are synced, and the first failure is returned at the end. A chat whose key envelope cannot be
// opened still imports its messages; they wait as placeholders until a key arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client_core/models.hpp"

namespace client_core::service {

// Messages kept per chat after a sync; older ones go once they are read or acknowledged.
inline constexpr uint64_t chat_message_cache_limit = 5000;
// Ids per read-status request and per read-receipt request.
inline constexpr std::size_t read_ids_per_request = 100;

// A username colour that is a gradient: trimmed, it holds "..", "->" or "|".
bool is_username_gradient(std::string_view colour);

// The server keeps no gradient: when it answers the default colour for a local gradient, the
// profile about to be stored keeps the local gradient.
void preserve_local_username_gradient(models::UserProfile &profile,
                                      const models::UserProfile &local);

} // namespace client_core::service
