/*
 * Searches the emoji catalogue and keeps the list of recently picked emojis, including its JSON
 * file. A query is lower-cased and split into words, and an entry matches when each word is found
 * in one of its texts. The recent list changes through record, which counts a pick and then calls
 * normalize to filter, sort, deduplicate and cut it. load reads the file, parses it with from_json
 * and normalizes the result, while save writes to_json through a temporary file. in_catalogue
 * decides in both record and normalize which texts may stay.
 */
#include "client_core/emoji.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <unistd.h>
#include <unordered_set>

#include "common/json.hpp"
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/atomic_file.hpp"
#include "common/private_folder.hpp"
#include "common/strict_json.hpp"
#include "common/text_case.hpp"

namespace client_core::emoji {

const std::array<Emoji, catalogue_size> CATALOGUE = {{
#include "client_core/emoji_catalogue.inc"
}};

namespace {

// ---- search ---------------------------------------------------------------------------------

std::string to_lower(std::string_view text) { return common::text_case::to_lower(text); }

} // namespace

// The returned views point into `text`, so its bytes must outlive them. For " a  b" the result is
// "a" and "b": the second of the two inner spaces finds no open word and adds nothing.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  int32_t word_start = -1;
  while (offset < length) {
    // U8_NEXT moves `offset` past the character, so its start is kept here; a word ends where the
    // white space begins, not after it.
    const int32_t here = offset;
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    // U8_NEXT gives a negative value for ill-formed bytes. They count as part of a word, and
    // u_isUWhiteSpace is not called with them.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && word_start >= 0) {
      words.push_back(text.substr(static_cast<std::size_t>(word_start),
                                  static_cast<std::size_t>(here - word_start)));
      word_start = -1;
    } else if (!space && word_start < 0) {
      word_start = here;
    }
  }
  // The loop closes a word at white space, so a word that reaches the end of the text is added
  // here.
  if (word_start >= 0) words.push_back(text.substr(static_cast<std::size_t>(word_start)));
  return words;
}

namespace {

// ---- the recent list ------------------------------------------------------------------------

bool newer_first(const RecentEmoji &a, const RecentEmoji &b) {
  // The later comparisons settle ties, so the order does not depend on how the entries were
  // stored. Two entries compare equal only when time, count and emoji are all the same.
  if (a.last_used != b.last_used) return a.last_used > b.last_used;
  if (a.use_count != b.use_count) return a.use_count > b.use_count;
  // std::string compares as unsigned bytes through char_traits<char>::compare (memcmp).
  return a.emoji < b.emoji;
}

} // namespace

bool Emoji::matches(std::string_view query) const {
  // The words are views into this string, so it must be a named local that lives through the loop.
  const std::string lower = to_lower(query);
  for (const std::string_view word : split_white_space(lower))
    if (!matches_word(word)) return false;
  return true;
}

bool Emoji::matches_word(std::string_view word) const {
  return glyph.find(word) != std::string_view::npos ||
         short_name.find(word) != std::string_view::npos ||
         std::any_of(keywords.begin(), keywords.end(), [&](std::string_view text) {
           return text.find(word) != std::string_view::npos;
         });
}

bool in_catalogue(std::string_view text) {
  // Built on the first call and then reused; the language makes this initialisation happen once
  // even with several threads. The set holds views of the catalogue's glyphs, not copies.
  static const std::unordered_set<std::string_view> glyphs = [] {
    std::unordered_set<std::string_view> set;
    set.reserve(CATALOGUE.size());
    for (const Emoji &entry : CATALOGUE)
      set.insert(entry.glyph);
    return set;
  }();
  return glyphs.contains(text);
}

void RecentEmojis::normalize() {
  std::erase_if(entries, [](const RecentEmoji &entry) { return !in_catalogue(entry.emoji); });
  // Sorting has to come before the removal of duplicates, which keeps the first of each emoji.
  // With one emoji used at 5 and again at 9, the entry of 9 comes first and stays. The cut to
  // max_entries comes last, so duplicates take no places.
  std::stable_sort(entries.begin(), entries.end(), newer_first);
  // Holds copies, because erase_if moves entries while it runs and views into their strings could
  // go stale.
  std::unordered_set<std::string> seen;
  std::erase_if(entries,
                [&](const RecentEmoji &entry) { return !seen.insert(entry.emoji).second; });
  if (entries.size() > max_entries) entries.resize(max_entries);
}

