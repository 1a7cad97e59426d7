#include "screens/composer.hpp"

#include "app/messenger_app.hpp"
#include "client_core/service/sending.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/chat_area.hpp"
#include "screens/chat_panel_paint.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/toolkit/utf8_walk.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace screens::composer {

// ---- rows of a draft ---------------------------------------------------------------------------

std::size_t composer_content_rows(std::string_view text, float width) {
  const float per_row_f = std::floor(width / 8.0f);
  const std::size_t per_row =
      std::isfinite(per_row_f) && per_row_f >= 1.0f ? static_cast<std::size_t>(per_row_f) : 1;
  if (text.empty()) return 1;
  std::size_t rows = 0;
  std::size_t line = 0; // clusters of the current line
  const auto end_line = [&] { rows += (std::max<std::size_t>(line, 1) + per_row - 1) / per_row; };

  // One pass over the clusters: a draft of many lines costs no more than one long line. The
  // boundaries' buffer is kept, so a frame with a long draft allocates nothing.
  thread_local std::vector<std::uint32_t> bounds;
  ui::toolkit::grapheme_starts(text, bounds);
  for (std::size_t i = 1; i < bounds.size(); ++i) {
    const std::size_t boundary = bounds[i];
    if (text[boundary - 1] == '\n') {
      // "\r\n" is one cluster; its "\r" stays on the line.
      if (boundary - bounds[i - 1] > 1) ++line;
      end_line();
      line = 0;
    } else {
      ++line;
    }
  }
  end_line();
  return rows;
}

bool can_write_chat(const client_core::models::Chat &chat) {
  return !client_core::service::sending::write_refusal(chat).has_value();
}

bool can_pin_message(const client_core::models::Chat &chat) {
  if (chat.kind != client_core::models::ChatKind::channel) return true;
  return chat.role == "moderator" || chat.role == "owner" || chat.role == "admin";
}

bool can_delete_globally(client_core::models::ChatKind kind, std::string_view role, bool own) {
  if (own) return true;
  if (kind != client_core::models::ChatKind::group &&
      kind != client_core::models::ChatKind::channel)
    return false;
  return role == "moderator" || role == "owner" || role == "admin";
}

// ---- the typing line ---------------------------------------------------------------------------

std::optional<std::string> typing_line(const TypingNotices &notices, std::string_view chat_id,
                                       double now, const TypingWords &words) {
  struct Entry {
    std::string key;
    const TypingNotice *notice;
  };
  std::vector<Entry> typing;
  for (const auto &[key, notice] : notices)
    if (notice.chat_id == chat_id && notice.expires_at > now)
      typing.push_back({common::text_case::to_lower(notice.display_name), &notice});
  if (typing.empty()) return std::nullopt;
  std::ranges::sort(typing, [](const Entry &a, const Entry &b) {
    return std::tie(a.key, a.notice->user_id, a.notice->username) <
           std::tie(b.key, b.notice->user_id, b.notice->username);
  });
  const std::string &first = typing[0].notice->display_name;
  if (typing.size() == 1) return first + " " + words.is_typing;
  const std::string &second = typing[1].notice->display_name;
  if (typing.size() == 2)
    return first + " " + words.and_word + " " + second + " " + words.are_typing;
  return first + ", " + second + " " + words.and_others;
}

std::optional<ModePreview> composer_mode_preview(const app::MessengerApp &app) {
  const auto loaded = [&](std::optional<int64_t> id) -> const client_core::models::Message * {
    if (!id) return nullptr;
    for (const auto &m : app.messages)
      if (m.id == *id) return &m;
    return nullptr;
  };
  if (const auto *edited = loaded(app.editing_message_id))
    return ModePreview{app.tr("Редактирование", "Editing"), edited->display_text()};
  if (const auto *quoted = loaded(app.reply_to_message_id))
    return ModePreview{app.tr("В ответ", "Replying"), quoted->display_text()};
  const auto &forward = app.window_layer.pending_forward_ids;
  if (!forward.empty()) {
    std::string title = forward.size() == 1 ? app.tr("Пересылка сообщения", "Forwarding message")
                                            : app.tr("Пересылка сообщений", "Forwarding messages") +
                                                  ": " + std::to_string(forward.size());
    return ModePreview{std::move(title), app.window_layer.pending_forward_preview};
  }
  return std::nullopt;
}

} // namespace screens::composer

