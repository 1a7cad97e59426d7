// A job's account target on the store of a signed-in client core, for any local profile: the
// signed-in account's for its own id, another account's for any other id, nobody's for none.
#pragma once

#include <cstdint>
#include <optional>

#include "client_core/service/client_core.hpp"
#include "screens/account_guard.hpp"

namespace velmora::testing {

inline screens::account_guard::AccountTarget target_for(client_core::service::ClientCore &core,
                                                        std::optional<int64_t> profile) {
  auto target = screens::account_guard::target_of(core, core.store().active_profile().value());
  target.profile = profile;
  return target;
}

} // namespace velmora::testing
