// The client core of a screen's job thread, on exactly the account the job was started for.
//
// The interface thread takes the job's `AccountTarget` when it starts the job: the database file
// of its own client core, that core's endpoint and the signed-in profile, all held in memory, so
// taking it reads no disk. The job opens that file with that endpoint, never "the default store"
// of the moment it runs, and gives the core only while the file's signed-in profile is still the
// same local and server user ("Account changed" otherwise): local ids alone repeat across two
// accounts' databases. Every account guard of the screens (locations, reactions, ...) is this one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/models.hpp"
#include "client_core/protocol/server_endpoint.hpp"

namespace client_core::service {
class ClientCore;
}

namespace app {
class MessengerApp;
}

namespace screens::account_guard {

inline constexpr std::string_view account_changed = "Account changed";

struct AccountTarget {
  std::filesystem::path database; // empty without a client core: no account
  client_core::protocol::server_endpoint::ServerEndpoint endpoint;
  std::optional<int64_t> profile;     // the local id; none when nobody was signed in
  std::optional<int64_t> server_user; // the server user of that profile
};

// The target of `core` and the profile signed in on it. Only reads them (the core gives its store
// to a caller that may change it).
AccountTarget target_of(client_core::service::ClientCore &core,
                        const std::optional<client_core::models::UserProfile> &profile);
// The interface's client core and signed-in profile now.
AccountTarget target_of(app::MessengerApp &app);
// The same for a state kept for `owner`: when another profile (or none) is signed in by now, a
// target of no account, which the job answers with "Account changed".
AccountTarget target_of(app::MessengerApp &app, std::optional<int64_t> owner);

// The target's database with its endpoint, whoever is signed in there (the sign-in and security
// jobs, which may run while nobody is).
std::expected<client_core::service::ClientCore, std::string>
open_store(const AccountTarget &target);
// The same while the target's user is still the one signed in there; "Account changed" otherwise.
std::expected<client_core::service::ClientCore, std::string> open_for(const AccountTarget &target);

} // namespace screens::account_guard
