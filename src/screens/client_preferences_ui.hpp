// The per-account client preferences: emoji search settings with the user's own tags, the chat
// panel styles and the settings-transfer criteria, as one record (`Preferences`) in one compact
// JSON file per account, and the interface state the settings pages share (`PreferencesUi`).
//
// Reading is strict: every key optional with its default, unknown keys skipped, a repeated key,
// a wrong type (named by the record expected there) or anything after the closing brace makes the
// whole file unreadable. Writing is compact with keys in a fixed order. The file itself (path,
// save, load and the account binding) belongs to the application state.
//
// `PreferencesUi` life cycle: no account (signed out) -> loaded for an account, or loaded with an
// error (`unavailable`: saves and transfers refused) -> replaced by a fresh value on every change
// of the signed-in account. The transfer code is a wiping secret text.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/job_slot.hpp"
#include "client_core/crypto.hpp"
#include "client_core/emoji.hpp"
#include "records/gif_types.hpp"
#include "ui/chat_panel_styles_profile.hpp"
#include "ui/toolkit/ui.hpp"

namespace client_preferences_ui {

inline constexpr std::string_view invalid_emoji_tags_text =
    "Invalid emoji tags / Некорректные теги emoji";
inline constexpr std::string_view unavailable_text =
    "Preferences unavailable / Настройки недоступны";

// Limits of the user's own tags.
inline constexpr std::size_t max_tagged_emojis = 1000;
inline constexpr std::size_t max_tags_per_emoji = 20;
inline constexpr std::size_t max_tag_chars = 48;

struct EmojiSearch {
  bool built_in = true;
  bool custom = true;
  std::map<std::string, std::vector<std::string>> tags; // catalogue glyph -> its tags

  bool operator==(const EmojiSearch &) const = default;

  // Nothing, or `invalid_emoji_tags_text` for the first entry past a limit.
  static std::expected<void, std::string> validate(const EmojiSearch &search);
  // Every word of the lower-cased query, stripped of its leading "#", is in the glyph, or in
  // the catalogue's name and keywords (built-in search) or one of the emoji's own tags (custom
  // search). A word of only "#" matches nothing; a query without words matches everything.
  static bool matches(const EmojiSearch &search, const client_core::emoji::Emoji &emoji,
                      std::string_view query);
  // The same over a query already split by `query_words`, for a scan of the whole catalogue.
  static std::vector<std::string> query_words(std::string_view query);
  static bool matches_words(const EmojiSearch &search, const client_core::emoji::Emoji &emoji,
                            std::span<const std::string> words);
};

struct Criteria {
  bool tags = true;
  bool recent = true;
  bool appearance = false;
  bool gifs = false;

  bool operator==(const Criteria &) const = default;
};

struct Preferences {
  EmojiSearch emoji;
  chat_panel_styles::ChatPanelStyles chat_panels;
  Criteria criteria;

  bool operator==(const Preferences &) const = default;

  // {"emoji":…,"chat_panels":…,"criteria":…}, compact.
  std::string to_json() const;
  static std::expected<Preferences, std::string> from_json(std::string_view text);
};

// ---- the settings transfer ------------------------------------------------------------------

struct Appearance {
  bool dark = false;
  std::string language; // "en" or "ru"

  bool operator==(const Appearance &) const = default;
};

// What one device hands to another: each category present or not.
struct Package {
  std::uint32_t version = 1;
  std::optional<EmojiSearch> emoji;
  std::optional<client_core::emoji::RecentEmojis> recent;
  std::optional<Appearance> appearance;
  std::optional<std::vector<gif_types::Gif>> gifs;

  bool operator==(const Package &) const = default;

  // {"version":…,"emoji":…,"recent":…,"appearance":…,"gifs":…}, compact, absent members null.
  std::string to_json() const;
  // Strict as the preferences file; null is absent, "version" required.
  static std::expected<Package, std::string> from_json(std::string_view text);
  // The members whose category is set; the others absent.
  static Package selected(Package package, const Criteria &criteria);
  // Checks a received package and normalises its tags and recent list in place.
  static std::expected<void, std::string> validate(Package &package);
};

inline constexpr std::size_t max_package_gifs = 32;
inline constexpr std::string_view unsupported_version_text =
    "Unsupported settings version / Неизвестная версия настроек";
inline constexpr std::string_view invalid_gif_collection_text =
    "Invalid saved GIF collection / Некорректная коллекция GIF";
inline constexpr std::string_view unsupported_language_text =
    "Unsupported language / Неизвестный язык";

struct TransferResult {
  struct Published {
    client_core::crypto::SecretText code;
  };
  struct Fetched {
    Package package;
  };
  struct Revoked {};
  std::variant<Published, Fetched, Revoked> value;
};

using TransferOutcome = std::expected<TransferResult, std::string>;

// A rollback's outcome in the text of a failed apply: Ok(()), or Err("text") with every double
// quote, backslash and control character (C0, DEL and C1) of the text escaped.
std::string rollback_outcome_text(const std::expected<void, std::string> &outcome);

struct PreferencesUi {
  std::optional<int64_t> account;
  Preferences preferences;
  std::string emoji_input;
  std::string tags_input;
  std::string tag_filter;
  client_core::crypto::SecretText transfer_code;
  std::string status;
  std::optional<Package> received;
  std::optional<Criteria> import_selection;
  app::JobSlot<TransferOutcome> transfer;
  bool unavailable = false;
};

// ---- the emoji and GIF settings page -------------------------------------------------------

inline constexpr std::string_view wrong_emoji_english = "Enter one emoji from the catalog";
inline constexpr std::string_view wrong_emoji_russian = "Введите один emoji из каталога";

// The tags field as a list: split at ";" and ",", each piece trimmed, stripped of its leading
// "#" and lower-cased; empty pieces dropped; byte order, each once.
std::vector<std::string> parse_tags_input(std::string_view text);
// The tags joined with "; ".
std::string joined_tags(const std::vector<std::string> &tags);
// The page's save: the trimmed glyph must be exactly one catalogue emoji (false otherwise, and
// nothing changes); its tags become the parsed list, or its entry goes when the list is empty.
bool set_emoji_tags(EmojiSearch &search, std::string_view glyph_input, std::string_view tags_input);
// The glyphs of the tag map, in byte order, whose glyph or one of whose tags contains the
// lower-cased filter; all of them for an empty filter.
std::vector<std::string_view> filtered_tagged(const EmojiSearch &search, std::string_view filter);

// The glass action button of the settings pages and several panels: a wide text button (at least
// 120 and at most the available width wide, 36 high) in a scope that is disabled with it, so a
// disabled button keeps its size and look and never reports a click.
ui::toolkit::Response settings_action_button(ui::toolkit::Ui &ui, std::string_view label,
                                             bool enabled, std::string_view id_text);

} // namespace client_preferences_ui
