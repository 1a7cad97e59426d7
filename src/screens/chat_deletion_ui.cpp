// The window layer's "Delete chat" window and, last of all its surfaces, the modal that confirms
// a chat action.
#include <algorithm>

#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "screens/auth_screen.hpp"
#include "screens/chat_deletion.hpp"
#include "screens/layer_window.hpp"
#include "screens/secret_field.hpp"
#include "screens/window_placement.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/menu_rows.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"

namespace app {

namespace cd = screens::chat_deletion;
namespace auth = screens::auth;
using client_core::models::Chat;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Ui;

namespace {

constexpr float deletion_text_size = 13.0f;
constexpr float deletion_error_size = 12.0f;
constexpr ui::toolkit::Color32 deletion_red = ui::toolkit::Color32::from_rgb(198, 55, 55);
constexpr ui::toolkit::Color32 masked_address_blue = ui::toolkit::Color32::from_rgb(42, 139, 224);

} // namespace

// The button clicks are kept in flags and acted on after the window is drawn, because starting,
// confirming or closing a job changes the same state the drawing lambda reads.
void MessengerApp::chat_delete_dialog(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  cd::State &d = cd::state(ctx);
  if (!d.open) return;
  bool resend = false, confirm = false;
  const std::string title = tr("Удаление чата", "Delete chat");
  const bool open = screens::window_layer::show_layer_window(
      ctx,
      {.key = "chat-delete",
       .title = title,
       .width = cd::window_width,
       .height = std::nullopt,
       .max_width = cd::window_width},
      [&](Ui &inner) {
        auth::text_line(inner,
                        tr("Внимание: при удалении чата все сообщения, файлы, настройки и "
                           "остальные данные будут безвозвратно удалены.",
                           "Warning: deleting the chat permanently removes all messages, files, "
                           "settings, and other data."),
                        deletion_text_size, deletion_red);
        inner.add_space(8.0f);
        // The challenge decides the form: once it is there the code field shows, and until then
        // the verification line shows while that job runs. If the job ended with an error, neither
        // shows and the error below stands alone.
        if (d.challenge) {
          auth::text_line(
              inner,
              d.challenge->delivery_method == "trusted_device"
                  ? tr("Введите код из защищённого чата с ботом Velmora:",
                       "Enter the code from the protected Velmora bot chat:")
                  : tr("Введите код, отправленный на почту:", "Enter the code sent to your email:"),
              deletion_text_size, auth::ink);
          auth::text_line(inner, d.challenge->masked_email, deletion_text_size,
                          masked_address_blue);
          inner.add_space(6.0f);
          screens::secret_field::form_secret(inner, tr("Код подтверждения", "Verification code"),
                                             d.code, "XXXXXXXXXX");
        } else if (d.verifying()) {
          auth::text_line(inner,
                          tr("Отправляем код подтверждения…", "Sending a verification code…"),
                          deletion_text_size, auth::muted);
        }
        // This check stands outside the chain above, so the code field stays visible under a
        // running delete and the progress line is added to it.
        if (d.deleting())
          auth::text_line(
              inner,
              tr("Проверяем код и удаляем чат…", "Verifying the code and deleting the chat…"),
              deletion_text_size, auth::muted);
        if (d.error) {
          inner.add_space(6.0f);
          auth::text_line(inner, *d.error, deletion_error_size, deletion_red);
        }
        inner.add_space(8.0f);
        inner.horizontal([&](Ui &row) {
          // The button is off until a challenge arrived and a code that is not blank was typed,
          // and again while a delete runs, so one click cannot be followed by a second request.
          const bool may_confirm =
              d.challenge && !common::utf8::is_blank(d.code.view()) && !d.deleting();
          confirm = buttons::text_button(row, tr("Удалить безвозвратно", "Delete permanently"),
                                         may_confirm, "confirm-destructive-chat-delete")
                        .clicked;
          // Resending needs no challenge, so it also works after a verification that failed. It
          // waits for both jobs, since starting again drops the receivers of earlier ones.
          const bool may_resend = d.target && !d.verifying() && !d.deleting();
          resend = buttons::text_button(row, tr("Отправить код снова", "Resend code"), may_resend,
                                        "resend-chat-delete-code")
                       .clicked;
        });
      });
  screens::window_placement::centre_once_measured(ctx, "chat-delete");
  // Closing is handled before the buttons, so a click that falls in the same frame as the close
  // starts nothing.
  if (!open) {
    // A delete already sent goes on; its answer is no longer awaited.
    d.close_window();
    ctx.request_repaint();
    return;
  }
  if (resend && d.target)
    cd::start_destructive_chat_delete(*this, ctx, *d.target);
  else if (confirm)
    cd::confirm_destructive_chat_delete(*this, ctx);
}

void MessengerApp::chat_action_warning(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  cd::State &d = cd::state(ctx);
  if (d.pending_action == cd::ChatAction::none) return;
  const auto chat = std::ranges::find(chats, d.action_chat_id, &Chat::id);
  if (chat == chats.end()) { // the chat went meanwhile
    d.clear_action();
    return;
  }
  // The texts depend on the chat's kind as well as the action, so the same action can read as
  // removing a direct chat or as leaving a group or channel.
  const auto texts = cd::action_texts(d.pending_action, chat->kind);
  if (!texts) return;
  // These are copies because clear_action below resets the state before the action runs. Read from
  // the state at that point, a pending clear_history would already be none and the last branch
  // would delete or leave the chat instead.
  const cd::ChatAction action = d.pending_action;
  const int64_t chat_id = chat->id;
  const std::string chat_title = chat->title;
  bool cancel = false, run = false;
  const auto shown = ui::system_windows::show_system(
      ui::toolkit::Modal(Id::from_text("chat-action-warning")), ctx, [&](Ui &modal) {
        const float width = cd::warning_content_width;
        // The body gets a height of a million points, in effect no limit, so its texts wrap and
        // stack freely. The modal then reserves just the height the body really used.
        Ui body =
            modal.child_ui(Rect::from_min_size(modal.cursor().min, {width, 1e6f}),
                           ui::toolkit::Layout::top_down(), Id::from_text("chat-action-body"));
        auth::text_line(body, tr(texts->title_ru, texts->title_en), 18.0f, auth::ink);
        // The chat's title in the strong ink, under the heading.
        auth::text_line(body, screens::chat_rows::one_line_text(chat_title, 48), deletion_text_size,
                        auth::ink);
        body.add_space(8.0f);
        auth::text_line(body, tr(texts->body_ru, texts->body_en), deletion_text_size, auth::ink);
        body.add_space(16.0f);
        body.horizontal([&](Ui &row) {
          cancel =
              buttons::text_button(row, tr("Отмена", "Cancel"), true, "chat-action-cancel").clicked;
          row.add_space(8.0f);
          // The remaining width can shrink to nothing beside the cancel button, so at least one
          // point is kept and the rectangle stays valid.
          Ui action_row =
              row.child_ui(Rect::from_min_size(row.cursor().min,
                                               {std::max(row.available_size().x, 1.0f), 42.0f}),
                           ui::toolkit::Layout::top_down(), Id::from_text("chat-action-row"));
          const auto response =
              menu_rows::menu_action_ex(action_row, menu_rows::AppIcon::trash,
                                        tr(texts->button_ru, texts->button_en), false, true, false);
          if (ui::probe::recording(ctx)) ui::probe::record(ctx, "chat-action-confirm", response);
          run = response.clicked;
          // A child area does not advance its parent here, so the row is told what the button
          // took; body.min_rect below depends on it.
          row.allocate_space(action_row.min_rect().size());
        });
        modal.allocate_space({width, body.min_rect().height()});
      });
  // Cancel and dismissal are looked at before the confirm click, so when both come in one frame
  // nothing is deleted.
  if (cancel || shown.should_close) {
    d.clear_action();
    ctx.request_repaint();
    return;
  }
  if (!run) return;
  // The pending action is cleared before it runs, so the next frame does not raise the modal again
  // for a request already made.
  d.clear_action();
  if (action == cd::ChatAction::clear_history)
    cd::execute_clear_chat_history(*this, chat_id);
  else
    cd::execute_delete_or_leave_chat(*this, chat_id);
  ctx.request_repaint();
}

} // namespace app
