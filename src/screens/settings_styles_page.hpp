// The Style settings page's pieces that need no window: its tables, the numbers its rows show and
// the reset of one theme. The page itself is `MessengerApp::settings_styles_page`.
//
// The page edits a working copy of the chat panel styles (`MessageStylesUi::panel_draft`); only
// its two buttons write the client preferences. The own message style is edited in
// `MessageStylesUi` and saved for everyone by its save job.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/chat_panel_styles_profile.hpp"

namespace screens::settings_styles_page {

using chat_panel_styles::ChatPanelStyles;
using chat_panel_styles::Profile;
using chat_panel_styles::Surface;

// The theme the page edits (true = dark), in the context's temporary memory.
inline constexpr std::string_view theme_id = "settings-styles-dark-theme";

struct SurfaceRow {
  std::string_view key;
  std::string_view english;
  std::string_view russian;
  Surface Profile::*field;
  bool colour_rows;
};

inline constexpr std::array<SurfaceRow, 5> surfaces{{
    {"top", "Top panel", "Верхняя панель", &Profile::top, false},
    {"bottom", "Bottom panel", "Нижняя панель", &Profile::bottom, false},
    {"top-buttons", "Top panel buttons", "Кнопки верхней панели", &Profile::top_buttons, true},
    {"bottom-buttons", "Bottom panel buttons", "Кнопки нижней панели", &Profile::bottom_buttons,
     true},
    {"input", "Message input", "Строка сообщения", &Profile::input, true},
}};

struct VoiceRow {
  std::string_view key;
  std::string_view english;
  std::string_view russian;
  chat_panel_styles::VoiceWidgetStyle Profile::*field;
};

inline constexpr std::array<VoiceRow, 2> voice_sections{{
    {"call", "Active call widgets", "Виджеты активного звонка", &Profile::voice_widgets},
    {"system", "Desktop voice widgets", "Системные виджеты войса", &Profile::system_voice_widgets},
}};

// A slider's value x 100 without decimals and a percent sign: 1.35 gives "135%".
std::string percent_text(float value);
// A voice colour's transparency, 1 - alpha / 255.
float voice_transparency(std::uint8_t alpha);
// The alpha of a transparency: round((1 - t) x 255) within 0..255.
std::uint8_t alpha_for_transparency(float transparency);
// "{label} · {t x 100}%".
std::string voice_row_text(std::string_view label, std::uint8_t alpha);

// The saved styles with the theme's profile back at its default.
ChatPanelStyles with_theme_reset(ChatPanelStyles saved, bool dark);

// The swatch's colour of an automatic (none) surface colour.
inline constexpr chat_panel_styles::Rgb automatic_background{0xFA, 0xFC, 0xFF};
inline constexpr chat_panel_styles::Rgb automatic_text{0xEC, 0xF6, 0xFF};
inline constexpr chat_panel_styles::Rgb automatic_icons{0x10, 0x16, 0x1F};

} // namespace screens::settings_styles_page
