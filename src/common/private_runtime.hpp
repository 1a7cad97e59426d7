// The environment variables that make a program load libraries or plugins from elsewhere: the main
// program keeps them from the updater, and the updater from everything it starts, so a release
// never runs with the private runtime of the build that installed it.
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>

namespace common::private_runtime {

inline constexpr std::string_view variables[] = {
    "LD_LIBRARY_PATH",        "DYLD_LIBRARY_PATH",          "GST_PLUGIN_PATH",
    "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SCANNER",
    "GST_REGISTRY",           "ORVANE_FFMPEG_PATH",         "ORVANE_WHISPER_MODEL",
};

// Whether a "NAME=value" entry sets one of them.
inline bool is_private(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  return std::ranges::find(variables, name) != std::end(variables);
}

} // namespace common::private_runtime
