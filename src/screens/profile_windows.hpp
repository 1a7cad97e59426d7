// The windows of the signed-in user's own profile: "My profile" over its dimming layer, "Add
// account" (a child account), and the customization window with its preview-and-revert rule.
//
// Customization: closed (no snapshot) -> opened (flag set) -> first frame: the target's appearance
// is captured -> editing (the values change live, so the profile shows them at once) -> closed by
// a successful Save (the snapshot is dropped) or closed any other way (the snapshot is restored
// and a draft background photo picked meanwhile is deleted). A snapshot held while the window is
// not open is restored too. Interface thread only.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "client_core/models.hpp"
#include "screens/chat_appearance.hpp"
#include "screens/layer_window.hpp"
#include "shared/name_effects.hpp"
#include "ui/profile_background.hpp"
#include "ui/toolkit/color.hpp"

namespace screens::profile_windows {

using chat_appearance::AppearanceTarget;
using window_layer::WindowBounds;

// What the profile windows edit of the signed-in profile.
struct ProfileEditor {
  std::string first_name;
  std::string last_name;
  std::string username;
  std::string about;
  // The username colour value's paint; the end colour counts only while the gradient is on.
  ui::toolkit::Color32 username_start_color = ui::toolkit::Color32::from_rgb(0x2A, 0x8B, 0xE0);
  ui::toolkit::Color32 username_end_color = ui::toolkit::Color32::from_rgb(0xDA, 0x87, 0x0B);
  bool username_gradient = false;
  shared::name_effects::NameEffect username_effect;
  ui::profile_background::ProfileBackgroundMode profile_background_mode{};
  ui::profile_background::ProfileBackgroundShape profile_background_shape{};
  std::array<ui::toolkit::Color32, 4> profile_background_colors =
      ui::profile_background::kDefaultColors;
  std::optional<std::string> profile_background_photo;

  // The stored forms: the colour value with the effect attached, and the background value.
  std::string username_color_value() const;
  std::string profile_background_value() const;
  ui::profile_background::ProfileBackground profile_background() const {
    return {profile_background_mode, profile_background_shape, profile_background_colors};
  }
};
ProfileEditor editor_from(const client_core::models::UserProfile &profile);

struct State;

// The appearance of one target as the customization window found it, so that closing it
// unsaved puts everything back.

struct AppearanceSnapshot {
  AppearanceTarget target;
  ui::profile_background::ProfileBackground background;
  std::optional<std::string> profile_background_photo;
  ui::toolkit::Color32 username_start_color;
  ui::toolkit::Color32 username_end_color;
  bool username_gradient = false;
  shared::name_effects::NameEffect effect;