namespace app {
namespace {

using client_core::models::Chat;
using client_core::models::Message;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

using screens::chat_area::kAccentBlue;
using screens::chat_area::kTitleWhite;
using screens::chat_area::pill_radius;
constexpr float kButton = 38.0f;
const FontId kInputFont{15.5f, FontFamily::proportional()};

const Chat *find_chat(const std::vector<Chat> &chats, std::optional<int64_t> id) {
  if (!id) return nullptr;
  const auto found = std::ranges::find_if(chats, [&](const Chat &c) { return c.id == *id; });
  return found == chats.end() ? nullptr : &*found;
}

// Enter alone is taken out of the pass's input (it sends); Shift+Enter and Ctrl+Enter lose their
// modifiers, so the field adds a line. True when an Enter was taken.
bool consume_composer_enter(ui::toolkit::Context &ctx) {
  auto &events = ctx.input_mut().events_mut();
  bool consumed = false;
  for (auto &e : events) {
    if (e.kind != ui::toolkit::EventKind::key || e.key.key != ui::toolkit::Key::enter) continue;
    const auto m = e.key.modifiers;
    if (m.alt) continue;
    if (m.shift || m.ctrl) {
      e.key.modifiers = {};
    } else if (e.key.pressed) {
      consumed = true;
    }
  }
  if (!consumed) return false;
  std::erase_if(events, [](const ui::toolkit::Event &e) {
    return e.kind == ui::toolkit::EventKind::key && e.key.key == ui::toolkit::Key::enter &&
           e.key.pressed && e.key.modifiers == ui::toolkit::Modifiers{};
  });
  (void)ctx.input_mut().consume_key(ui::toolkit::Key::enter);
  return true;
}

// The round Send button: a paper-plane arrow, blue while there is something to send.
bool send_button(ui::toolkit::Ui &ui, Rect rect, std::uint64_t chat_key, bool enabled) {
  auto &ctx = ui.ctx();
  const auto response = ui.interact(rect, Id::from_text("composer-send").with(chat_key),
                                    ui::toolkit::Sense::click_only());
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "composer-send", response.id, rect, enabled, response.hovered);
  auto &painter = ui.painter();
  const Vec2 c = rect.center();
  const float lift = enabled && response.hovered ? 1.0f : 0.0f;
  painter.circle_filled(c, rect.width() * 0.5f + lift,
                        enabled ? kAccentBlue
                                : Color32::from_rgba_premultiplied(120, 130, 142, 150));
  const Color32 ink =
      enabled ? ui::toolkit::kWhite : Color32::from_rgba_premultiplied(220, 226, 232, 200);
  const ui::toolkit::Stroke stroke{2.0f, ink};
  painter.line_segment({c.x - 7, c.y}, {c.x + 7, c.y}, stroke);
  painter.line_segment({c.x + 1, c.y - 6}, {c.x + 7, c.y}, stroke);
  painter.line_segment({c.x + 1, c.y + 6}, {c.x + 7, c.y}, stroke);
  return enabled && response.clicked;
}

// One delivery thread: its jobs in arrival order, one result each, until its queue is dropped.
void run_delivery_queue(common::channel::Receiver<screens::composer::DeliveryJob> jobs,
                        std::filesystem::path database,
                        client_core::protocol::server_endpoint::ServerEndpoint endpoint, Waker wake,
                        LiveThreads::Token) {
  std::optional<client_core::service::ClientCore> core;
  while (auto job = jobs.recv()) {
    SendWorkerResult result{std::string(screens::composer::message_sent_text), job->chat_id, true};
    if (!core) {
      auto store = client_core::storage::SqliteStore::open(database);
      if (store)
        core.emplace(std::move(*store), endpoint);
      else
        result = {store.error().message(), job->chat_id, false};
    }
    if (core) {
      if (auto delivered = core->deliver_text_message(job->message_id); !delivered)
        result = {delivered.error().to_string(), job->chat_id, false};
    }
    (void)job->result.send(std::move(result));
    wake.request();
  }
}

} // namespace

