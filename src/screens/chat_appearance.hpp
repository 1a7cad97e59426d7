// The customization window's two chat targets: the chat being created and an existing chat's
// background. Each has its own slot, so that editing one target never touches another or the
// profile; the window previews the slot live and either keeps it (Save) or puts back what it
// found (anything else). A chat's background is saved into the chat's settings on the interface
// thread. The slots live in the toolkit context's memory, like the other secondary windows'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/toolkit/context.hpp"

namespace app {
class MessengerApp;
}

namespace screens::chat_appearance {

// What the window edits, by the customization mode: 0 the own profile, 1 the chat being created,
// any other value an existing chat's background.
enum class Target { profile, new_chat, chat };
Target target_of(int customization_mode);

// A chat target's background value (a name effect rides along in it) and background photo.
struct Slot {
  std::string profile_background = "solid:parallel:#C47A38";
  std::optional<std::string> profile_background_photo;
  bool operator==(const Slot &) const = default;
};

struct State {
  Slot new_chat;
  Slot chat;
  // The chat whose background the chat target edits.
  std::optional<int64_t> chat_id;
  // While the window is open: the target it opened on and that target's slot as it was then.
  std::optional<Target> open_target;
  std::optional<Slot> before;
};

State &state(ui::toolkit::Context &ctx);
Slot &slot(State &state, Target target); // a chat target's

// Opens the window on the chat's background, its slot filled from the loaded chat (nothing for a
// chat that is not loaded); or on the new chat's slot as the new-chat form left it.
void open_for_chat(app::MessengerApp &app, ui::toolkit::Context &ctx, int64_t chat_id);
void open_for_new_chat(app::MessengerApp &app);

// The window opened on `target`: the chat target's slot is remembered.
void capture(ui::toolkit::Context &ctx, Target target);
// The window closed: kept when applied, else the remembered slot is put back.
void finish(ui::toolkit::Context &ctx, bool applied);

// The chat's settings with this background and photo and its four access flags as they are (no
// title or description); false with the status text, or without one when no store is open.
bool update_chat_settings(app::MessengerApp &app, int64_t chat_id, bool is_private,
                          bool admin_only_messages, bool admin_only_invites,
                          bool allow_message_editing, std::string profile_background,
                          std::optional<std::string> background_photo,
                          std::optional<std::string> title, std::optional<std::string> description);
// The chat target's slot saved into the chat; false when the chat is not loaded or the update
// failed (the status text says why).
bool save_chat_background(app::MessengerApp &app, ui::toolkit::Context &ctx, int64_t chat_id);

} // namespace screens::chat_appearance
