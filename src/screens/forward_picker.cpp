// "Forward to...": the chosen messages go to the composer of the chat picked here, where they
// wait until the user presses Send.
#include <algorithm>

#include "app/messenger_app.hpp"
#include "app/notification_text.hpp"
#include "common/utf8.hpp"
#include "records/location_types.hpp"
#include "screens/layer_window.hpp"
#include "screens/message_actions.hpp"
#include "screens/message_payloads.hpp"
#include "screens/window_layer.hpp"
#include "ui/avatars.hpp"
#include "ui/chat_rows.hpp"
#include "ui/form_fields.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/containers.hpp"

namespace app {

namespace wl = screens::window_layer;
using client_core::models::Chat;
using client_core::models::Message;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Ui;

namespace {

constexpr float picker_width = 420.0f;
constexpr float picker_height = 520.0f;
// Limits only the preview text; every chosen id is still forwarded.
constexpr std::size_t preview_count = 3;

// What a card or a place says in one line (as in the chat list), instead of its encoded body.
std::optional<std::string> payload_label(const Message &m, bool english) {
  namespace mp = screens::message_payloads;
  // A body that none of the three decoders accepts is ordinary text, and the empty result makes
  // preview_item use the trimmed body instead.
  if (!mp::ContactCardPayload::decode(m.body) && !mp::QrCardPayload::decode(m.body) &&
      !location_ui::location_types::Location::decode(m.body))
    return std::nullopt;
  return notifications::notification_preview({m.body, {}, m.kind, 0, english, false});
}

// One item of the preview: the file names, " — " and the trimmed text (the Markdown source),
// either alone when the other is missing, or "Message" when both are.
std::string preview_item(const Message &m, std::string_view fallback, bool english) {
  const std::string text =
      payload_label(m, english).value_or(std::string(common::utf8::trim(m.body)));
  std::string names;
  // Names that are blank after trimming are skipped before the separator is added, so "a.png", " "
  // and "b.pdf" give "a.png, b.pdf" with no stray comma.
  for (const auto &a : m.attachments) {
    const std::string_view name = common::utf8::trim(a.file_name);
    if (name.empty()) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  std::string item;
  if (!names.empty() && !text.empty())
    item = names + " \xE2\x80\x94 " + text; // " — "
  else if (!names.empty())
    item = std::move(names);
  else if (!text.empty())
    item = text;
  else
    item = fallback;
  return screens::chat_rows::one_line_text(item, 120);
}

// The picker's inside: the search field, the chats, or the empty text; the chosen chat's id.
std::optional<int64_t> picker_contents(MessengerApp &app, Ui &ui, std::string &query,
                                       std::string_view hint, const std::vector<Chat> &chats,
                                       std::string_view empty) {
  // The field edits the query in place, but `chats` was filtered before this call, so a typed
  // letter narrows the list on the next frame.
  form_fields::search_box_with_width(ui, query, hint, ui.available_size().x);
  ui.add_space(8.0f);
  if (chats.empty()) {
    const Rect r = ui.allocate_space({ui.available_size().x, 40.0f});
    ui.painter().text(r.center(), {0.5f, 0.5f}, empty, FontId{14.0f, FontFamily::proportional()},
                      Color32::from_rgb(108, 119, 132));
    return std::nullopt;
  }
  std::optional<int64_t> chosen;
  // The height is read after the search field and its gap are laid out, so the list scrolls within
  // what is left of the window.
  ui::toolkit::ScrollArea::vertical()
      .id_salt("forward-picker-chats")
      .max_height(ui.available_size().y)
      .auto_shrink(false)
      .show(ui, [&](Ui &list) {
        for (const Chat &chat : chats) {
          // Widget ids are scoped by chat id, not by position, so a row keeps its identity when
          // the filter moves it.
          list.push_id(std::to_string(chat.id), [&](Ui &row) {
            const auto texture = screens::avatars::avatar_texture_from_cache(
                app.avatar_cache, row.ctx(), chat.avatar_path);
            const auto response = screens::chat_rows::chat_picker_row(row, chat, false, texture,
                                                                      false, app.dark_mode);
            if (ui::probe::recording(row.ctx()))
              ui::probe::record(row.ctx(), "forward-chat#" + std::to_string(chat.id), response);
            // The click is only noted here; the caller acts on it once the whole window has been
            // drawn.
            if (response.clicked) chosen = chat.id;
          });
          list.add_space(4.0f);
        }
      });
  return chosen;
}

} // namespace

// One poll or security notice among the chosen messages refuses the whole batch. The check runs
// before the candidates are stored, so a refusal leaves the earlier candidates and query as they
// were and only sets the status.
void MessengerApp::open_forward_picker(std::vector<int64_t> ids) {
  wl::State &w = window_layer;
  surfaces.message_context_menu = false;
  for (const Message &m : messages) {
    if (std::ranges::find(ids, m.id) == ids.end()) continue;
    if (m.kind == client_core::models::MessageKind::poll) {
      status = tr("Опросы пока нельзя пересылать", "Polls cannot be forwarded yet");
      return;
    }
    // The notice's code would travel with the copy the server makes.
    if (screens::message_actions::is_security_notice(m)) {
      status =
          tr("Уведомления безопасности нельзя пересылать", "Security notices cannot be forwarded");
      return;
    }
  }
  // The ids are in place before the flag is raised, and an empty list does not raise it.
  w.forward_candidate_ids = std::move(ids);
  w.forward_query.clear();
  if (!w.forward_candidate_ids.empty()) surfaces.forward_picker = true;
}

// Turns the candidates into a pending forward in the composer of `chat_id`. Nothing is sent here.
// The preview is read out of `messages` before select_chat runs, so it does not depend on what the
// switch does to that list.
void MessengerApp::prepare_forward_for_chat(int64_t chat_id) {
  wl::State &w = window_layer;
  std::vector<std::string> lines;
  for (const int64_t id : w.forward_candidate_ids) {
    // Counts lines made, not ids tried: with ids 1 to 5 and message 2 not in `messages`, the
    // preview comes from 1, 3 and 4.
    if (lines.size() == preview_count) break;
    const auto found = std::ranges::find(messages, id, &Message::id);
    if (found != messages.end())
      lines.push_back(preview_item(*found, tr("Сообщение", "Message"), english()));
  }
  std::string preview;
  for (const std::string &line : lines) {
    if (!preview.empty()) preview += " \xE2\x80\xA2 "; // " • "
    preview += line;
  }
  // None of the ids was found in `messages`, so the forward still gets a readable label.
  if (lines.empty()) preview = tr("Сообщение", "Message");

  surfaces.forward_picker = false;
  selection_mode = false;
  // The ids move into a local and the candidate list is left empty, so they outlive the cleanup
  // and the chat switch below.
  std::vector<int64_t> ids = std::exchange(w.forward_candidate_ids, {});
  w.forward_query.clear();
  selected_message_ids.clear();
  end_edit_mode();
  reply_to_message_id.reset();

  select_chat(chat_id);
  // Set only after select_chat, so that nothing the switch resets can take the new forward with
  // it.
  w.pending_forward_ids = std::move(ids);
  w.pending_forward_preview = std::move(preview);
  focus_composer = true;
  status = tr("Пересылка подготовлена. Нажмите отправить.", "Forward is ready. Press Send.");
}

void MessengerApp::forward_picker_window(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  wl::State &w = window_layer;
  // Asked for before the early return, so the progress follows the flag down to closed as well as
  // up.
  const float t = ctx.animate_bool_with_time(
      Id::from_text("forward-picker-open-progress"), surfaces.forward_picker,
      surfaces.forward_picker ? wl::window_open_seconds : wl::window_close_seconds);
  // Closing, the system layer fades out what the window last showed.
  if (!surfaces.forward_picker || t <= 0.001f) return;
  const std::vector<Chat> candidates = wl::forward_candidates(chats, w.forward_query);
  const std::string title = tr("Переслать в...", "Forward to...");
  const std::string hint = tr("Поиск чатов", "Search chats");
  const std::string empty = tr("Подходящие чаты не найдены", "No matching chats");
  // Filled from inside the drawing callback and read after it.
  std::optional<int64_t> chosen;
  const bool open = wl::show_layer_window(
      ctx,
      {.key = "forward-picker", .title = title, .width = picker_width, .height = picker_height},
      [&](Ui &inner) {
        // The picker's content fades in with the window, not only out.
        inner.painter().multiply_opacity(t);
        chosen = picker_contents(*this, inner, w.forward_query, hint, candidates, empty);
      });
  // Closing wins over a row clicked in the same frame, since the return skips the choice.
  if (!open) {
    surfaces.forward_picker = false;
    ctx.request_repaint();
    return;
  }
  // Done after the window is drawn, because it clears the query and the candidate ids that belong
  // to the open picker.
  if (chosen) prepare_forward_for_chat(*chosen);
}

} // namespace app
