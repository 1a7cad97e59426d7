// Small files the program reads from the user's folders: the recent-emoji list and interface
// text override files. A list that was read writes back to the same list.
#include <cstddef>
#include <cstdint>

#include "client_core/emoji.hpp"
#include "client_core/localization.hpp"
#include "fuzz_support.hpp"

namespace emoji = client_core::emoji;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  (void)client_core::localization::parse_locale(text);
  (void)client_core::localization::looks_like_mojibake(text);

  auto recent = emoji::RecentEmojis::from_json(text);
  if (!recent) return 0;
  const auto again = emoji::RecentEmojis::from_json(recent->to_json());
  check(again && *again == *recent, "a recent-emoji list reads back from its own file form");
  recent->normalize();
  check(recent->entries.size() <= emoji::RecentEmojis::max_entries,
        "a normalised list keeps at most its maximum");
  for (const emoji::RecentEmoji &entry : recent->entries)
    check(emoji::in_catalogue(entry.emoji), "a normalised list holds catalogue glyphs only");
  recent->record("\xF0\x9F\x98\x80", 1'800'000'000);
  return 0;
}