  // The current target's values; the username colours whatever the target.
  static AppearanceSnapshot capture(const State &state);
  // Back into the target it was taken from: a "draft_bg_" photo picked meanwhile is deleted
  // (only one directly in the background folder, never through a link, never the one restored);
  // the username colours for the profile only.
  void restore(State &state) const;
};

struct State {
  ProfileEditor profile_editor;
  // The profile the editor was last filled from (sync_profile_editor compares against it).
  std::optional<client_core::models::UserProfile> profile_editor_source;
  bool profile_customization_open = false;
  AppearanceTarget customization_target = AppearanceTarget::Profile;
  std::optional<AppearanceSnapshot> appearance_snapshot;
  std::optional<std::string> customization_error;
  // The chat targets' backgrounds and title effects.
  chat_appearance::State chat_looks;
  // What the crop layer prepared for the chat being created and for the chat settings.
  std::optional<std::string> draft_chat_avatar;
  std::optional<std::string> draft_chat_background_photo;
  std::optional<std::string> chat_settings_background_photo;
};

// Whether a restore may delete `photo`, about to be replaced by `kept`: a regular file (not a
// link) named "draft_bg_…" directly in the background folder, and not the file `kept` names.
bool is_abandoned_draft_photo(const std::optional<std::string> &photo,
                              const std::optional<std::string> &kept);

// The name effect panel: its sliders' width in the available width (32..180), whether the
// particle and the palette controls show, and the effect the panel edits for a target.
float effect_slider_width(float available_width);
bool shows_particle_controls(const shared::name_effects::NameEffect &effect);
bool shows_palette_controls(const shared::name_effects::NameEffect &effect);
shared::name_effects::NameEffect &target_effect(State &state, AppearanceTarget target);

// The customization window's four username presets: two colours (the gradient off, the end
// colour kept for later) and two gradients.
struct UsernamePreset {
  std::string_view english;
  std::string_view russian;
  ui::toolkit::Color32 start;
  std::optional<ui::toolkit::Color32> end;
};
inline constexpr UsernamePreset username_presets[] = {
    {"Blue", "Синий", ui::toolkit::Color32::from_rgb(0x2A, 0x8B, 0xE0), std::nullopt},
    {"Rose", "Роза", ui::toolkit::Color32::from_rgb(0xDA, 0x58, 0x60), std::nullopt},
    {"Sky", "Небо", ui::toolkit::Color32::from_rgb(0x2A, 0x8B, 0xE0),
     ui::toolkit::Color32::from_rgb(0x3E, 0xB4, 0xC6)},
    {"Sunset", "Закат", ui::toolkit::Color32::from_rgb(0xDA, 0x5B, 0x54),
     ui::toolkit::Color32::from_rgb(0xDA, 0x87, 0x0B)},
};
void apply_preset(ProfileEditor &editor, const UsernamePreset &preset);

// ---- My profile's pure parts ----------------------------------------------------------------

// One channel of the user's offered as the personal channel: "@slug" and "Title (@slug)" for a
// channel with a public link, else its remote id (its title without one) and its title.
struct ChannelChoice {
  std::string key;
  std::string label;
  friend bool operator==(const ChannelChoice &, const ChannelChoice &) = default;
};
std::vector<ChannelChoice>
personal_channel_choices(std::span<const client_core::models::Chat> chats);
// A stored key that is no choice becomes the first choice's; without choices it is emptied.
void reconcile_personal_channel(std::string &key, std::span<const ChannelChoice> choices);

// Below this width a field row stands its label above the field.
inline constexpr float stacked_rows_below = 360.0f;
inline bool stacks_label(float available_width) { return available_width < stacked_rows_below; }
inline constexpr float edit_row_field_width = 230.0f;

// The about text: at most 280 characters; a line break or more than 72 characters make it a
// field of clamp(ceil(n / 64), 2, 5) rows in a 20 x rows + 10 point box, else one 26-point line.
inline constexpr std::size_t about_limit = 280;
struct AboutLayout {
  bool multi_line = false;
  int rows = 1;
  float height = 26.0f;
  friend bool operator==(const AboutLayout &, const AboutLayout &) = default;
};
AboutLayout about_layout(std::string_view about);
// Cut to 280 (whole clusters); true when it was longer.
bool cut_about(std::string &about);
// "{n} / 280".
std::string about_counter(std::string_view about);

// The characters a banner line of this font size fits: max(8, floor(width / (0.55 x size))).
std::size_t banner_chars(float available_width, float font_size);
// What the wallpaper caption says of a setting: "Built-in wallpaper" for a built-in one, else the
// file name (the whole text without one); none for a blank setting.
std::optional<std::string> wallpaper_caption(std::string_view setting, bool english);

// "My profile": default min(A - 80, 520) each way, minimum 180 x 100, maximum A - (64, 96).
WindowBounds profile_window_bounds(ui::toolkit::Vec2 available);
// The customization window: maximum A - (64, 96), default min(that, 430 x 560), minimum 140 x 1.
WindowBounds customization_window_bounds(ui::toolkit::Vec2 available);
inline constexpr ui::toolkit::Vec2 child_account_window_size{425.0f, 355.0f};

} // namespace screens::profile_windows
