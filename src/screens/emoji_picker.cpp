/*
 * Works out what the emoji grid shows and how it is cut into columns and rows, and keeps the
 * recent list on disk. The drawing code takes the entries from shown_emojis, then uses
 * grid_columns, grid_rows and visible_rows to lay out only a part of them; these functions hold no
 * state. Entries are passed as pointers into CATALOGUE, which callers must not free. The picker
 * carries the recent list and its path: make_default sets the shared file, switch_account the
 * account's, and record_pick and replace_recent save to whichever is set.
 */
#include "screens/emoji_picker.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <system_error>

#include "common/services.hpp"
#include "common/utf8.hpp"

namespace emoji_picker {
namespace {

using client_core::emoji::CATALOGUE;
using client_core::emoji::RecentEmojis;

std::filesystem::path preferences_folder() {
  return services::app_data_directory() / "preferences";
}

enum class Presence : std::uint8_t { present, missing, unreachable };

// The link itself is examined, not its target, so a dangling link counts as present. An error
// other than "no such file", such as a denied folder, gives unreachable, which switch_account must
// not treat as missing.
Presence presence(const std::filesystem::path &path) {
  std::error_code error;
  (void)std::filesystem::symlink_status(path, error);
  if (!error) return Presence::present;
  return error == std::errc::no_such_file_or_directory ? Presence::missing : Presence::unreachable;
}

// A clock set before 1970 gives 0 instead of a negative time.
std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return std::max<std::int64_t>(seconds, 0);
}

} // namespace

// The position is the category number: shown_emojis takes 0 as the recent list and compares 1 to 9
// with the catalogue's category field, so reordering these rows would put names and icons on the
// wrong lists.
const std::array<Category, category_count> CATEGORIES = {{
    {"\u25F7", "Recent", "Недавние"},
    {"\U0001F600", "Smileys", "Смайлы"},
    {"\U0001F44D", "People and gestures", "Люди и жесты"},
    {"\U0001F43B", "Animals and nature", "Животные и природа"},
    {"\U0001F354", "Food and drink", "Еда и напитки"},
    {"\u26BD", "Activities", "Занятия"},
    {"\U0001F697", "Travel", "Путешествия"},
    {"\U0001F4A1", "Objects", "Предметы"},
    {"\u2764\uFE0F", "Symbols", "Символы"},
    {"\U0001F6A9", "Flags", "Флаги"},
}};

std::filesystem::path shared_recent_path() { return preferences_folder() / "recent-emoji.json"; }

std::filesystem::path account_recent_path(int64_t account_id) {
  return preferences_folder() / ("recent-emoji-" + std::to_string(account_id) + ".json");
}

// ---- layout arithmetic ----------------------------------------------------------------------

std::size_t grid_columns(float available_width, float scroll_bar_reserve) {
  // n buttons have only n - 1 gaps, so one gap is added before dividing. With 360 points and a
  // reserve of 10, 353 / 37 = 9.54 gives 9 columns, which take 330 points.
  const float fit = std::floor((available_width - scroll_bar_reserve + button_spacing) /
                               (button_size + button_spacing));
  // Written as a negation so that NaN also ends at one column; the cap below keeps the conversion
  // to an integer in range.
  if (!(fit >= 1.0f)) return 1;
  return static_cast<std::size_t>(std::min(fit, 4096.0f));
}

std::size_t grid_rows(std::size_t emojis, std::size_t columns) {
  // Zero columns count as one, which avoids a division by zero. The division below rounds up: 20
  // emojis in 9 columns give 28 / 9 = 3 rows.
  const std::size_t c = std::max<std::size_t>(columns, 1);
  return std::max<std::size_t>(1, (emojis + c - 1) / c);
}

float popup_width(float screen_width) { return std::clamp(screen_width - 32.0f, 180.0f, 360.0f); }

float grid_max_height(float screen_height, float height_limit) {
  // std::clamp needs its lower bound not to exceed the upper one, so a limit under 72 is raised
  // first. With a limit of 224, a screen 800 high gives 224 and one 500 high gives 175.
  const float limit = std::max(height_limit, min_grid_height);
  return std::clamp(0.35f * screen_height, min_grid_height, limit);
}

RowRange visible_rows(float view_top, float view_bottom, float row_height, std::size_t rows) {
  // The negated comparisons turn NaN away together with empty views and rows without height.
  if (rows == 0 || !(row_height > 0.0f) || !(view_bottom > view_top)) return {};
  const float top = std::max(view_top, 0.0f);
  // The first row is rounded down and the end up, so rows cut by an edge are included. With rows
  // 37 high, a view from 50 to 120 gives 1 and 4, that is rows 1, 2 and 3.
  const float first = std::floor(top / row_height);
  const float end = std::ceil(view_bottom / row_height);
  const auto clamp_row = [&](float r) {
    // The value is capped before the conversion, since converting a float too large for the
    // integer type is undefined.
    return r <= 0.0f ? std::size_t{0} : std::min(rows, static_cast<std::size_t>(std::min(r, 1e9f)));
  };
  const RowRange range{clamp_row(first), clamp_row(end)};
  // A view below the last row clamps both ends to the row count; that becomes the plain empty
  // range {0, 0}.
  return range.first < range.end ? range : RowRange{};
}

