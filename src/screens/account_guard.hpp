// The client core of a screen's job thread: the default store and endpoint, given only while the
// signed-in profile is still the one the job was started for ("Account changed" otherwise). Every
// account guard of the screens (locations, reactions, ...) is this one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace client_core::service {
class ClientCore;
}

namespace screens::account_guard {

inline constexpr std::string_view account_changed = "Account changed";

std::expected<client_core::service::ClientCore, std::string>
open_for(std::optional<int64_t> expected);

} // namespace screens::account_guard
