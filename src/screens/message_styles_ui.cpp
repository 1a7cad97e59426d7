/*
 * Keeps the styles of the shown usernames in a map, refreshes it from job results and stores it on
 * disk. Names are normalised into a sorted list, a fetch asks for them in batches, and the reply's
 * keys are normalised again before they enter the map, so requests, replies and lookups meet on
 * one key. Fetch and save return their result as a value and leave the map to `apply`. The colour
 * and label functions at the end draw a name's preview and use none of this state.
 */
#include "screens/message_styles_ui.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "client_core/crypto.hpp"
#include "client_core/protocol/preferences.hpp"
#include "client_core/service/client_core.hpp"
#include "common/atomic_file.hpp"
#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/account_guard.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

namespace message_styles_ui {

// Space is trimmed before the "@" signs are removed, or a leading blank would hide them: " @@Anna
// " becomes "anna". Blanks that follow an "@" are not trimmed again.
std::string normalize_username(std::string_view name) {
  std::string_view rest = common::utf8::trim(name);
  while (rest.starts_with('@'))
    rest.remove_prefix(1);
  return common::text_case::to_lower(rest);
}

// The own name is taken as it is, so the caller must pass it already normalised; the authors'
// names are normalised here.
std::vector<std::string> wanted_names(std::span<const std::string> authors,
                                      std::string_view own_name) {
  std::vector<std::string> names;
  names.reserve(authors.size() + 1);
  const auto keep = [&](std::string name) {
    if (!name.empty() && name.size() <= max_name_bytes) names.push_back(std::move(name));
  };
  for (const std::string &author : authors)
    keep(normalize_username(author));
  keep(std::string(own_name));
  // `std::unique` removes only neighbouring repeats, so the sort has to come first. `apply` also
  // relies on this order when it looks a key up in `requested_names`.
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

MessageStyle MessageStylesUi::for_username(std::string_view name) const {
  const auto found = styles.find(normalize_username(name));
  return found == styles.end() ? MessageStyle{} : found->second;
}

// Cache and editor are handled separately: the return value speaks of the cache alone, so loading
// the editor with an unchanged style still returns false.
bool MessageStylesUi::apply(const StyleResult &result, std::string_view own) {
  // The binary search needs `requested_names` to be still the sorted list the fetch was made with.
  const auto asked = [&](const std::string &key) {
    return result.saved ? key == own : std::ranges::binary_search(requested_names, key);
  };
  bool changed = false;
  for (const auto &[raw_key, style] : result.styles) {
    std::string key = normalize_username(raw_key);
    if (key.empty() || key.size() > max_name_bytes || !asked(key)) continue;
    // `try_emplace` leaves an existing entry alone, so an equal style is not reported as a change
    // and gives no reason to write the file.
    auto [at, inserted] = styles.try_emplace(std::move(key), style);
    if (!inserted && !(at->second == style)) {
      at->second = style;
      changed = true;
    }
    changed = changed || inserted;
  }
  const auto found = styles.find(std::string(own));
  const bool own_asked = !own.empty() && asked(std::string(own));
  // An own style already in the cache is enough to load the editor, even when this fetch did not
  // ask for the own name.
  if (found != styles.end() || own_asked) {
    own_style_loaded = true;
    // A fetch that arrives during editing must not overwrite the unsaved style; a finished save
    // replaces it and clears the dirty mark.
    if (!editor_dirty || result.saved) {
      editor_style = found != styles.end() ? found->second : MessageStyle{};
      editor_dirty = false;
    }
  }
  return changed;
}

StyleMap read_cache(const std::filesystem::path &path) {
  auto text = common::atomic_file::read(path, max_cache_bytes);
  if (!text) return {};
  auto value = common::strict_json::parse(*text);
  if (!value) return {};
  auto styles = client_core::protocol::preferences::message_styles_from_json(*value);
  return styles ? std::move(*styles) : StyleMap{};
}

std::filesystem::path cache_temporary_path(const std::filesystem::path &path) {
  std::filesystem::path temporary = path;
  // Only the last extension is replaced, so "json.tmp" turns ".json" into ".json.tmp" and keeps
  // the file in the same folder, as a rename within one file system needs.
  temporary.replace_extension("json.tmp");
  return temporary;
}

bool is_cache_temporary_name(std::string_view name) {
  constexpr std::string_view prefix = "message-styles-", suffix = ".json.tmp";
  // The size test rejects a name with no account digits between prefix and suffix; `all_of` would
  // accept the empty part.
  if (!name.starts_with(prefix) || !name.ends_with(suffix) ||
      name.size() <= prefix.size() + suffix.size())
    return false;
  const std::string_view id =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<void, std::string> write_cache(const std::filesystem::path &path,
                                             const StyleMap &styles) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(error.message());
  std::string out = "{";
  for (const auto &[key, style] : styles) {
    // A length above 1 means an entry already follows the opening brace, so an empty map gives
    // "{}" with no stray comma.
    if (out.size() > 1) out += ',';
    common::json_writer::append_string(out, key);
    out += ':';
    out += style.to_json();
  }
  out += '}';
  // Written as "message-styles-{account}.json.tmp" and renamed over the file. A temporary that a
  // write killed before its rename left is replaced here, and goes at the next start.
  const std::filesystem::path temporary = cache_temporary_path(path);
  // A missing temporary is the normal case; any other failure ends the write before the cache file
  // is touched.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("cannot remove " + temporary.string() + ": " + std::strerror(errno));
  return common::atomic_file::write_via(temporary, path, out, 0600);
}

StyleJobResult fetch_styles(const screens::account_guard::AccountTarget &target,
                            const std::vector<std::string> &names) {
  if (names.empty()) return StyleResult{};
  auto core = screens::account_guard::open_for(target);
  if (!core) return std::unexpected(std::move(core.error()));
  StyleMap merged;
  // 250 names make batches of 100, 100 and 50; `min` keeps the last one inside the list.
  for (std::size_t start = 0; start < names.size(); start += fetch_batch) {
    const auto end = std::min(names.size(), start + fetch_batch);
    const std::vector<std::string> batch(names.begin() + static_cast<std::ptrdiff_t>(start),
                                         names.begin() + static_cast<std::ptrdiff_t>(end));
    auto token = core->preferences_auth_token(*target.profile);
    if (!token) return std::unexpected(token.error().to_string());
    auto styles = core->endpoint().fetch_message_styles(*token, batch);
    // The token is wiped before the reply is checked, so the failure path does not leave it in
    // memory either.
    client_core::crypto::wipe(*token);
    if (!styles) return std::unexpected(std::move(styles.error()));
    for (auto &[key, style] : *styles)
      merged.insert_or_assign(key, style);
  }
  return StyleResult{std::move(merged), false};
}

// The style handed in is what comes back as the result, not a copy read from the server. The
// `true` makes `apply` accept only the own key and refresh the editor.
StyleJobResult save_style(const screens::account_guard::AccountTarget &target,
                          const std::string &own_name, const MessageStyle &style) {
  auto core = screens::account_guard::open_for(target);
  if (!core) return std::unexpected(std::move(core.error()));
  if (auto saved = core->save_message_style(*target.profile, style); !saved)
    return std::unexpected(saved.error().to_string());
  return StyleResult{{{own_name, style}}, true};
}

ui::toolkit::Color32 username_preview_colour(const name_effect_ui::UsernamePaint &paint,
                                             std::size_t index, std::size_t count) {
  if (!paint.end) return paint.start;
  // Raising the count to at least 2 avoids a division by zero for a single character, which gets
  // the start colour. Index 2 of 5 gives 2 / 4 = 0.5.
  const float t = std::min(1.0f, static_cast<float>(index) /
                                     static_cast<float>(std::max<std::size_t>(count, 2) - 1));
  const auto mix = [t](std::uint8_t a, std::uint8_t b) {
    const float v = static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * t;
    // The fraction is cut off, not rounded: halfway from 0 to 255 is 127.5 and gives 127. The
    // clamp keeps the conversion within a byte.
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  const ui::toolkit::Color32 &a = paint.start;
  const ui::toolkit::Color32 &b = *paint.end;
  return ui::toolkit::Color32::from_rgba_premultiplied(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b),
                                                       mix(a.a, b.a));
}

ui::toolkit::Response username_preview(ui::toolkit::Ui &ui, std::string_view name,
                                       const name_effect_ui::UsernamePaint &paint) {
  namespace tk = ui::toolkit;
  std::vector<std::string_view> characters;
  for (std::size_t at = 0; at < name.size();) {
    // A length of at least 1 makes the loop advance even where no character length is found;
    // otherwise it would never end.
    const std::size_t length = std::max<std::size_t>(common::utf8::char_length(name, at), 1);
    characters.push_back(name.substr(at, length));
    at += length;
  }
  tk::LayoutJob job;
  tk::TextFormat format;
  format.font = tk::FontId{12.0f, tk::FontFamily::proportional()};
  for (std::size_t i = 0; i < characters.size(); ++i) {
    format.color = username_preview_colour(paint, i, characters.size());
    job.append(characters[i], format);
  }
  // The text is laid out first because the space to allocate is the laid-out size.
  const auto galley = ui.ctx().fonts().layout_job(std::move(job));
  const tk::Response response = ui.allocate_response(galley->size(), tk::Sense::hover());
  ui.painter().galley(response.rect.min, galley, paint.start);
  return response;
}

} // namespace message_styles_ui
