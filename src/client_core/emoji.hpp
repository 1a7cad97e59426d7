// The built-in emoji catalogue and the per-account list of recently picked emojis.
//
// `CATALOGUE` is fixed data generated from the Unicode emoji data and CLDR annotations (see
// scripts/generate-emoji-catalogue.py): fully qualified sequences, skin-tone variants included,
// in Unicode order. `RecentEmojis` is owned by the emoji picker on the interface thread; after
// `normalize` (and after every `record`) it holds at most 40 catalogue glyphs, each once, newest
// first, then most used first, then by glyph bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace client_core::emoji {

struct Emoji {
  std::string_view glyph;
  std::string_view short_name; // lower-case English CLDR name, "thumbs up: light skin tone"
  // Search words; every catalogue entry has one text of space-separated, mostly Russian words.
  std::array<std::string_view, 1> keywords;
  uint8_t category; // 1 smileys .. 9 flags, numbered as the picker's tabs

  // Every white-space separated word of the lower-cased query occurs in the glyph, the short name
  // or a keyword text. A query without words matches everything.
  bool matches(std::string_view query) const;
  // One already lower-cased word in the glyph, the short name or a keyword text.
  bool matches_word(std::string_view word) const;
};

// The white-space separated words of a text (Unicode white space), empty pieces skipped.
std::vector<std::string_view> split_white_space(std::string_view text);

inline constexpr std::size_t catalogue_size = 3773;
extern const std::array<Emoji, catalogue_size> CATALOGUE;

// True when `text` is exactly (byte for byte) the glyph of a catalogue entry.
bool in_catalogue(std::string_view text);

struct RecentEmoji {
  std::string emoji;
  uint32_t use_count = 0; // stops at its maximum
  int64_t last_used = 0;  // Unix seconds

  bool operator==(const RecentEmoji &) const = default;
};

struct RecentEmojis {
  static constexpr std::size_t max_entries = 40;
  // Far above any list the program writes; a larger file is refused unread.
  static constexpr std::size_t max_file_bytes = 1 << 20;

  std::vector<RecentEmoji> entries;

  // A missing file is an empty list; any other read failure or a damaged file is an error text.
  // The file is never changed by a load.
  static std::expected<RecentEmojis, std::string> load(const std::filesystem::path &path);
  // Writes the list as it is (callers normalize first): missing folders are created, the file is
  // written as the name with its extension replaced by "json.tmp", flushed and renamed over the
  // old one, and the folder flushed.
  std::expected<void, std::string> save(const std::filesystem::path &path) const;

  // Counts one pick of a catalogue glyph at `now` (Unix seconds); other texts are ignored.
  void record(std::string_view emoji, int64_t now);
  void normalize();

  // The compact file form, {"entries":[{"emoji":…,"use_count":…,"last_used":…}]}; the
  // preferences transfer package carries the same form.
  std::string to_json() const;
  static std::expected<RecentEmojis, std::string> from_json(std::string_view text);

  bool operator==(const RecentEmojis &) const = default;
};

} // namespace client_core::emoji