std::optional<std::string> MessengerApp::active_typing_text(double now) const {
  const Chat *chat = find_chat(chats, current_chat_id);
  if (chat == nullptr || !chat->remote_id) return std::nullopt;
  const screens::composer::TypingWords words{
      tr("печатает...", "is typing..."), tr("печатают...", "are typing..."), tr("и", "and"),
      tr("и другие печатают...", "and others are typing...")};
  return screens::composer::typing_line(typing_notices, *chat->remote_id, now, words);
}

void MessengerApp::queue_text_delivery(int64_t chat_id, int64_t message_id) {
  if (!core) return;
  auto &queue = delivery_queues[static_cast<std::size_t>(chat_id) & 3];
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!queue) {
      auto [sender, receiver] =
          common::channel::Channel<screens::composer::DeliveryJob>::unbounded();
      std::thread(run_delivery_queue, std::move(receiver), core->store().path(), core->endpoint(),
                  waker, live_threads.enter())
          .detach();
      queue.emplace(std::move(sender));
    }
    JobSlot<SendWorkerResult> slot;
    auto result = slot.start();
    if (queue->send({chat_id, message_id, std::move(result)})) {
      send_workers.push_back(std::move(slot));
      return;
    }
    // The queue's thread has ended: a fresh one takes the job.
    queue.reset();
  }
}

void MessengerApp::emit_typing_for_remote(std::string_view remote_id, bool is_typing) {
  if (!realtime_commands || remote_id.empty()) return;
  // A worker that is gone drops the notice; the next one starts without it.
  (void)realtime_commands->send(client_core::realtime::RealtimeCommand{
      client_core::realtime::RealtimeCommand::Typing{std::string(remote_id), is_typing}});
}

void MessengerApp::stop_outgoing_typing() {
  if (auto remote = std::exchange(outgoing_typing_remote_id, std::nullopt))
    emit_typing_for_remote(*remote, false);
  outgoing_typing_sent_at = 0;
}

void MessengerApp::send_current_message() {
  if (!current_chat_id || !core) return;
  const Chat *chat = find_chat(chats, current_chat_id);
  if (chat == nullptr || !screens::composer::can_write_chat(*chat)) return;
  if (common::utf8::is_blank(composer_text)) return;
  const int64_t chat_id = chat->id;
  // A reply quotes only a message of this chat.
  if (reply_to_message_id && std::ranges::none_of(messages, [&](const Message &m) {
        return m.id == *reply_to_message_id && m.chat_id == chat_id;
      }))
    reply_to_message_id.reset();
  // The text goes as typed; the core decides about its spaces.
  auto queued = core->queue_text_message(chat_id, composer_text, reply_to_message_id, std::nullopt);
  if (!queued) {
    status = queued.error().to_string();
    return;
  }
  queue_text_delivery(chat_id, queued->id);
  reload_messages();
  composer_text.clear();
  reply_to_message_id.reset();
  focus_composer = true;
  status = tr("Отправка в фоне...", "Sending in background...");
  keep_messages_at_newest = true;
}