// ---- what the grid shows --------------------------------------------------------------------

const Emoji *find_emoji(std::string_view glyph) {
  for (const Emoji &entry : CATALOGUE)
    if (entry.glyph == glyph) return &entry;
  return nullptr;
}

std::vector<const Emoji *> recent_emojis(const RecentEmojis &recent) {
  std::vector<const Emoji *> shown;
  // Glyphs without a catalogue entry are left out, so the result can be empty although the list
  // has entries.
  for (const auto &entry : recent.entries)
    if (const Emoji *e = find_emoji(entry.emoji)) shown.push_back(e);
  return shown;
}

bool searching(std::string_view search) { return !common::utf8::trim(search).empty(); }

std::vector<const Emoji *> shown_emojis(std::uint8_t category, std::string_view search,
                                        const RecentEmojis &recent, const EmojiSearch &settings) {
  std::vector<const Emoji *> shown;
  // A search covers the whole catalogue and takes precedence over the category, which is why the
  // category bar clears the search on a click.
  if (searching(search)) {
    const auto words = EmojiSearch::query_words(search);
    for (const Emoji &entry : CATALOGUE)
      if (EmojiSearch::matches_words(settings, entry, words)) shown.push_back(&entry);
    return shown;
  }
  if (category == 0) return recent_emojis(recent);
  for (const Emoji &entry : CATALOGUE)
    if (entry.category == category) shown.push_back(&entry);
  return shown;
}

std::vector<std::string> emoji_tags(const Emoji &emoji, const EmojiSearch &settings) {
  std::vector<std::string> tags(emoji.keywords.begin(), emoji.keywords.end());
  if (auto own = settings.tags.find(std::string(emoji.glyph)); own != settings.tags.end())
    tags.insert(tags.end(), own->second.begin(), own->second.end());
  std::erase_if(tags, [](const std::string &t) { return t.empty(); });
  // std::unique drops only neighbouring duplicates, so the tags must be sorted first.
  std::ranges::sort(tags);
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

std::string tooltip_text(const Emoji &emoji, const EmojiSearch &settings, bool english) {
  std::string text(emoji.short_name);
  text += '\n';
  text += english ? "Tags" : "Теги";
  text += ": ";
  const auto tags = emoji_tags(emoji, settings);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) text += "; ";
    text += tags[i];
  }
  return text;
}

// ---- the state ------------------------------------------------------------------------------

EmojiPicker EmojiPicker::make_default() {
  EmojiPicker picker;
  picker.recent_path = shared_recent_path();
  auto loaded = RecentEmojis::load(picker.recent_path);
  if (loaded)
    picker.recent = std::move(*loaded);
  else
    picker.history_error = std::move(loaded.error());
  return picker;
}

void EmojiPicker::switch_account(int64_t account_id) {
  search.clear();
  gif_tab = false;
  saved_tab = false;
  // The path is set before anything can fail, so the early return below also leaves the picker on
  // the new account's file.
  recent_path = account_recent_path(account_id);

  // Only a file that is not there is replaced: one we merely cannot reach (a folder without
  // search permission) may still hold the account's own list.
  const std::filesystem::path shared = shared_recent_path();
  if (presence(recent_path) == Presence::missing && presence(shared) == Presence::present) {
    // Never over a file that appeared meanwhile.
    if (::renameat2(AT_FDCWD, shared.c_str(), AT_FDCWD, recent_path.c_str(), RENAME_NOREPLACE) !=
            0 &&
        errno != EEXIST) {
      // Reached for errors other than EEXIST. When the account's file has appeared in the
      // meantime, the code goes on and loads that file instead.
      history_error = std::error_code(errno, std::generic_category()).message();
      recent = {};
      return;
    }
  }
  auto loaded = RecentEmojis::load(recent_path);
  if (loaded) {
    recent = std::move(*loaded);
    history_error.reset();
  } else {
    recent = {};
    history_error = std::move(loaded.error());
  }
}

std::expected<void, std::string> EmojiPicker::replace_recent(RecentEmojis list) {
  list.normalize();
  if (auto saved = list.save(recent_path); !saved) return saved;
  recent = std::move(list);
  category = 0;
  search.clear();
  history_error.reset();
  return {};
}

void EmojiPicker::record_pick(std::string_view glyph) {
  recent.record(glyph, unix_now());
  if (auto saved = recent.save(recent_path); !saved)
    history_error = std::move(saved.error());
  else
    history_error.reset();
}

} // namespace emoji_picker
