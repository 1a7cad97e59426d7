// The call engine that `Tembrix` runs: joins the call's media room and carries the call until it
// ends (engine/startup.hpp runs it and writes the last events).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "engine/startup.hpp"

namespace engine {

// This build has no media room client yet: every call ends at once with this text.
inline constexpr std::string_view no_media_text =
    "This Tembrix was built without call media; voice calls are not available yet";

std::expected<void, std::string> run(startup::Runtime &runtime, startup::EngineArgs args);

} // namespace engine
