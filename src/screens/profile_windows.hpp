// The windows of the signed-in user's own profile: "My profile" over its dimming layer, "Add
// account" (a child account), and the customization window with its preview-and-revert rule.
//
// Customization: closed (no snapshot) -> opened (flag set) -> first frame: the appearance values
// are captured -> editing (the values change live, so the profile shows them at once) -> closed by
// a successful Save (the snapshot is dropped) or closed any other way (the snapshot is restored
// and the draft background files made meanwhile are deleted). Interface thread only.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "client_core/models.hpp"
#include "screens/layer_window.hpp"

namespace screens::profile_windows {

using window_layer::WindowBounds;

// What the profile windows edit of the signed-in profile.
struct ProfileEditor {
  std::string first_name;
  std::string last_name;
  std::string username;
  std::string about;
  std::string username_color = "#2A8BE0";
  std::string profile_background = "solid:#C47A38";
  std::optional<std::string> profile_background_photo;
};
ProfileEditor editor_from(const client_core::models::UserProfile &profile);

// The draft background files ("draft_bg_*.jpg") of the background folder now, by file name.
std::set<std::string> draft_background_files();

// The appearance values as the customization window found them.
struct AppearanceSnapshot {
  std::string username_color;
  std::string profile_background;
  std::optional<std::string> profile_background_photo;
  std::set<std::string> drafts_before;

  static AppearanceSnapshot capture(const ProfileEditor &editor);
  // Puts the values back and deletes the draft background files that appeared since the capture
  // (never one the restored values name).
  void restore(ProfileEditor &editor) const;
};

// The presets the customization window offers.
inline constexpr std::string_view username_color_presets[] = {"#2A8BE0", "#E0572A", "#2AAE6B",
                                                              "#8E5BD8", "#D8A62A", "#D8437A"};
inline constexpr std::string_view background_presets[] = {
    "solid:parallel:#C47A38", "gradient2:parallel:#3A7BD5|#00D2FF",
    "gradient2:cone:#8E2DE2|#4A00E0", "solid:parallel:#2E3A46"};

// "My profile": default min(A - 80, 520) each way, minimum 180 x 100, maximum A - (64, 96).
WindowBounds profile_window_bounds(ui::toolkit::Vec2 available);
// The customization window: maximum A - (64, 96), default min(that, 430 x 560), minimum 140 x 1.
WindowBounds customization_window_bounds(ui::toolkit::Vec2 available);
inline constexpr ui::toolkit::Vec2 child_account_window_size{425.0f, 355.0f};

struct State {
  ProfileEditor profile_editor;
  // The profile the editor was last filled from (sync_profile_editor compares against it).
  std::optional<client_core::models::UserProfile> profile_editor_source;
  bool profile_customization_open = false;
  int customization_mode = 0; // 0 the profile, 1 a chat's profile, other a chat's background
  std::optional<AppearanceSnapshot> appearance_snapshot;
  std::optional<std::string> customization_error;
  // What the crop layer prepared for the chat being created and for the chat settings.
  std::optional<std::string> draft_chat_avatar;
  std::optional<std::string> draft_chat_background_photo;
  std::optional<std::string> chat_settings_background_photo;
};

} // namespace screens::profile_windows
