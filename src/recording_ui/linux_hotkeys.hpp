// What the global-shortcut listener tells the desktop portal and reads back from it: the ids of
// the three recording shortcuts, their preferred trigger texts and the bound triggers the portal
// reports.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "recording_ui/recording_widget.hpp"

typedef struct _GVariant GVariant;

namespace recording_ui::linux_hotkeys {

// The portal's ids of shortcut indices 0, 1 and 2.
inline constexpr std::array<std::string_view, 3> shortcut_ids = {
    "recording_start_or_resume", "recording_pause", "recording_stop"};

// The index of a portal shortcut id; none for any other id (case matters).
std::optional<std::size_t> shortcut_index(std::string_view id);

// The preferred trigger in the desktop's shortcut notation: "CTRL+SHIFT+ALT+LOGO+" as held, then
// the key, a capital letter in lower case ("CTRL+SHIFT+r", "F9", "ALT+LOGO+5").
std::string trigger(const Shortcut &shortcut);

// The bound triggers of a portal shortcut list (type a(sa{sv})) by shortcut index: entries with an
// unknown id or an empty "trigger_description" are skipped, and of two entries with one id the
// later wins. Anything that is not such a list reads as empty.
std::map<std::size_t, std::string> read_bindings(GVariant *shortcuts);

} // namespace recording_ui::linux_hotkeys
