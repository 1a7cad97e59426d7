// The rows the settings pages, the chat info panel and the user card are built from: the
// navigation row that leads to a page, the header of every settings sub-page with its back
// button, the translucent card around a group of rows, the count row, the small action tile, and
// the two pieces of the auto-delete settings (the header row and the retention choice).
//
// They keep no state beyond hover values in the context's animation memory (and the retention
// dropdown's own memory). Interface thread only.
#pragma once

#include "ui/icons.hpp"
#include "ui/settings_page.hpp"
#include "ui/toolkit/ui.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace client_core::localization {
class LocalizationCache;
}

namespace settings_rows {

using screens::SettingsPage;
using ui::icons::AppIcon;

// The page the back button of `page`'s header opens.
SettingsPage parent_page(SettingsPage page);

// The available width by 48: icon, title and a blue detail on the right. Every row with the same
// title shares one hover value, so such rows light up together.
ui::toolkit::Response settings_nav_row(ui::toolkit::Ui &ui, AppIcon icon, std::string_view title,
                                       std::string_view detail);
// A back button and the title, then a separator. A click on the button sets page to its parent.
void settings_page_header(ui::toolkit::Ui &ui, std::string_view title,
                          std::string_view back_tooltip, SettingsPage &page);
// A large radio row of the language page, the available width by 52: the mark, the title and
// the subtitle. Selection and hover fade in over 0.16 s and 0.12 s.
ui::toolkit::Response settings_language_row(ui::toolkit::Ui &ui, std::string_view title,
                                            std::string_view subtitle, bool selected);
// Runs contents inside a rounded translucent card.
void info_section(ui::toolkit::Ui &ui, ui::toolkit::FunctionRef<void(ui::toolkit::Ui &)> contents);
// "count label" beside an icon.
void info_metric_row(ui::toolkit::Ui &ui, AppIcon icon, std::string_view label,
                     std::uint64_t count);
// A 61.6 x 50.6 tile, an icon over a label of at most 8 characters; the id text names the
// element for the probe. A tile that is not enabled takes no clicks, no hover fill and a faded
// icon and label.
ui::toolkit::Response info_action_tile(ui::toolkit::Ui &ui, AppIcon icon, std::string_view label,
                                       bool selected, std::string_view id_text, bool enabled);

// The auto-delete header: the timer icon and "Auto-delete messages" (from the localisation cache
// when it has it) in the title colour. Call inside a horizontal row.
void auto_delete_header(ui::toolkit::Ui &ui,
                        const client_core::localization::LocalizationCache *texts, bool english,
                        ui::toolkit::Color32 title_colour);
// After 8 points of space, the dropdown of retention periods over value (changed in place when
// one is chosen; marked changed then). "Use global setting" (none) is offered only when a chat's
// own setting is edited; chat names the chat (none on the global page). Greyed and closed when
// not enabled.
ui::toolkit::Response retention_choice(ui::toolkit::Ui &ui, std::optional<std::int64_t> &value,
                                       bool english, bool chat_setting,
                                       std::optional<std::int64_t> chat, bool enabled);

} // namespace settings_rows
