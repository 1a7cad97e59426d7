// The message styles of the users whose messages the window shows: the per-account cache with its
// file, the job that fetches or saves styles, and the own style being edited. Interface thread
// only, except the job bodies, which run on their own threads with their own client core.
//
// The cache is keyed by the normalised username (trimmed, leading "@" removed, lower-cased). The
// file is read when the account changes and written, whole and atomically, when a result changed
// the cache (or an earlier write failed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.hpp"
#include "records/message_style_types.hpp"
#include "screens/account_guard.hpp"
#include "ui/chat_panel_styles_profile.hpp"
#include "ui/toolkit/color.hpp"

namespace message_styles_ui {

using message_style_types::MessageStyle;
using StyleMap = std::map<std::string, MessageStyle>;

struct StyleResult {
  StyleMap styles;
  bool saved = false; // from the save job, not a fetch
};
using StyleJobResult = std::expected<StyleResult, std::string>;

inline constexpr std::size_t fetch_batch = 100;
inline constexpr std::size_t max_name_bytes = 128;
// A cache file larger than this reads as empty.
inline constexpr std::size_t max_cache_bytes = 4 * 1024 * 1024;
// How long an unchanged list of names waits before it is fetched again.
inline constexpr double refetch_seconds = 30;

std::string normalize_username(std::string_view name);

// The names a fetch asks for: the authors' and the own normalised names of 1 to 128 bytes,
// sorted, without duplicates.
std::vector<std::string> wanted_names(std::span<const std::string> authors,
                                      std::string_view own_name);

struct MessageStylesUi {
  std::optional<std::int64_t> account;
  std::optional<common::channel::Receiver<StyleJobResult>> pending_job;
  // What the last fetch was for: another chat or other names fetch again, and so does a
  // reconnect of the realtime link (`refresh_wanted`), which may have missed a change.
  std::vector<std::string> requested_names;
  std::optional<std::int64_t> requested_chat;
  bool refresh_wanted = false;
  // Before this input time an unchanged list is not fetched again. No frame is asked for it: the
  // refresh rides on a frame drawn for another reason.
  double next_poll_at = 0;
  std::string status;
  StyleMap styles;
  // The style page's working copy of the chat panel styles; none: the saved ones.
  std::optional<chat_panel_styles::ChatPanelStyles> panel_draft;
  bool editor_dirty = false;
  bool own_style_loaded = false;
  MessageStyle editor_style;
  // The file lags behind the cache (its last write failed).
  bool file_stale = false;

  // The cached style of `name`, or the default one.
  MessageStyle for_username(std::string_view name) const;
  // Takes a job's result into the cache and the editor (`own` is the own normalised name);
  // whether the cache changed. Keys are normalised first and only what was asked for is kept
  // (a fetch: `requested_names`; a save: the own name), so a server cannot grow the cache past
  // the names the window showed. A fetch that asked for the own name loads the editor, with the
  // default style when the server has none: a user without a style can save a first one.
  bool apply(const StyleResult &result, std::string_view own);
};

// The cache file's map; empty when the file is missing, unreadable, too large or not a whole
// valid map.
StyleMap read_cache(const std::filesystem::path &path);
// The map as one compact JSON object, keys in byte order, written atomically (folders made)
// through `cache_temporary_path`.
std::expected<void, std::string> write_cache(const std::filesystem::path &path,
                                             const StyleMap &styles);
// "message-styles-7.json.tmp" beside "message-styles-7.json".
std::filesystem::path cache_temporary_path(const std::filesystem::path &path);
// Whether a file name is such a temporary ("message-styles-{account}.json.tmp").
bool is_cache_temporary_name(std::string_view name);

// The fetch job's body for the target's account: batches of `fetch_batch` names, each with a fresh
// token; the first failure is the result and drops what earlier batches brought. No names, no
// request.
StyleJobResult fetch_styles(const screens::account_guard::AccountTarget &target,
                            const std::vector<std::string> &names);
// The save job's body: the style sent as the target account's own; the result holds it under
// the own normalised name.
StyleJobResult save_style(const screens::account_guard::AccountTarget &target,
                          const std::string &own_name, const MessageStyle &style);

} // namespace message_styles_ui

namespace ui::toolkit {
class Ui;
struct Response;
} // namespace ui::toolkit
namespace name_effect_ui {
struct UsernamePaint;
}

namespace message_styles_ui {

// The colour of character `index` of `count` in the paint (its effect is not drawn): the start
// colour when solid, else start + (end - start) x min(1, index / max(count - 1, 1)) per channel.
ui::toolkit::Color32 username_preview_colour(const name_effect_ui::UsernamePaint &paint,
                                             std::size_t index, std::size_t count);
// The name as one label in the proportional font at 12 points, one section per character.
ui::toolkit::Response username_preview(ui::toolkit::Ui &ui, std::string_view name,
                                       const name_effect_ui::UsernamePaint &paint);

} // namespace message_styles_ui
