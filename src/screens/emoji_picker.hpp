// The one emoji picker state of the program: the search, the tabs of the composer's popup and the
// recent list, kept per account in "recent-emoji-{id}.json" beside the shared "recent-emoji.json"
// that serves before any account is known. The first account switched to while the shared file
// exists (and the account has no file of its own) takes it over by a rename, once.
//
// The drawing side shows the same contents in every place (a popup at a button, the reaction
// picker, the composer's popup, the button beside a text field): search field, history error,
// recent strip, title, a grid that lays out only the rows in view, and the category bar. A pick
// in any of them is recorded in the recent list and saved at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/emoji.hpp"
#include "records/gif_types.hpp"
#include "screens/gifs/gif_picker.hpp"
#include "screens/client_preferences_ui.hpp"
#include "ui/toolkit/ui.hpp"

namespace emoji_picker {

using client_core::emoji::Emoji;
using client_preferences_ui::EmojiSearch;

// The files, in the "preferences" folder of the application data folder.
std::filesystem::path shared_recent_path();
std::filesystem::path account_recent_path(int64_t account_id);

// ---- layout arithmetic ----------------------------------------------------------------------

inline constexpr float button_size = 34.0f;
inline constexpr float button_spacing = 3.0f;
inline constexpr float min_grid_height = 72.0f;
inline constexpr float popup_height_limit = 224.0f;
inline constexpr float reaction_height_limit = 112.0f;

// Whole 34-point buttons with 3 points between them, never fewer than one.
std::size_t grid_columns(float available_width, float scroll_bar_reserve);
// At least one row, also for no emojis (it holds "No emoji found").
std::size_t grid_rows(std::size_t emojis, std::size_t columns);
// clamp(screen width - 32, 180, 360).
float popup_width(float screen_width);
// 0.35 of the screen's height, clamped to [72, limit].
float grid_max_height(float screen_height, float height_limit);

// The rows [first, end) of `rows` rows `row_height` high that meet the view from `view_top` to
// `view_bottom`, both measured from the top of the first row.
struct RowRange {
  std::size_t first = 0;
  std::size_t end = 0;
  bool operator==(const RowRange &) const = default;
};
RowRange visible_rows(float view_top, float view_bottom, float row_height, std::size_t rows);

// ---- what the grid shows --------------------------------------------------------------------

struct Category {
  std::string_view icon;
  std::string_view english;
  std::string_view russian;
};
inline constexpr std::size_t category_count = 10;
extern const std::array<Category, category_count> CATEGORIES;

// The catalogue entry of a glyph; none for a glyph outside the catalogue.
const Emoji *find_emoji(std::string_view glyph);
// The recent entries found in the catalogue, in list order.
std::vector<const Emoji *> recent_emojis(const client_core::emoji::RecentEmojis &recent);
// Searching: the catalogue entries the settings match for the query; otherwise category 0 is the
// recent list and 1..9 the catalogue's own categories.
std::vector<const Emoji *> shown_emojis(std::uint8_t category, std::string_view search,
                                        const client_core::emoji::RecentEmojis &recent,
                                        const EmojiSearch &settings);
// The query trimmed; searching means it is not empty.
bool searching(std::string_view search);
// The catalogue keywords and the user's own tags (also when custom search is off), in byte order,
// each once.
std::vector<std::string> emoji_tags(const Emoji &emoji, const EmojiSearch &settings);
// "{name}\n{Tags|Теги}: {tags joined by "; "}".
std::string tooltip_text(const Emoji &emoji, const EmojiSearch &settings, bool english);

// ---- the state ------------------------------------------------------------------------------

// What the composer's popup gave this frame: an emoji to insert, a GIF to send.
struct ComposerPick {
  std::optional<std::string> emoji;
  std::optional<gif_types::Gif> gif;
};

struct EmojiPicker {
  std::string search;
  client_core::emoji::RecentEmojis recent;
  std::filesystem::path recent_path;
  std::optional<std::string> history_error;
  bool focus_search = false;
  bool gif_tab = false;
  std::optional<int64_t> gif_account; // the account the GIF side was last shown for
  bool saved_tab = false;
  std::uint8_t category = 1; // Smileys

  // The initial state with the shared file loaded; a failed load leaves the list empty.
  static EmojiPicker make_default();
  // Points the picker at the account's file (moving the shared file there once) and loads it;
  // failures end up in `history_error`.
  void switch_account(int64_t account_id);
  // Normalises and saves the list; only a successful save changes the picker (the list, Recent
  // shown, no search, no error). The error is the save's text.
  std::expected<void, std::string> replace_recent(client_core::emoji::RecentEmojis list);
  // Counts a pick now and saves the list; the pick stays in the list when the save fails.
  void record_pick(std::string_view glyph);

  // ---- drawing ----
  // The contents into `ui`, the grid at most `height_limit` (at least 72) high; the picked glyph
  // in the frame of the click.
  std::optional<std::string> contents_with_height(ui::toolkit::Ui &ui, ui::toolkit::Id base,
                                                  bool english, const EmojiSearch &settings,
                                                  float height_limit);
  // The popup of the anchor button, toggled by its clicks; call every frame after the button.
  std::optional<std::string> show(ui::toolkit::Ui &ui, const ui::toolkit::Response &anchor,
                                  bool english, const EmojiSearch &settings);
  // The composer's popup with its Emoji, GIF and Saved tabs: the emoji contents, or the GIF
  // picker's body (its saved view on Saved). Another signed-in account than last time starts on
  // the emoji tab again; a GIF picker kept for another account is replaced, and one out of sight
  // stops its hover playback.
  ComposerPick show_composer(ui::toolkit::Ui &ui, const ui::toolkit::Response &anchor,
                             gifs::GifPicker &gif_picker, std::optional<int64_t> account,
                             bool english, const EmojiSearch &settings);
  // The contents under `id` with the reaction picker's height limit, in the caller's surface.
  std::optional<std::string> reaction_contents(ui::toolkit::Ui &ui, std::string_view id,
                                               bool english, const EmojiSearch &settings);

private:
  void popup(ui::toolkit::Ui &ui, const ui::toolkit::Response &anchor, float width,
             const std::function<void(ui::toolkit::Ui &)> &contents);
};

// The composer popup's width on a screen this wide: clamp(width − 40, 180, 360).
float composer_popup_width(float screen_width);
// One of the composer popup's tabs: strong text, at least `width` by 34, corner radius 12, no
// outline; filled with the accent and white text when selected, else the faint background.
ui::toolkit::Response picker_tab(ui::toolkit::Ui &ui, std::string_view text, bool selected,
                                 float width);

// The popup an anchor's `show` opens (for closing it from outside).
ui::toolkit::Id popup_id(ui::toolkit::Id anchor);

// One wrapped row of 34 x 34 emoji buttons; a click writes its glyph into `pick`.
void emoji_grid(ui::toolkit::Ui &ui, std::span<const Emoji *const> emojis, bool english,
                const EmojiSearch &settings, std::optional<std::string> &pick);

} // namespace emoji_picker

// The 36 x 36 emoji button beside a text field: its pick replaces the field's selection (its end
// when the field was never edited), unless the text would then pass `max_chars` characters.
// True when the glyph went in.
bool emoji_field_button(ui::toolkit::Ui &ui, std::string_view id, emoji_picker::EmojiPicker &picker,
                        bool english, const emoji_picker::EmojiSearch &settings,
                        const ui::toolkit::Response &field, std::string &text,
                        std::optional<std::size_t> max_chars);
