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
#include <string>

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

// The name colours the customization window offers.
inline constexpr std::string_view username_color_presets[] = {"#2A8BE0", "#E0572A", "#2AAE6B",
                                                              "#8E5BD8", "#D8A62A", "#D8437A"};

// "My profile": default min(A - 80, 520) each way, minimum 180 x 100, maximum A - (64, 96).
WindowBounds profile_window_bounds(ui::toolkit::Vec2 available);
// The customization window: maximum A - (64, 96), default min(that, 430 x 560), minimum 140 x 1.
WindowBounds customization_window_bounds(ui::toolkit::Vec2 available);
inline constexpr ui::toolkit::Vec2 child_account_window_size{425.0f, 355.0f};

} // namespace screens::profile_windows
