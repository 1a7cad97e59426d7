/*
 * Turns the preferences record and the transfer package into JSON and back, checks a received
 * package, and searches and edits the user's own emoji tags. Reading goes through one field table
 * per record, with nested records naming their own reader; writing goes through the append
 * functions or `to_json`. A key name therefore stands in both a table and a writer, and the two
 * must change together. `read_emoji` and `append_emoji` serve both documents, so a change to the
 * emoji part alters the saved file and the package alike. A received package goes through
 * `Package::from_json` for its form, then `Package::validate` for its limits and tag clean-up. The
 * functions keep no state between calls and work on the records passed to them.
 */
#include "screens/client_preferences_ui.hpp"

#include "ui/buttons.hpp"

#include <algorithm>

#include "common/json_writer.hpp"
#include "common/record_reader.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace client_preferences_ui {
namespace {

namespace rr = common::record_reader;
namespace jw = common::json_writer;
using common::json_cursor::Cursor;

// No C0 control, no DEL and no C1 control (U+0080..U+009F, encoded 0xC2 0x80..0x9F).
bool free_of_controls(std::string_view tag) {
  // Byte-wise scan that relies on valid UTF-8: there 0xC2 can only be a lead byte, so the pair
  // test never starts in the middle of a character. U+0085, for example, arrives as 0xC2 0x85 and
  // is refused, while 0xC2 0xA9 (U+00A9) passes.
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const auto byte = static_cast<unsigned char>(tag[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (byte == 0xC2 && i + 1 < tag.size()) {
      const auto next = static_cast<unsigned char>(tag[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// The UTF-8 check comes first because the character count and the control scan both depend on it.
// The limit counts characters, not bytes: 48 Cyrillic letters take 96 bytes and still pass.
bool valid_tag(std::string_view tag) {
  if (tag.empty() || !common::utf8::valid(tag)) return false;
  return common::utf8::char_count(tag) <= max_tag_chars && free_of_controls(tag);
}

// ---- reading ------------------------------------------------------------------------------------

// The tag map: an object of glyph -> array of texts; a glyph given twice is refused.
std::expected<void, std::string> stream_tags(EmojiSearch &search, Cursor &cursor,
                                             std::string_view) {
  if (cursor.peek() != '{') return cursor.invalid_type("a map");
  if (auto r = cursor.enter(); !r) return std::unexpected(std::move(r.error()));
  std::map<std::string, std::vector<std::string>> tags;
  bool first = true;
  while (true) {
    auto key = cursor.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    // Looked up before the value is read, so a repeated glyph ends the read instead of silently
    // keeping one of its two lists.
    if (tags.contains(**key)) {
      cursor.settle_failure('}');
      return std::unexpected("duplicate field `" + **key + "`");
    }
    if (auto r = cursor.colon(); !r) return std::unexpected(std::move(r.error()));
    auto list = rr::stream_list<std::string>(
        cursor, [](Cursor &c) { return rr::read_scalar<std::string>(c); });
    if (!list) return std::unexpected(std::move(list.error()));
    tags.emplace(std::move(**key), std::move(*list));
  }
  cursor.leave();
  if (auto r = cursor.end_object(); !r) return std::unexpected(std::move(r.error()));
  // Assigned only once the whole object has been read; a failure on the way leaves the record's
  // earlier map as it was.
  search.tags = std::move(tags);
  return {};
}

using E = EmojiSearch;
// "tags" needs a reader of its own because its keys are data (glyphs), not fixed names that a
// table could list.
const std::array<rr::Field<E>, 3> emoji_fields = {
    rr::field<E, &E::built_in>("built_in", rr::not_required),
    rr::field<E, &E::custom>("custom", rr::not_required),
    rr::Field<E>{"tags", rr::not_required, nullptr, false, &stream_tags},
};

std::expected<EmojiSearch, std::string> read_emoji(Cursor &cursor) {
  return rr::read_object(cursor, "EmojiSearch", emoji_fields);
}

using C = Criteria;
const std::array<rr::Field<C>, 4> criteria_fields = {
    rr::field<C, &C::tags>("tags", rr::not_required),
    rr::field<C, &C::recent>("recent", rr::not_required),
    rr::field<C, &C::appearance>("appearance", rr::not_required),
    rr::field<C, &C::gifs>("gifs", rr::not_required),
};

std::expected<Criteria, std::string> read_criteria(Cursor &cursor) {
  return rr::read_object(cursor, "Criteria", criteria_fields);
}

using P = Preferences;
const std::array<rr::Field<P>, 3> preferences_fields = {
    rr::nested<P, &P::emoji, &read_emoji>("emoji", rr::not_required),
    rr::nested<P, &P::chat_panels, &chat_panel_styles::read_styles>("chat_panels",
                                                                    rr::not_required),
    rr::nested<P, &P::criteria, &read_criteria>("criteria", rr::not_required),
};

using A = Appearance;
// The appearance object may be missing from a package, but once present it needs both members. Any
// text is accepted as the language here; `Package::validate` limits it to "en" or "ru".
const std::array<rr::Field<A>, 2> appearance_fields = {
    rr::field<A, &A::dark>("dark", rr::required),
    rr::field<A, &A::language>("language", rr::required),
};

std::expected<Appearance, std::string> read_appearance(Cursor &cursor) {
  return rr::read_object(cursor, "Appearance", appearance_fields);
}

// The recent list in its own file form, read by its own reader.
std::expected<client_core::emoji::RecentEmojis, std::string>
read_recent(const nlohmann::json &value) {
  // Dumps the value to compact text again because the list's reader takes text. The `replace`
  // handler turns ill-formed UTF-8 into U+FFFD; with the default handler `dump` would throw
  // instead of giving an error value.
  return client_core::emoji::RecentEmojis::from_json(
      value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::expected<void, std::string> stream_gifs(Package &package, Cursor &cursor, std::string_view) {
  // Null makes the collection absent, which differs from `[]`, a collection that is present and
  // empty. The first letter only picks the branch; `read_literal` still has to accept the whole
  // word.
  if (cursor.peek() == 'n') {
    if (auto r = cursor.read_literal("null"); !r) return r;
    package.gifs.reset();
    return {};
  }
  auto list = rr::stream_list<gif_types::Gif>(cursor, &gif_types::Gif::from_cursor);
  if (!list) return std::unexpected(std::move(list.error()));
  package.gifs = std::move(*list);
  return {};
}

using K = Package;
const std::array<rr::Field<K>, 5> package_fields = {
    rr::field<K, &K::version>("version", rr::required),
    rr::nested<K, &K::emoji, &read_emoji>("emoji", rr::not_required),
    rr::nested<K, &K::recent, &read_recent>("recent", rr::not_required),
    rr::nested<K, &K::appearance, &read_appearance>("appearance", rr::not_required),
    rr::Field<K>{"gifs", rr::not_required, nullptr, false, &stream_gifs},
};

// Trimmed, without leading "#", lower-cased; the empty ones gone, byte order, each once.
void normalise_tags(std::vector<std::string> &tags) {
  // Works piece by piece into a new list: " ##Cat " is trimmed to "##Cat", loses its signs and
  // becomes "cat". If "cat" was also listed, one of the two remains.
  std::vector<std::string> out;
  for (const std::string &tag : tags) {
    std::string_view piece = common::utf8::trim(tag);
    // For a piece that is empty or only "#", the search gives `npos`; `min` turns that into the
    // full length, since removing more than the view holds is undefined.
    piece.remove_prefix(std::min(piece.find_first_not_of('#'), piece.size()));
    if (!piece.empty()) out.push_back(common::text_case::to_lower(piece));
  }
  // `unique` drops only neighbouring equals, so the sort has to come first.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  tags = std::move(out);
}

// ---- writing ------------------------------------------------------------------------------------

void append_tags(std::string &out, const std::map<std::string, std::vector<std::string>> &tags) {
  // A `std::map` iterates in key order, so equal maps are written with their glyphs in the same
  // order.
  jw::ObjectWriter w(out);
  for (const auto &[glyph, list] : tags)
    w.value(glyph, [&](std::string &o) {
      jw::append_array(o, list,
                       [](std::string &a, const std::string &t) { jw::append_string(a, t); });
    });
  w.close();
}

void append_emoji(std::string &out, const EmojiSearch &e) {
  jw::ObjectWriter w(out);
  w.boolean("built_in", e.built_in).boolean("custom", e.custom);
  w.value("tags", [&](std::string &o) { append_tags(o, e.tags); });
  w.close();
}

void append_criteria(std::string &out, const Criteria &c) {
  jw::ObjectWriter(out)
      .boolean("tags", c.tags)
      .boolean("recent", c.recent)
      .boolean("appearance", c.appearance)
      .boolean("gifs", c.gifs)
      .close();
}

} // namespace

// Checks without changing anything, so tags with capitals or a leading "#" pass as they are;
// `Package::validate` normalises them afterwards. The limits are inclusive: 20 tags on one emoji
// pass, 21 are refused.
std::expected<void, std::string> EmojiSearch::validate(const EmojiSearch &search) {
  const auto refused = [] { return std::unexpected(std::string(invalid_emoji_tags_text)); };
  if (search.tags.size() > max_tagged_emojis) return refused();
  for (const auto &[glyph, tags] : search.tags) {
    if (!client_core::emoji::in_catalogue(glyph)) return refused();
    if (tags.size() > max_tags_per_emoji) return refused();
    for (const std::string &tag : tags)
      if (!valid_tag(tag)) return refused();
  }
  return {};
}

std::vector<std::string> EmojiSearch::query_words(std::string_view query) {
  const std::string lower = common::text_case::to_lower(query);
  std::vector<std::string> words;
  // Copies each word into its own string, because the result outlives the local `lower`.
  for (const std::string_view word : client_core::emoji::split_white_space(lower))
    words.emplace_back(word);
  return words;
}

// Expects words already lower-cased, as `query_words` gives them, since the glyph and own tags are
// compared byte for byte. Each word may match in a different place: for "#cat box", "cat" may be
// found in an own tag and "box" in the catalogue's keywords, but one word found nowhere rejects
// the emoji.
bool EmojiSearch::matches_words(const EmojiSearch &search, const client_core::emoji::Emoji &emoji,
                                std::span<const std::string> words) {
  // One lookup for all the words. With custom search off the iterator is set to `end()`, so the
  // single test below covers both that case and an emoji without own tags.
  const auto own = search.custom ? search.tags.find(std::string(emoji.glyph)) : search.tags.end();
  for (const std::string &whole : words) {
    const std::string_view word =
        std::string_view(whole).substr(std::min(whole.find_first_not_of('#'), whole.size()));
    if (word.empty()) return false;
    // Lets a query hold the emoji itself, whichever of the two searches are switched on.
    if (emoji.glyph.find(word) != std::string_view::npos) continue;
    if (search.built_in && emoji.matches_word(word)) continue;
    // Part of a tag is enough: "at" finds "cat".
    if (own != search.tags.end() && std::ranges::any_of(own->second, [&](const std::string &tag) {
          return tag.find(word) != std::string::npos;
        }))
      continue;
    return false;
  }
  return true;
}

bool EmojiSearch::matches(const EmojiSearch &search, const client_core::emoji::Emoji &emoji,
                          std::string_view query) {
  return matches_words(search, emoji, query_words(query));
}

std::string Preferences::to_json() const {
  std::string out;
  jw::ObjectWriter w(out);
  w.value("emoji", [&](std::string &o) { append_emoji(o, emoji); });
  w.value("chat_panels", [&](std::string &o) { chat_panels.append_json(o); });
  w.value("criteria", [&](std::string &o) { append_criteria(o, criteria); });
  w.close();
  return out;
}

std::expected<Preferences, std::string> Preferences::from_json(std::string_view text) {
  return common::json_cursor::read_document(
      text, [](Cursor &c) { return rr::read_object(c, "Preferences", preferences_fields); });
}

// Every category is written, an absent one as null, so the five keys are there whatever was
// selected.
std::string Package::to_json() const {
  std::string out;
  jw::ObjectWriter w(out);
  w.integer("version", version);
  if (emoji)
    w.value("emoji", [&](std::string &o) { append_emoji(o, *emoji); });
  else
    w.null("emoji");
  if (recent)
    w.value("recent", [&](std::string &o) { o += recent->to_json(); });
  else
    w.null("recent");
  if (appearance)
    w.value("appearance", [&](std::string &o) {
      jw::ObjectWriter(o)
          .boolean("dark", appearance->dark)
          .string("language", appearance->language)
          .close();
    });
  else
    w.null("appearance");
  if (gifs)
    w.value("gifs", [&](std::string &o) {
      jw::append_array(o, *gifs,
                       [](std::string &a, const gif_types::Gif &g) { a += g.to_json(); });
    });
  else
    w.null("gifs");
  w.close();
  return out;
}

// Checks form and types only. The version number, the limits, repeated GIFs and the language are
// left to `Package::validate`, which has to run before the content is used.
std::expected<Package, std::string> Package::from_json(std::string_view text) {
  return common::json_cursor::read_document(
      text, [](Cursor &c) { return rr::read_object(c, "Package", package_fields); });
}

// Works on its own copy and only ever removes: a category that is set but absent stays absent.
// `criteria.tags` governs the whole emoji part, including its two search switches. The default
// criteria keep emoji and recent and drop appearance and gifs.
Package Package::selected(Package package, const Criteria &criteria) {
  if (!criteria.tags) package.emoji.reset();
  if (!criteria.recent) package.recent.reset();
  if (!criteria.appearance) package.appearance.reset();
  if (!criteria.gifs) package.gifs.reset();
  return package;
}

// Changes the package as it goes, and the language is tested last: a package refused for its
// language already has its tags and recent list normalised.
std::expected<void, std::string> Package::validate(Package &package) {
  if (package.version != 1) return std::unexpected(std::string(unsupported_version_text));
  if (package.gifs) {
    const auto refused = [] { return std::unexpected(std::string(invalid_gif_collection_text)); };
    if (package.gifs->size() > max_package_gifs) return refused();
    // Sorting the keys puts equal ones side by side, so one pass finds a repeat. A repeat refuses
    // the whole package rather than being merged.
    std::vector<std::string> keys;
    for (const gif_types::Gif &gif : *package.gifs) {
      if (!gif.valid()) return refused();
      keys.push_back(gif.key());
    }
    std::ranges::sort(keys);
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return refused();
  }
  if (package.emoji) {
    // Limits are checked on the tags as received, before normalising can shorten or merge them.
    if (auto valid = EmojiSearch::validate(*package.emoji); !valid) return valid;
    for (auto &[glyph, tags] : package.emoji->tags)
      normalise_tags(tags);
  }
  if (package.recent) package.recent->normalize();
  if (package.appearance && package.appearance->language != "en" &&
      package.appearance->language != "ru")
    return std::unexpected(std::string(unsupported_language_text));
  return {};
}

std::string rollback_outcome_text(const std::expected<void, std::string> &outcome) {
  if (outcome) return "Ok(())";
  static constexpr char hex[] = "0123456789abcdef";
  const auto escaped = [](std::string &out, unsigned code) {
    out += "\\u{";
    if (code >= 0x10) out += hex[code >> 4];
    out += hex[code & 0xF];
    out += '}';
  };
  const std::string &text = outcome.error();
  std::string out = "Err(\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // Zero at the end of the text, so a final 0xC2 fails the pair test and is copied like an
    // ordinary byte.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0U;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      escaped(out, byte);
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // U+0080 to U+009F, the C1 controls.
      escaped(out, next);
      ++i;
    } else {
      // Bytes of other multi-byte characters are copied one by one, so such text stays readable
      // and unchanged.
      out += c;
    }
  }
  out += "\")";
  return out;
}

// "#Cat; dog,,cat" splits into "#Cat", " dog", "" and "cat", and gives "cat", "dog". White space
// inside a piece does not split it, so "red heart" is one tag.
std::vector<std::string> parse_tags_input(std::string_view text) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  // `<=` allows a last, empty piece after a closing separator or for an empty text; it is dropped
  // below. Without a further separator `stop` is the text's size, so `start` moves one past it and
  // the loop ends.
  while (start <= text.size()) {
    const std::size_t stop = std::min(text.find_first_of(";,", start), text.size());
    std::string_view piece = common::utf8::trim(text.substr(start, stop - start));
    piece.remove_prefix(std::min(piece.find_first_not_of('#'), piece.size()));
    if (!piece.empty()) tags.push_back(common::text_case::to_lower(piece));
    start = stop + 1;
  }
  std::ranges::sort(tags);
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

std::string joined_tags(const std::vector<std::string> &tags) {
  std::string out;
  for (const std::string &tag : tags) {
    // Puts the separator only after text already written: "cat" and "dog" give "cat; dog", which
    // `parse_tags_input` splits again, trimming the space.
    if (!out.empty()) out += "; ";
    out += tag;
  }
  return out;
}

bool set_emoji_tags(EmojiSearch &search, std::string_view glyph_input,
                    std::string_view tags_input) {
  const std::string glyph(common::utf8::trim(glyph_input));
  if (!client_core::emoji::in_catalogue(glyph)) return false;
  std::vector<std::string> tags = parse_tags_input(tags_input);
  // An empty list removes the entry instead of storing a glyph without tags; erasing a glyph that
  // has no entry does nothing. Otherwise the new list replaces the old one as a whole, with no
  // merging.
  if (tags.empty())
    search.tags.erase(glyph);
  else
    search.tags.insert_or_assign(glyph, std::move(tags));
  return true;
}

// The views point at the keys of `search.tags`, so they hold only while that map and the entry
// live. Copy a glyph before removing its entry, for instance through `set_emoji_tags` with no
// tags. The filter is matched as one text, neither trimmed nor split into words.
std::vector<std::string_view> filtered_tagged(const EmojiSearch &search, std::string_view filter) {
  const std::string lower = common::text_case::to_lower(filter);
  std::vector<std::string_view> shown;
  for (const auto &[glyph, tags] : search.tags)
    if (lower.empty() || glyph.find(lower) != std::string::npos ||
        std::ranges::any_of(
            tags, [&](const std::string &t) { return t.find(lower) != std::string::npos; }))
      shown.push_back(glyph);
  return shown;
}

ui::toolkit::Response settings_action_button(ui::toolkit::Ui &ui, std::string_view label,
                                             bool enabled, std::string_view id_text) {
  ui::toolkit::Response response;
  ui.scope([&](ui::toolkit::Ui &scope) {
    scope.set_enabled(enabled);
    response = buttons::wide_text_button(scope, label, enabled, id_text);
  });
  // Cleared after the scope as well, so callers can act on `clicked` without testing `enabled`
  // again.
  if (!enabled) response.clicked = false;
  return response;
}

} // namespace client_preferences_ui