void MessengerApp::composer(ui::toolkit::Ui &ui, Rect rect, Rect area, double now, float entrance) {
  auto &ctx = ui.ctx();
  const auto chat_key = static_cast<std::uint64_t>(current_chat_id.value_or(0));
  const auto &style = screens::chat_panel_paint::ChatPanelStyle::for_theme(dark_mode);
  const auto panel = style.panel.adapted(ui.clip_rect(), area, background_texture);
  auto &painter = ui.painter();

  // Pointer input on the panel never reaches the timeline behind it.
  ui.interact(rect, Id::from_text("composer-panel-occlusion").with(chat_key),
              ui::toolkit::Sense::click_and_drag());
  panel.paint(painter, rect, pill_radius(rect), false, now);
  painter.rect_stroke(rect.shrunk(0.5f), pill_radius(rect),
                      {1.0f, Color32::from_rgba_premultiplied(118, 118, 118, 118)});

  const float text_width = std::max(rect.width() - 248.0f, 40.0f);
  const std::size_t rows =
      std::min<std::size_t>(screens::composer::composer_content_rows(composer_text, text_width), 3);
  const float mid = (rect.min.y + rect.max.y) * 0.5f;
  const Rect send{{rect.max.x - 16 - kButton, mid - kButton * 0.5f},
                  {rect.max.x - 16, mid + kButton * 0.5f}};
  // The field leaves room for the attach button on its left and the emoji and record buttons
  // beside Send, so its text width is the one the chat area sized the panel with.
  const float input_left = rect.min.x + 16 + kButton + 10;
  const float input_right = std::max(rect.max.x - 16 - 3 * kButton - 30, input_left + 64);
  const float input_h = 32.0f + 22.0f * static_cast<float>(rows - 1);
  const Rect input{{input_left, mid - input_h * 0.5f}, {input_right, mid + input_h * 0.5f}};

  const Id input_id = Id::from_text("composer-input").with(chat_key);
  const float hover = ctx.animate_bool(Id::from_text("composer-input-glass"),
                                       ctx.input().pointer && input.contains(*ctx.input().pointer));
  const float glow = std::max(hover, 0.18f * std::clamp(entrance, 0.0f, 1.0f));
  const auto fill = static_cast<std::uint8_t>(std::clamp(30.0f + 34.0f * glow, 0.0f, 255.0f));
  painter.rect_filled(input, CornerRadius::same(12.0f),
                      Color32::from_rgba_premultiplied(fill, fill, fill, fill));
  painter.rect_stroke(input, CornerRadius::same(10.0f),
                      {1.0f, Color32::from_rgba_premultiplied(165, 165, 165, 165)});

  // The field, vertically centred in the input's text area.
  const Rect text_area = input.expanded2({-12.0f, -4.0f});
  const float row_h = ctx.fonts().font(kInputFont).metrics().row_height;
  const float edit_h = static_cast<float>(rows) * row_h + ui::toolkit::TextEdit::kMargin.sum().y;
  const float top = text_area.min.y + std::max((text_area.height() - edit_h) * 0.5f, 0.0f);
  const Rect edit_rect{{text_area.min.x, top}, {text_area.max.x, text_area.max.y}};
  const bool enter = ctx.has_focus(input_id) && consume_composer_enter(ctx);
  if (focus_composer && current_chat_id) {
    ctx.request_focus(input_id);
    focus_composer = false;
  }
  {
    auto child = ui.child_ui(edit_rect, ui::toolkit::Layout::top_down(),
                             ui.id().with("composer-input-area"));
    child.set_clip_rect(text_area.expanded(1.0f).intersected(ui.clip_rect()));
    ui::grapheme_edit::GraphemeBuffer buffer(composer_text);
    const std::string hint = editing_message_id ? tr("Редактировать сообщение", "Edit message")
                                                : tr("Сообщение", "Message");
    const auto out = ui::toolkit::TextEdit::multi_line(buffer)
                         .id(input_id)
                         .hint_text(hint)
                         .font(kInputFont)
                         .text_color(style.text_color.value_or(kTitleWhite))
                         .frame(false)
                         .desired_width(edit_rect.width())
                         .desired_rows(static_cast<int>(rows))
                         .show(child);
    ui::grapheme_edit::normalize_cursor(ctx, input_id, composer_text);
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "composer-input", out.response);
  }
  composer_focused = ctx.has_focus(input_id);

  const bool can_send = current_chat_id && !common::utf8::is_blank(composer_text);
  if (send_button(ui, send, chat_key, can_send) || (enter && composer_focused))
    send_current_message();
}

} // namespace app
