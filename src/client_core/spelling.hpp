// Spell checking of the Markdown text a user is typing, in Russian and English.
//
// `SpellChecker` owns the two built-in Hunspell dictionaries (compiled into the program and
// handed to Hunspell through anonymous memory files) and a per-word answer cache. It belongs to
// one spelling worker thread: `check` updates the cache, so the checker is never shared.
//
// What is checked: words (UAX #29) outside code, HTML, link destinations, autolinks and images,
// outside tokens that look like addresses, handles, hashtags or the program's own references,
// that are entirely Cyrillic (Russian) or entirely ASCII letters and apostrophes (English).
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace client_core::spelling {

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange &) const = default;
};

struct SpellError {
  std::string word;                     // as checked, without surrounding underscores
  std::vector<std::string> suggestions; // the dictionary's order, at most 6
  ByteRange range;                      // byte offsets of `word` in the checked text

  bool operator==(const SpellError &) const = default;
};

class SpellChecker {
public:
  static constexpr std::size_t max_text_bytes = 131072;
  static constexpr std::size_t max_suggestions = 6;
  static constexpr std::size_t cache_limit = 4096;

  // Loads both dictionaries; the error text names the one that did not load.
  static std::expected<SpellChecker, std::string> create();

  SpellChecker(SpellChecker &&) noexcept;
  SpellChecker &operator=(SpellChecker &&) noexcept;
  ~SpellChecker();

  // Misspelt words in text order; an over-long text gives an empty list.
  std::vector<SpellError> check(std::string_view text);

  std::size_t cached_words() const;

private:
  struct Impl;
  explicit SpellChecker(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One Hunspell dictionary given as its affix and word-list texts; exposed so that a damaged
// dictionary can be shown to fail instead of marking every word wrong. `probe` is a word the
// dictionary must know.
std::expected<void, std::string> verify_dictionary(std::string_view name, std::string_view affix,
                                                   std::string_view words, std::string_view probe);

} // namespace client_core::spelling
