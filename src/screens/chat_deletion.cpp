// The chat actions the confirmation carries out and the two jobs of the permanent deletion.
#include "screens/chat_deletion.hpp"

#include <algorithm>
#include <memory>

#include "app/messenger_app.hpp"
#include "app/security_worker_start.hpp"
#include "app/worker_start.hpp"
#include "common/utf8.hpp"
#include "screens/account_guard.hpp"
#include "screens/secret_field.hpp"
#include "ui/toolkit/context.hpp"

namespace screens::chat_deletion {

using client_core::models::ChatKind;

// Clearing history reads the same for each kind of chat, while the delete action depends on it: a
// direct chat is removed from the list, any other is left. The last flag is true only for leaving.
std::optional<ActionTexts> action_texts(ChatAction action, ChatKind kind) {
  switch (action) {
  case ChatAction::none:
    return std::nullopt;
  case ChatAction::clear_history:
    return ActionTexts{"Очистить историю?",
                       "Clear history?",
                       "История сообщений будет удалена на этом устройстве. Это действие нельзя "
                       "отменить.",
                       "Message history will be removed on this device. This cannot be undone.",
                       "Очистить",
                       "Clear",
                       false};
  case ChatAction::delete_or_leave:
    if (kind == ChatKind::direct)
      return ActionTexts{"Удалить чат из списка?",
                         "Remove chat from the list?",
                         "Чат и его локальная история будут удалены из вашего списка. Продолжить?",
                         "The chat and its local history will be removed from your list. Continue?",
                         "Удалить",
                         "Remove",
                         false};
    return ActionTexts{"Покинуть чат?",
                       "Leave chat?",
                       "Вы покинете чат и перестанете получать новые сообщения. Для возвращения "
                       "может потребоваться приглашение.",
                       "You will leave the chat and stop receiving new messages. Returning may "
                       "require an invitation.",
                       "Покинуть",
                       "Leave",
                       true};
  }
  // Reached only by a value outside the enum, as each named case returns above.
  return std::nullopt;
}

// Resetting the jobs drops their receivers, so a result that arrives later is not shown. A running
// worker is not stopped by this; it holds its own copies of what it needs. The typed code is wiped
// through `secret_field` rather than just reassigned.
void State::close_window() {
  open = false;
  target.reset();
  challenge.reset();
  verification = {};
  confirmation = {};
  secret_field::clear(code);
  error.reset();
}

// Created on first use and then shared by everyone who asks with the same context. The reference
// leads to the object behind the shared pointer, not to the context's own entry.
State &state(ui::toolkit::Context &ctx) {
  auto &held = ctx.get_temp_or_default<std::shared_ptr<State>>(
      ui::toolkit::Id::from_text("chat-deletion-state"));
  if (!held) held = std::make_shared<State>();
  return *held;
}

namespace {

using app::MessengerApp;
using client_core::models::Chat;

// A new job for the chat: its receiver is kept, the sender goes to the worker's thread.
template <class T>
std::shared_ptr<common::channel::Sender<T>> start_deletion_job(ChatJob<T> &job, int64_t chat_id) {
  // Putting in a new receiver discards the one from an earlier job, so an old worker's answer
  // cannot be taken for the new one's. The channel has no size limit, so sending does not wait for
  // the interface to read.
  auto [sender, receiver] = common::channel::Channel<T>::unbounded();
  job.chat_id = chat_id;
  job.receiver.emplace(std::move(receiver));
  return std::make_shared<common::channel::Sender<T>>(std::move(sender));
}

} // namespace

// First of two steps: it asks for a challenge, and `confirm_destructive_chat_delete` needs that
// challenge. Everything left from an earlier attempt is cleared before the job starts, so an old
// challenge or code cannot be used for this chat.
void start_destructive_chat_delete(MessengerApp &app, ui::toolkit::Context &ctx, int64_t chat_id) {
  State &d = state(ctx);
  d.open = true;
  d.target = chat_id;
  d.challenge.reset();
  d.confirmation = {};
  secret_field::clear(d.code);
  d.error.reset();
  auto sender = start_deletion_job(d.verification, chat_id);
  // The account target and the `done` callback are taken here, on the calling thread; the worker
  // gets them by value and does not touch `app`.
  app::start_worker(
      app, [sender, chat_id, target = account_guard::target_of(app), done = app.worker_done()] {
        VerificationResult result;
        {
          // The inner block ends the worker object's life before the result is sent, so whoever
          // receives the answer does not find it still open.
          auto worker = account_guard::open_for(target);
          if (!worker)
            result = std::unexpected(std::move(worker.error()));
          else
            result = app::security_jobs::texts_of(worker->start_chat_delete(chat_id));
        }
        (void)sender->send(std::move(result));
        // Called after the send, so the result is already in the channel by then.
        done();
      });
}

void confirm_destructive_chat_delete(MessengerApp &app, ui::toolkit::Context &ctx) {
  // Second step. The checks come before any change, so a press that does nothing also leaves the
  // shown error alone.
  State &d = state(ctx);
  // A second press while the first delete runs, or one before the code was sent, does nothing.
  if (d.deleting() || !d.challenge || !d.target) return;
  // Blanks around the code are dropped, and a code of blanks only starts no job. The view points
  // into `d.code`, so the worker is given its own `SecretText` copy, which outlives a closed
  // window.
  const std::string_view code = common::utf8::trim(d.code.view());
  if (code.empty()) return;
  d.error.reset();
  auto sender = start_deletion_job(d.confirmation, *d.target);
  app::start_worker(app, [sender, chat_id = *d.target, challenge_id = d.challenge->challenge_id,
                          typed = client_core::crypto::SecretText(code),
                          target = account_guard::target_of(app), done = app.worker_done()] {
    ConfirmationResult result;
    {
      auto worker = account_guard::open_for(target);
      if (!worker)
        result = std::unexpected(std::move(worker.error()));
      else
        result = app::security_jobs::texts_of(
            worker->confirm_chat_delete(chat_id, challenge_id, typed.view()));
    }
    (void)sender->send(std::move(result));
    done();
  });
}

// The store is cleared first; if that fails, only the status changes and the screen keeps its
// messages.
void execute_clear_chat_history(MessengerApp &app, int64_t chat_id) {
  if (!app.core) return;
  if (auto cleared = app.core->clear_chat_history(chat_id); !cleared) {
    app.status = cleared.error().to_string();
    return;
  }
  // Only the open chat has messages on screen. Playbacks and video previews go with them, since
  // they belong to messages that no longer exist. The revision is raised because the unread anchor
  // is worked out from it.
  if (app.current_chat_id == chat_id) {
    app.messages.clear();
    app.voice_playbacks.clear();
    app.reset_inline_video_previews();
    app.reload_messages();
    ++app.messages_revision;
    app.keep_messages_at_newest = true;
  }
  app.close_chat_menus();
  app.reload_chats();
  app.status = "Chat history cleared.";
}

void execute_delete_or_leave_chat(MessengerApp &app, int64_t chat_id) {
  if (!app.core) return;
  const auto loaded = std::ranges::find(app.chats, chat_id, &Chat::id);
  // Decided before the delete, while the chat can still be in the list. The view refers to fixed
  // literals, so it stays good after the reload. A chat that is not loaded is reported as
  // "removed".
  const std::string_view outcome = loaded == app.chats.end()          ? "removed"
                                   : loaded->kind == ChatKind::direct ? "deleted"
                                                                      : "left";
  if (auto done = app.core->delete_chat(chat_id); !done) {
    app.status = done.error().to_string();
    return;
  }
  if (app.current_chat_id == chat_id) {
    // Reset before `reload_messages`, so that the reload runs with no chat open instead of for the
    // deleted one.
    app.current_chat_id.reset();
    app.messages.clear();
    app.voice_playbacks.clear();
    app.reset_inline_video_previews();
    app.reload_messages();
  }
  app.mute_labels.erase(chat_id);
  // The timed mutes are saved again only if this chat had one.
  if (app.mute_ends_at.erase(chat_id) > 0) (void)app.save_timed_mutes();
  app.close_chat_menus();
  app.reload_chats();
  app.status = "Chat " + std::string(outcome) + ".";
}

} // namespace screens::chat_deletion

