// Which appearance the customization window edits (`AppearanceTarget`), and the two chat targets'
// slots: the chat being created and an existing chat. Each slot holds its background (colours,
// shape, photo) and the name effect of the chat's title, which travels attached to the stored
// background value. Editing one target never touches another or the profile; the window edits a
// slot live and the appearance snapshot puts it back when it closes unsaved. A chat's background
// is saved into the chat's settings on the interface thread. Interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/name_effects.hpp"
#include "ui/profile_background.hpp"

namespace app {
class MessengerApp;
}

namespace screens::chat_appearance {

struct AppearanceTarget {
  enum Kind : std::uint8_t { Profile, NewChat, Chat };
  Kind kind = Profile;
  int64_t chat_id = 0;                                         // for Chat only
  constexpr AppearanceTarget(Kind k = Profile, int64_t id = 0) // NOLINT: a kind is a target
      : kind(k), chat_id(k == Chat ? id : 0) {}
  friend bool operator==(const AppearanceTarget &, const AppearanceTarget &) = default;
};

// A chat target's background and title effect.
struct Slot {
  ui::profile_background::ProfileBackground background;
  std::optional<std::string> profile_background_photo;
  shared::name_effects::NameEffect effect;
  // The background value with the effect attached when it is active.
  std::string value() const;
  static Slot from(std::string_view value, std::optional<std::string> photo);
  bool operator==(const Slot &) const = default;
};

struct State {
  Slot new_chat;
  Slot chat;
  // The chat whose background the chat slot holds.
  std::optional<int64_t> chat_id;
};

State &state(app::MessengerApp &app);
// The chat target's slot; none for the profile.
Slot *slot(State &state, AppearanceTarget target);

// Opens the window on the chat's background, its slot filled from the loaded chat (nothing for a
// chat that is not loaded); or on the new chat's slot as the new-chat form left it.
void open_for_chat(app::MessengerApp &app, int64_t chat_id);
void open_for_new_chat(app::MessengerApp &app);

// The chat's settings with this background and photo and its four access flags as they are (no
// title or description); false with the status text, or without one when no store is open.
bool update_chat_settings(app::MessengerApp &app, int64_t chat_id, bool is_private,
                          bool admin_only_messages, bool admin_only_invites,
                          bool allow_message_editing, std::string profile_background,
                          std::optional<std::string> background_photo,
                          std::optional<std::string> title, std::optional<std::string> description);
// The chat target's slot saved into the chat; false when the chat is not loaded or the update
// failed (the status text says why).
bool save_chat_background(app::MessengerApp &app, int64_t chat_id);

} // namespace screens::chat_appearance
