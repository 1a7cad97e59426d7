// GIF records: one GIF of a provider's catalogue or of the user's own library.
//
// The JSON form is what the account's GIF library keeps per entry, so it is fixed byte for byte:
// one compact object with all nine keys in declaration order. The reader never applies
// `Gif::valid`; whoever stores or fetches a GIF checks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common::json_cursor {
class Cursor;
}

namespace gif_types {

inline constexpr std::size_t max_id_bytes = 128;
inline constexpr std::size_t max_title_bytes = 512;
inline constexpr std::size_t max_tags = 64;
inline constexpr std::size_t max_tag_bytes = 128;
inline constexpr uint32_t max_side_pixels = 4096;
inline constexpr uint32_t max_duration_ms = 120000;
inline constexpr std::size_t min_url_bytes = 8;
inline constexpr std::size_t max_url_bytes = 2048;
inline constexpr std::string_view url_prefix = "https://";
static_assert(url_prefix.size() == min_url_bytes);

struct Gif {
  std::string id;
  std::string provider; // "giphy", "gifsru" or "internal"
  std::string title;
  std::string preview_url;
  std::string media_url;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t duration_ms = 0;
  std::vector<std::string> tags;

  bool operator==(const Gif &) const = default;

  // Every length and range rule holds (lengths are UTF-8 bytes).
  bool valid() const;
  // "{provider}:{id}", the GIF's key within one account.
  std::string key() const;

  // {"id":…,"provider":…,"title":…,"preview_url":…,"media_url":…,"width":…,"height":…,
  //  "duration_ms":…,"tags":[…]}
  std::string to_json() const;
  // One record (object or array form), white space around it allowed. "id", "provider",
  // "preview_url", "media_url", "width" and "height" are required; "title", "duration_ms" and
  // "tags" default when absent. A repeated key, null or a wrong type is an error; other keys are
  // skipped.
  static std::expected<Gif, std::string> from_json(std::string_view text);
  static std::expected<Gif, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// A JSON array of GIF objects; one unreadable entry fails the whole list.
std::expected<std::vector<Gif>, std::string> list_from_json(std::string_view text);
// An optional list as one member's value: "null" when absent, else "[" + the GIFs' objects
// separated by "," + "]".
std::string optional_list_json(const std::optional<std::vector<Gif>> &gifs);
// The GIFs a library view shows, in stored order: unsaved entries are left out while `saved_only`,
// and every remaining GIF must pass `matches` (none: all pass).
std::vector<Gif> shown_library(const std::vector<std::pair<Gif, bool>> &library, bool saved_only,
                               const std::function<bool(const Gif &)> &matches = {});

// One page of search results. "results" is required; one unreadable entry fails the page.
struct GifPage {
  std::vector<Gif> results;               // in the server's order
  std::optional<std::string> next_cursor; // none: no further page
  std::optional<std::string> provider;

  bool operator==(const GifPage &) const = default;
  static std::expected<GifPage, std::string> from_json(std::string_view text);
  static std::expected<GifPage, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

} // namespace gif_types
