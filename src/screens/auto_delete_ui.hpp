// The message auto-delete settings, as far as the settings rows need them: the names of the
// retention periods. A period is a number of seconds; none stands for "follow the global
// setting" (a chat's own setting only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace auto_delete_ui {

// "Off", "1 minute", ..., "30 days" (or the Russian names); any other number is "N sec"
// ("N сек."), negative ones too.
std::string retention_label(std::optional<std::int64_t> seconds, bool english);

} // namespace auto_delete_ui
