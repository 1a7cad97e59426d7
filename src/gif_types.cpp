/*
 * Moves GIF records between JSON text and structs and tells whether a record keeps the limits.
 * Text goes through the strict parser, then Gif::from_value reads one object field by field, and
 * GifPage::from_json calls it for the entries of its list. The first error ends the work and comes
 * back as a message, so a caller gets a whole value or none. Parsing looks at presence and types;
 * the ranges are left to valid(), which is a separate call.
 */
#include "gif_types.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "common/json_writer.hpp"
#include "common/strict_json.hpp"

namespace gif_types {
namespace {

namespace sj = common::strict_json;
namespace jw = common::json_writer;

// Matched exactly, case included: a provider of "Giphy" is not found, and valid() is then false.
constexpr std::array<std::string_view, 3> providers = {"giphy", "gifsru", "internal"};

// Both length limits are inclusive and count bytes. Beyond the prefix, the rest of the address is
// not looked at.
bool valid_url(std::string_view url) {
  return url.size() >= min_url_bytes && url.size() <= max_url_bytes && url.starts_with(url_prefix);
}

// Zero is refused, so a valid Gif can be divided by either side, for example to get its aspect
// ratio.
bool valid_side(uint32_t pixels) { return pixels >= 1 && pixels <= max_side_pixels; }

// An absent key is a success that leaves `field` untouched and sets `present` to false, so the
// caller decides which absences matter. Only a value that does not convert to T is an error.
template <class T>
std::expected<void, std::string> read_field(sj::ObjectReader &reader, std::string_view key,
                                            T &field, bool &present) {
  const nlohmann::json *value = reader.raw(key);
  present = value != nullptr;
  if (!present) return {};
  auto converted = sj::as<T>(*value, key);
  if (!converted) return std::unexpected(std::move(converted.error()));
  field = std::move(*converted);
  return {};
}

std::expected<void, std::string> read_tags(sj::ObjectReader &reader,
                                           std::vector<std::string> &tags) {
  const nlohmann::json *value = reader.raw("tags");
  // Tags may be left out; the list then stays as it was passed in.
  if (value == nullptr) return {};
  if (!value->is_array())
    return std::unexpected("invalid type: " + std::string(sj::kind_name(*value)) +
                           ", expected a sequence for `tags`");
  // Tags read before a bad one stay in `tags`, but from_value then drops the whole Gif with them.
  for (const nlohmann::json &item : *value) {
    auto tag = sj::as<std::string>(item, "tags");
    if (!tag) return std::unexpected(std::move(tag.error()));
    tags.push_back(std::move(*tag));
  }
  return {};
}

} // namespace

// Text limits count bytes, not characters: a Cyrillic letter takes two in UTF-8. An empty title,
// no tags and a duration of 0 pass, while an empty id does not.
bool Gif::valid() const {
  return !id.empty() && id.size() <= max_id_bytes &&
         std::find(providers.begin(), providers.end(), provider) != providers.end() &&
         valid_side(width) && valid_side(height) && duration_ms <= max_duration_ms &&
         title.size() <= max_title_bytes && tags.size() <= max_tags &&
         std::all_of(tags.begin(), tags.end(),
                     [](const std::string &tag) { return tag.size() <= max_tag_bytes; }) &&
         valid_url(preview_url) && valid_url(media_url);
}

// Provider "giphy" with id "7" gives "giphy:7", so equal ids from two providers stay apart. No
// known provider has a colon, so in a valid Gif the first colon ends the provider.
std::string Gif::key() const { return provider + ":" + id; }

// Writes the keys that from_value reads, in a fixed order, and leaves none out even when its value
// is empty. A key renamed here must be renamed there too.
std::string Gif::to_json() const {
  std::string out = "{\"id\":";
  jw::append_string(out, id);
  out += ",\"provider\":";
  jw::append_string(out, provider);
  out += ",\"title\":";
  jw::append_string(out, title);
  out += ",\"preview_url\":";
  jw::append_string(out, preview_url);
  out += ",\"media_url\":";
  jw::append_string(out, media_url);
  out += ",\"width\":";
  jw::append_uint(out, width);
  out += ",\"height\":";
  jw::append_uint(out, height);
  out += ",\"duration_ms\":";
  jw::append_uint(out, duration_ms);
  out += ",\"tags\":[";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // The comma goes before each tag but the first, so no tags give [] and two give one comma.
    if (i > 0) out += ',';
    jw::append_string(out, tags[i]);
  }
  out += "]}";
  return out;
}

std::expected<Gif, std::string> Gif::from_json(std::string_view text) {
  auto parsed = sj::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return from_value(*parsed);
}

std::expected<Gif, std::string> Gif::from_value(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::string("invalid type: expected struct Gif"));

  Gif gif;
  bool has_id = false, has_provider = false, has_title = false, has_preview = false,
       has_media = false, has_width = false, has_height = false, has_duration = false;
  std::expected<void, std::string> read;
  // The chain stops at the first failure, so `read` still holds that field's error when the branch
  // is taken.
  if (!(read = read_field(*reader, "id", gif.id, has_id)) ||
      !(read = read_field(*reader, "provider", gif.provider, has_provider)) ||
      !(read = read_field(*reader, "title", gif.title, has_title)) ||
      !(read = read_field(*reader, "preview_url", gif.preview_url, has_preview)) ||
      !(read = read_field(*reader, "media_url", gif.media_url, has_media)) ||
      !(read = read_field(*reader, "width", gif.width, has_width)) ||
      !(read = read_field(*reader, "height", gif.height, has_height)) ||
      !(read = read_field(*reader, "duration_ms", gif.duration_ms, has_duration)) ||
      !(read = read_tags(*reader, gif.tags)))
    return std::unexpected(std::move(read.error()));

  // Title, duration and tags are not listed, so they may be absent. The order decides which gap is
  // reported: an object with only an id fails on `provider`. Type errors come before this check.
  const std::pair<std::string_view, bool> required[] = {
      {"id", has_id},           {"provider", has_provider}, {"preview_url", has_preview},
      {"media_url", has_media}, {"width", has_width},       {"height", has_height}};
  for (const auto &[key, present] : required)
    if (!present) return std::unexpected("missing field `" + std::string(key) + "`");
  return gif;
}

std::expected<GifPage, std::string> GifPage::from_json(std::string_view text) {
  auto parsed = sj::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto reader = sj::ObjectReader::of(*parsed);
  if (!reader) return std::unexpected(std::string("invalid type: expected struct GifPage"));
  GifPage page;
  const nlohmann::json *results = reader->raw("results");
  if (results == nullptr) return std::unexpected(std::string("missing field `results`"));
  if (!results->is_array())
    return std::unexpected(sj::detail::type_error(*results, "a sequence", "results"));
  page.results.reserve(results->size());
  for (const nlohmann::json &entry : *results) {
    // One entry that does not parse fails the whole page; it is not skipped.
    auto gif = Gif::from_value(entry);
    if (!gif) return std::unexpected(std::move(gif.error()));
    page.results.push_back(std::move(*gif));
  }
  auto cursor = reader->optional<std::string>("next_cursor");
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  page.next_cursor = std::move(*cursor);
  auto provider = reader->optional<std::string>("provider");
  if (!provider) return std::unexpected(std::move(provider.error()));
  page.provider = std::move(*provider);
  return page;
}

} // namespace gif_types