void RecentEmojis::record(std::string_view emoji, int64_t now) {
  if (!in_catalogue(emoji)) return;
  const auto existing = std::find_if(entries.begin(), entries.end(), [&](const RecentEmoji &entry) {
    return entry.emoji == emoji;
  });
  if (existing != entries.end()) {
    // At the maximum the count stays put; another increment would wrap it to 0 and sort the emoji
    // as hardly used.
    if (existing->use_count < std::numeric_limits<uint32_t>::max()) ++existing->use_count;
    existing->last_used = now;
  } else {
    entries.push_back(RecentEmoji{std::string(emoji), 1, now});
  }
  // A new emoji can make 41 entries for a moment; sorting then drops the last one. That is the new
  // entry itself when `now` is older than the times of the 40 others.
  normalize();
}

std::string RecentEmojis::to_json() const {
  // ordered_json keeps keys in the order they are added, so the file always has emoji, use_count
  // and last_used in this order.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const RecentEmoji &entry : entries) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["emoji"] = entry.emoji;
    item["use_count"] = entry.use_count;
    item["last_used"] = entry.last_used;
    list.push_back(std::move(item));
  }
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  root["entries"] = std::move(list);
  // Catalogue glyphs are valid UTF-8; anything else that slipped into the list is written with
  // replacement characters instead of failing the save.
  return root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<RecentEmojis, std::string> RecentEmojis::from_json(std::string_view text) {
  namespace sj = common::strict_json;
  const auto root = sj::parse(text);
  if (!root) return std::unexpected(root.error());
  auto object = sj::ObjectReader::of(*root);
  if (!object) return std::unexpected(object.error());
  const auto list = object->required<nlohmann::json>("entries");
  if (!list) return std::unexpected(list.error());
  if (!list->is_array())
    return std::unexpected("invalid type: " + std::string(sj::kind_name(*list)) +
                           ", expected a sequence for `entries`");
  // The entries are kept as read, in file order and with unknown emojis or duplicates; load
  // normalizes them afterwards, and other callers must do so themselves.
  RecentEmojis result;
  result.entries.reserve(list->size());
  for (const nlohmann::json &item : *list) {
    auto entry = sj::ObjectReader::of(item);
    if (!entry) return std::unexpected(entry.error());
    auto emoji = entry->required<std::string>("emoji");
    if (!emoji) return std::unexpected(emoji.error());
    const auto use_count = entry->required<uint32_t>("use_count");
    if (!use_count) return std::unexpected(use_count.error());
    const auto last_used = entry->required<int64_t>("last_used");
    if (!last_used) return std::unexpected(last_used.error());
    result.entries.push_back(RecentEmoji{std::move(*emoji), *use_count, *last_used});
  }
  return result;
}

std::expected<RecentEmojis, std::string> RecentEmojis::load(const std::filesystem::path &path) {
  const auto contents = common::atomic_file::read(path, max_file_bytes);
  if (!contents) {
    if (contents.error() == ENOENT) return RecentEmojis{};
    return std::unexpected("cannot read " + path.string() + ": " + std::strerror(contents.error()));
  }
  auto list = from_json(*contents);
  if (!list) return std::unexpected(std::move(list.error()));
  list->normalize();
  return list;
}

std::expected<void, std::string> RecentEmojis::save(const std::filesystem::path &path) const {
  // A bare file name has no parent path, and then there is no folder to create.
  if (path.has_parent_path()) {
    if (auto created = common::private_folder::create(path.parent_path()); !created)
      return std::unexpected("cannot create " + path.parent_path().string() + ": " +
                             created.error().message());
  }
  std::filesystem::path temporary = path;
  // For "recent.json" this gives "recent.json.tmp" in the same folder, so the rename stays within
  // one file system.
  temporary.replace_extension("json.tmp");
  // A temporary left by a writer killed before its rename is ours to replace.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("cannot remove " + temporary.string() + ": " + std::strerror(errno));
  // An exception from building the JSON or from the write becomes an error text like the other
  // failures. Mode 0600 lets only the owner read and write the file.
  try {
    return common::atomic_file::write_via(temporary, path, to_json(), 0600);
  } catch (const std::exception &error) {
    return std::unexpected(std::string("cannot write ") + path.string() + ": " + error.what());
  }
}

} // namespace client_core::emoji
