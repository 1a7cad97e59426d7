// The game-activity files and records: an account's preferences file, the signed registry's
// envelope (the downloaded body and the cache file) and a game activity. Preferences that were
// read write back to a file that reads the same.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "game_activity/game_activity_ui.hpp"
#include "game_activity/registry.hpp"
#include "records/game_activity.hpp"

namespace registry = game_activity::registry;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  (void)client_core::game_activity::GameActivity::from_text(text);
  if (const auto key = registry::key_from_text(registry::built_in_key_text()))
    (void)registry::authenticate(text, *key);

  const auto preferences = game_activity::Preferences::from_text(text);
  if (!preferences) return 0;
  // Read from JSON, every path is UTF-8, so nothing is left out.
  const auto again = game_activity::Preferences::from_text(preferences->to_text());
  check(again && *again == *preferences, "preferences read back from their own file form");
  (void)preferences->is_hidden("game", std::filesystem::path("/a//b/"));
  return 0;
}
