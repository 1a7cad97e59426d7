// The per-account preferences file and the settings package another device sends: a file or a
// package that was read writes back to a text that reads as the same value, a package that passed
// its checks still reads back, and any query gives the emoji search an answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "client_core/emoji.hpp"
#include "fuzz_support.hpp"
#include "screens/client_preferences_ui.hpp"

using velmora::fuzz::check;
namespace prefs = client_preferences_ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);

  if (const auto read = prefs::Preferences::from_json(text)) {
    const auto again = prefs::Preferences::from_json(read->to_json());
    check(again && again->to_json() == read->to_json(), "a preferences file reads back");
    if (prefs::EmojiSearch::validate(read->emoji))
      for (const auto &[glyph, tags] : read->emoji.tags)
        check(client_core::emoji::in_catalogue(glyph), "valid tags belong to catalogue glyphs");
  }

  if (auto package = prefs::Package::from_json(text)) {
    const auto again = prefs::Package::from_json(package->to_json());
    check(again && *again == *package, "a package reads back");
    if (prefs::Package::validate(*package)) {
      const auto written = prefs::Package::from_json(package->to_json());
      check(written && *written == *package, "a checked package reads back");
      // Applying checks it once more.
      (void)prefs::Package::validate(*package);
    }
  }

  // The input as a search over the first emojis, with the tags of a file read from it.
  prefs::EmojiSearch search;
  if (const auto read = prefs::Preferences::from_json(text)) search = read->emoji;
  const std::string_view query = text.substr(0, std::min<std::size_t>(text.size(), 256));
  for (std::size_t i = 0; i < 8 && i < client_core::emoji::CATALOGUE.size(); ++i)
    (void)prefs::EmojiSearch::matches(search, client_core::emoji::CATALOGUE[i], query);
  return 0;
}
