// The message auto-delete timer, for the whole account (the settings page) or one chat (the chat
// info panel). A choice is never applied here: it goes to the auto-delete worker, and the
// dropdown keeps showing the policy as last confirmed until the worker's answer arrives.
#include <algorithm>
#include <string>

#include "app/messenger_app.hpp"
#include "screens/device_storage_ui.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"

namespace app {

using client_core::models::AutoDeletePolicy;
using client_core::models::Chat;
using client_core::models::ChatKind;
using ui::toolkit::Color32;
using ui::toolkit::Ui;

namespace {

struct Colours {
  Color32 text;
  Color32 explanation;
};

Colours colours_for(bool light) {
  if (light) return {Color32::from_rgb(16, 22, 31), Color32::from_rgb(108, 119, 132)};
  return {Color32::from_rgb(236, 246, 255), Color32::from_rgba_unmultiplied(220, 232, 244, 210)};
}

// The chat's key in the policy; none where a chat has no timer of its own (a channel, the system
// chat, one not yet on the server) or is not in the list.
std::optional<std::string> chat_key(const std::vector<Chat> &chats, int64_t chat_id) {
  const auto found = std::ranges::find(chats, chat_id, &Chat::id);
  if (found == chats.end() || found->is_system || found->kind == ChatKind::channel ||
      !found->remote_id)
    return std::nullopt;
  return found->remote_id;
}

} // namespace

void MessengerApp::auto_delete_controls(Ui &ui, std::optional<int64_t> chat_id, bool light) {
  auto_delete_ui::AutoDeleteUi &a = auto_delete;
  std::optional<std::string> key;
  if (chat_id) {
    key = chat_key(chats, *chat_id);
    if (!key) return;
  }
  std::optional<int64_t> current = a.policy.global_seconds;
  if (key) {
    const auto stored = a.policy.chats.find(*key);
    current = stored == a.policy.chats.end() ? std::nullopt : std::optional(stored->second);
  }
  const Colours colours = colours_for(light);

  ui.horizontal([&](Ui &row) {
    settings_rows::auto_delete_header(row, texts.get(), english(), colours.text);
  });
  device_storage_ui::storage_text(
      ui,
      tr("Срок считается от отправки, включая существующие сообщения. Входящие удаляются на этом "
         "устройстве, исходящие — у всех участников. «Избранное» и бот исключены.",
         "The timer starts at sending, including existing messages. Incoming messages are "
         "removed on this device; outgoing messages for everyone. Saved messages and the bot "
         "are excluded."),
      12.0f, colours.explanation, false);

  const bool running = a.job.has_value();
  std::optional<int64_t> chosen = current;
  const auto choice =
      settings_rows::retention_choice(ui, chosen, english(), key.has_value(), chat_id, !running);
  ui::probe::record(ui.ctx(), "auto-delete-retention", choice);
  if (!running && chosen != current) {
    AutoDeletePolicy next = a.policy;
    if (!key)
      next.global_seconds = chosen.value_or(0);
    else if (chosen)
      next.chats.insert_or_assign(*key, *chosen);
    else
      next.chats.erase(*key);
    start_auto_delete_worker(std::move(next), ui.ctx().input().time);
  }

  // The status line keeps its height when there is nothing to say.
  const auto status = device_storage_ui::storage_text(
      ui, running ? tr("Обновление…", "Updating…") : std::string(" "), 13.0f, colours.text, false);
  if (running) ui::probe::record(ui.ctx(), "auto-delete-updating", status);
  if (a.error)
    device_storage_ui::storage_text(ui, *a.error, 13.0f, Color32::from_rgb(255, 128, 128), false);
}

} // namespace app
