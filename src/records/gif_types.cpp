/*
 * Reads and writes GIF records and pages of search results, checks a GIF against the fixed limits,
 * and picks the entries a library view shows. Reading is driven by field tables handed to the
 * shared record reader; a page reads its results with the same function as a single GIF. Reading
 * does not apply the limits, so a parsed GIF may still fail valid(). The writer spells out its
 * keys by hand, and its order must stay as it is because the stored form is fixed.
 */
#include "records/gif_types.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "common/json_writer.hpp"
#include "common/record_reader.hpp"

namespace gif_types {
namespace {

namespace rr = common::record_reader;
namespace jw = common::json_writer;

constexpr std::array<std::string_view, 3> providers = {"giphy", "gifsru", "internal"};

bool valid_url(std::string_view url) {
  return url.size() >= min_url_bytes && url.size() <= max_url_bytes && url.starts_with(url_prefix);
}

// Zero is refused, so a default-made Gif, whose sides are 0, is not valid.
bool valid_side(uint32_t pixels) { return pixels >= 1 && pixels <= max_side_pixels; }

using G = Gif;
// "tags" is a list, so it takes the nested form with a plain string reader for its elements.
const std::array<rr::Field<G>, 9> gif_fields = {
    rr::field<G, &G::id>("id", rr::required),
    rr::field<G, &G::provider>("provider", rr::required),
    rr::field<G, &G::title>("title", rr::not_required),
    rr::field<G, &G::preview_url>("preview_url", rr::required),
    rr::field<G, &G::media_url>("media_url", rr::required),
    rr::field<G, &G::width>("width", rr::required),
    rr::field<G, &G::height>("height", rr::required),
    rr::field<G, &G::duration_ms>("duration_ms", rr::not_required),
    rr::nested<G, &G::tags, &rr::read_scalar<std::string>>("tags", rr::not_required),
};

using P = GifPage;
const std::array<rr::Field<P>, 3> page_fields = {
    rr::nested<P, &P::results, &G::from_cursor>("results", rr::required),
    rr::field<P, &P::next_cursor>("next_cursor", rr::not_required),
    rr::field<P, &P::provider>("provider", rr::not_required),
};

} // namespace

// An empty title, no tags and a duration of 0 all pass, which suits the three keys the reader lets
// be absent. A duration of 120000 is the last one accepted.
bool Gif::valid() const {
  return !id.empty() && id.size() <= max_id_bytes &&
         std::find(providers.begin(), providers.end(), provider) != providers.end() &&
         valid_side(width) && valid_side(height) && duration_ms <= max_duration_ms &&
         title.size() <= max_title_bytes && tags.size() <= max_tags &&
         std::all_of(tags.begin(), tags.end(),
                     [](const std::string &tag) { return tag.size() <= max_tag_bytes; }) &&
         valid_url(preview_url) && valid_url(media_url);
}

// Ids are taken as unique only within a provider: "giphy:42" and "internal:42" are different GIFs.
// No accepted provider name holds a colon, so the first colon ends the provider.
std::string Gif::key() const { return provider + ":" + id; }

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
  // The comma goes before each tag but the first, so an empty list gives "tags":[].
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ',';
    jw::append_string(out, tags[i]);
  }
  out += "]}";
  return out;
}

std::expected<Gif, std::string> Gif::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "Gif", gif_fields);
}

std::expected<Gif, std::string> Gif::from_json(std::string_view text) {
  return common::json_cursor::read_document(text, &Gif::from_cursor);
}

std::expected<std::vector<Gif>, std::string> list_from_json(std::string_view text) {
  return common::json_cursor::read_document(
      text, [](rr::Cursor &cursor) { return rr::stream_list<Gif>(cursor, &Gif::from_cursor); });
}

// Absent and empty stay distinct: no list gives null, an empty list gives [].
std::string optional_list_json(const std::optional<std::vector<Gif>> &gifs) {
  if (!gifs) return "null";
  std::string out = "[";
  for (std::size_t i = 0; i < gifs->size(); ++i) {
    if (i > 0) out += ',';
    out += (*gifs)[i].to_json();
  }
  out += ']';
  return out;
}

std::vector<Gif> shown_library(const std::vector<std::pair<Gif, bool>> &library, bool saved_only,
                               const std::function<bool(const Gif &)> &matches) {
  std::vector<Gif> out;
  for (const auto &[gif, saved] : library) {
    // The saved flag is tested first, so `matches` is not called for entries that are left out
    // anyway.
    if (saved_only && !saved) continue;
    // Calling an empty std::function throws, hence the test before the call.
    if (matches && !matches(gif)) continue;
    // The result holds copies, so it does not depend on the library staying unchanged.
    out.push_back(gif);
  }
  return out;
}

std::expected<GifPage, std::string> GifPage::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "GifPage", page_fields);
}

std::expected<GifPage, std::string> GifPage::from_json(std::string_view text) {
  return common::json_cursor::read_document(text, &GifPage::from_cursor);
}

} // namespace gif_types