namespace app {

// Blocks the first listed member who is not the user: with members 5 and 9 and the own id 5, that
// is 9. The steps run from the one that may fail to those that follow from it, so a refused block
// leaves the chat unmuted and the lists untouched.
void MessengerApp::stop_and_block_chat(int64_t chat_id, double now) {
  if (!core) return;
  // Without the own id every member may be the user: nobody is blocked then.
  const std::optional<int64_t> me =
      active_profile ? active_profile->public_user_id : std::optional<int64_t>();
  const client_core::models::ChatMember *other = nullptr;
  if (const auto members = members_by_chat.find(chat_id); me && members != members_by_chat.end())
    for (const client_core::models::ChatMember &m : members->second)
      if (m.public_user_id != *me) {
        other = &m;
        break;
      }
  if (other == nullptr) {
    show_toast(tr("Пользователь чата не найден", "Chat user was not found"), now);
    return;
  }
  // A copy, because `other` points into `members_by_chat` and the name is still needed at the end,
  // after the calls below.
  const client_core::models::ChatMember member = *other;
  // Returns nothing, which lets the checks below report and leave in one statement.
  const auto fail = [&](std::string text) {
    status = text;
    show_toast(text, now);
  };
  auto token = core->auth_token();
  if (!token) return fail(token.error().to_string());
  if (auto done = core->endpoint().block_user(*token, member.public_user_id); !done)
    return fail(done.error());
  (void)core->set_chat_muted(chat_id, true);
  // A list that cannot be fetched again keeps the old one.
  if (auto fresh = core->auth_token())
    if (auto list = core->endpoint().blocked_users(*fresh)) blocked_users = std::move(*list);
  // The entry is changed in place without reloading the list, so the revision is raised by hand to
  // mark the change. A chat that is not loaded is skipped.
  if (const auto loaded = std::ranges::find(chats, chat_id, &client_core::models::Chat::id);
      loaded != chats.end()) {
    loaded->is_muted = true;
    ++chats_revision;
  }
  status = tr("Пользователь заблокирован", "User blocked") + ": " + member.display_name();
  show_toast(status, now);
}

} // namespace app
