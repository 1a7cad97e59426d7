/*
 * Runs the background jobs behind channel discussions and draws the two buttons that lead into
 * them. Each job runs on a worker thread with its own copies of its inputs and answers through a
 * channel whose receiver sits in DiscussionUi; a filled slot therefore means a job is running.
 * bookkeeping collects the answers at the start of a frame and updates the cached overviews, the
 * rule switches and the open chat. The comment button only leaves a request in the state, which
 * end_of_frame turns into a job once the frame is drawn, while the subscribe button starts its job
 * directly. The MessengerApp methods at the end forward to these functions.
 */
#include "screens/discussions_ui.hpp"

#include <algorithm>
#include <functional>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/service/client_core.hpp"
#include "screens/account_guard.hpp"
#include "ui/buttons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace discussions_ui {

using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::service::ClientCore;
using screens::account_guard::target_of;

namespace {

// Used both when the thread could not start and when a job ended without sending an answer.
constexpr std::string_view not_started_ru = "Не удалось запустить фоновую задачу";
constexpr std::string_view not_started_en = "Could not start the background job";

// Runs on the worker thread. The core lives just for this call, and a failed account check becomes
// an ordinary error result carrying the chat id, so bookkeeping handles it like a failed request.
// T cannot be deduced from the arguments, so callers name it.
template <class T, class Call>
ChatResult<T> with_core(const AccountTarget &target, int64_t chat_id, Call call) {
  auto core = account_core(target);
  if (!core) return {chat_id, std::unexpected(std::move(core.error()))};
  return {chat_id, call(*core)};
}

// Turns a core result into the form jobs answer with: the value is moved out, an error becomes its
// text. Taking r by value is what allows the move.
template <class T> std::expected<T, std::string> text_of(client_core::service::CoreResult<T> r) {
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}

// Starts one job into `slot` (replacing the receiver of any earlier one). A thread the system
// refuses still answers, with the refusal.
template <class T>
void start_job(app::MessengerApp &app,
               std::optional<common::channel::Receiver<ChatResult<T>>> &slot, int64_t chat_id,
               std::function<ChatResult<T>()> work) {
  auto [sender, receiver] = common::channel::Channel<ChatResult<T>>::unbounded();
  // The slot is filled before the thread starts, so a refusal to start also reaches bookkeeping
  // through take, like any other answer.
  slot.emplace(std::move(receiver));
  // The worker gets a copy of the sender; the one kept here is needed to answer when no thread
  // starts.
  const bool started =
      app::start_worker(app, [sender, work = std::move(work), done = app.worker_done()]() mutable {
        (void)sender.send(work());
        // Called after the send, so whoever it notifies finds the answer already in the channel.
        done();
      });
  if (!started)
    (void)sender.send({chat_id, std::unexpected(app.tr(not_started_ru, not_started_en))});
}

// The answer of a job, once: none while it runs; a job gone without one answers its refusal.
template <class T>
std::optional<ChatResult<T>> take(app::MessengerApp &app,
                                  std::optional<common::channel::Receiver<ChatResult<T>>> &slot) {
  if (!slot) return std::nullopt;
  auto received = slot->try_recv();
  if (!received && received.error() == common::channel::TryRecvError::empty) return std::nullopt;
  // Emptied before the answer is handed on, so the caller sees no running job and may start the
  // next one in the same frame.
  slot.reset();
  if (received) return std::move(*received);
  // The sender is gone and nothing was queued. The chat id is unknown at this point, hence 0.
  return ChatResult<T>{0, std::unexpected(app.tr(not_started_ru, not_started_en))};
}

// Null when the chat is not in the list. The pointer refers into app.chats, so look the chat up
// again after anything that may reload that list.
const Chat *find_chat(const app::MessengerApp &app, int64_t chat_id) {
  const auto found =
      std::ranges::find_if(app.chats, [&](const Chat &c) { return c.id == chat_id; });
  return found == app.chats.end() ? nullptr : &*found;
}

// Copies a channel's rules into the three per-chat maps that other screens read. The first two
// live in the discussion state, the participant switch in the information panel's state.
void mirror(app::MessengerApp &app, DiscussionState &s, int64_t chat_id,
            const DiscussionRules &rules) {
  s.discussion_files_allowed[chat_id] = rules.files;
  s.discussion_voice_allowed[chat_id] = rules.voice;
  app.chat_info.show_participants[chat_id] = rules.show_participants;
}

// Erases the entries instead of setting them to false, so a channel with unknown rules differs
// from one whose rules are off.
void forget_mirrors(app::MessengerApp &app, DiscussionState &s, int64_t chat_id) {
  s.discussion_files_allowed.erase(chat_id);
  s.discussion_voice_allowed.erase(chat_id);
  app.chat_info.show_participants.erase(chat_id);
}

// No value when signed out, so signing out compares as a change of account too.
std::optional<int64_t> signed_in_account(const app::MessengerApp &app) {
  return app.active_profile ? std::optional<int64_t>(app.active_profile->id) : std::nullopt;
}

} // namespace

DiscussionState &state(ui::toolkit::Context &ctx) {
  // The context holds a shared_ptr, so the returned reference points at the heap object and not
  // into the context's own storage. Callers keep such references for the length of a function.
  auto &held = ctx.get_temp_or_default<std::shared_ptr<DiscussionState>>(
      ui::toolkit::Id::from_text("discussions-state"));
  if (!held) held = std::make_shared<DiscussionState>();
  return *held;
}

std::expected<client_core::service::ClientCore, std::string>
account_core(const AccountTarget &target) {
  return screens::account_guard::open_for(target);
}

// The comparison is strict: an overview fetched at 100.0 is still fresh at 108.0 and stale at
// 108.1.
bool overview_stale(double fetched_at, double now) {
  return now - fetched_at > overview_fresh_seconds;
}

RulesSaveResult save_rules(const AccountTarget &target, int64_t chat_id, DiscussionRules rules) {
  return with_core<std::monostate>(
      target, chat_id, [&](ClientCore &core) -> std::expected<std::monostate, std::string> {
        // A save has no value to return, so success is an empty std::monostate and only a failure
        // carries text.
        if (auto saved = core.save_discussion_rules(chat_id, rules); !saved)
          return std::unexpected(saved.error().to_string());
        return std::monostate{};
      });
}

OverviewResult load_overview(const AccountTarget &target, int64_t chat_id) {
  return with_core<DiscussionOverview>(target, chat_id, [&](ClientCore &core) {
    return text_of(core.discussion_overview(chat_id));
  });
}

NavigationResult subscribe(const AccountTarget &target, int64_t chat_id) {
  return with_core<std::optional<int64_t>>(
      target, chat_id, [&](ClientCore &core) -> std::expected<std::optional<int64_t>, std::string> {
        auto chat = core.subscribe_channel(chat_id);
        if (!chat) return std::unexpected(chat.error().to_string());
        // Only the id leaves the worker; bookkeeping selects the chat by it after reloading the
        // list.
        return chat->id;
      });
}

NavigationResult open_discussion(const AccountTarget &target, int64_t chat_id, int64_t post_id) {
  return with_core<std::optional<int64_t>>(
      target, chat_id, [&](ClientCore &core) -> std::expected<std::optional<int64_t>, std::string> {
        auto chat = core.open_discussion(chat_id, post_id);
        if (!chat) return std::unexpected(chat.error().to_string());
        return chat->id;
      });
}

// The order of the steps matters. The account check comes first so that no answer for the old
// account is applied, and finished jobs are taken before new ones start so that a freed slot is
// reused in the same frame.
void bookkeeping(app::MessengerApp &app, ui::toolkit::Context &ctx, double now) {
  DiscussionState &s = state(ctx);
  DiscussionUi &d = s.discussions;
  const bool signed_in = app.active_profile.has_value();
  const std::optional<int64_t> account = signed_in_account(app);

  // 1. Another account (or none): everything of the old one goes, its jobs' answers with it.
  if (d.account_id != account) {
    // d refers into s, so this replaces the state in place. Destroying the old receivers is what
    // discards the answers still under way.
    d = DiscussionUi{};
    d.account_id = account;
    // Local chat ids are the old account's store's: its switches would show on other chats.
    s.discussion_files_allowed.clear();
    s.discussion_voice_allowed.clear();
    app.reload_discussions();
  }

  // 2. A rules save answered.
  if (auto saved = take(app, d.save_job)) {
    if (!saved->result) {
      app.status = saved->result.error();
      // The server's rules come back with the next overview, unless another edit waits.
      if (!d.pending_rules.contains(saved->chat_id)) {
        forget_mirrors(app, s, saved->chat_id);
        // Without a cached entry, step 6 treats the channel as never fetched and, if it is open
        // and no overview load is running, loads it in this same frame.
        d.overviews.erase(saved->chat_id);
      }
    }
  }

  // 3. The next queued save, one at a time.
  if (!d.save_job && !d.pending_rules.empty()) {
    // Takes out the entry with the lowest chat id. Because it leaves the queue before the job
    // starts, a new edit of the same channel during the save forms its own entry and is saved
    // afterwards.
    auto entry = d.pending_rules.extract(d.pending_rules.begin());
    const int64_t chat_id = entry.key();
    const DiscussionRules rules = entry.mapped();
    // The account target is taken here, on the interface thread, and copied into the job, so the
    // worker does not read app.
    start_job<std::monostate>(
        app, d.save_job, chat_id,
        [target = target_of(app), chat_id, rules] { return save_rules(target, chat_id, rules); });
  }

  // 4. An overview answered.
  if (auto loaded = take(app, d.overview_job)) {
    const int64_t c = loaded->chat_id;
    if (!loaded->result) {
      app.status = loaded->result.error();
      // No new load for 8 s; a channel without an entry gets the default rules.
      d.overviews[c].fetched_at = now;
    } else if (!d.save_job && !d.pending_rules.contains(c)) {
      // Reached only with no save running and none queued for this channel. Step 3 has already
      // run, so an edit it just moved from the queue into save_job still counts as waiting. The
      // rules are copied before the next line moves the overview away.
      mirror(app, s, c, loaded->result->rules);
      d.overviews[c] = CachedOverview{std::move(*loaded->result), now};
    } else {
      // A local edit waits: the server's older rules must not overwrite it. The fetch still
      // counts, so the next load waits its 8 s instead of starting again at once.
      d.overviews[c].fetched_at = now;
    }
  }

  // 5. Subscribing or opening a discussion answered.
  if (auto navigated = take(app, d.navigation_job)) {
    const int64_t c = navigated->chat_id;
    if (!navigated->result) {
      app.status = navigated->result.error();
    } else {
      // The list is reloaded before the selection below, so that a chat the job has just added can
      // be found in it.
      app.reload_chats();
      // If the user has moved to another chat meanwhile, the answer must not pull them away from
      // it.
      if (app.current_chat_id == c) {
        if (*navigated->result) {
          app.select_chat(**navigated->result);
        } else if (!find_chat(app, c)) {
          app.current_chat_id.reset();
          app.messages.clear();
          ++app.messages_revision;
        }
      }
      // Joining or opening a discussion may have changed what the overview shows, so it is fetched
      // again the next time step 6 finds this channel open.
      d.overviews.erase(c);
    }
  }

  // 6. The open channel's overview, again once the last fetch is more than 8 s old.
  if (!app.current_chat_id) return;
  const Chat *open = find_chat(app, *app.current_chat_id);
  // A chat without a server id has no overview to ask for. Returning here also skips the repaint
  // request, so other chats cause no periodic frames.
  if (!open || open->kind != ChatKind::channel || !open->remote_id) return;
  const int64_t c = open->id;
  const auto cached = d.overviews.find(c);
  if (signed_in && !d.overview_job &&
      (cached == d.overviews.end() || overview_stale(cached->second.fetched_at, now))) {
    start_job<DiscussionOverview>(
        app, d.overview_job, c, [target = target_of(app), c] { return load_overview(target, c); });
  }
  // The refresh needs a frame once the overview goes stale, with or without input.
  ctx.request_repaint_after(channel_repaint_seconds);
}

bool has_comment_button(const app::MessengerApp &app, const client_core::models::Message &message) {
  using client_core::models::MessageKind;
  if (!app.current_chat_id) return false;
  const Chat *open = find_chat(app, *app.current_chat_id);
  // The message must belong to the open chat because end_of_frame pairs the clicked message's id
  // with current_chat_id.
  return open != nullptr && open->kind == ChatKind::channel && message.chat_id == open->id &&
         message.kind != MessageKind::video_note && message.kind != MessageKind::system &&
         !message.deleted_at && message.server_message_id.has_value();
}

int64_t comment_count(const DiscussionUi &d, const client_core::models::Message &message) {
  if (!message.server_message_id) return 0;
  const auto cached = d.overviews.find(message.chat_id);
  if (cached == d.overviews.end()) return 0;
  // Threads are matched by the post's server id, whereas open_request carries the local message
  // id; the two must not be mixed.
  for (const auto &thread : cached->second.overview.threads)
    if (thread.message_id == *message.server_message_id) return thread.count;
  return 0;
}

std::string comment_label(std::string_view comments, int64_t count) {
  return std::string(comments) + " (" + std::to_string(count) + ")  \u203a";
}

ui::toolkit::Rect comment_button_rect(ui::toolkit::Rect bubble, ui::toolkit::Rect list, float top,
                                      float label_width, bool outgoing) {
  // With a label 90 wide, a bubble 100 wide and a list from 0 to 300, the width is 126. The floor
  // of 1 keeps the rectangle valid when the list has no width.
  const float width =
      std::max(std::min(std::max(label_width + 36.0f, bubble.width()), list.width()), 1.0f);
  float left = outgoing ? bubble.max.x - width : bubble.min.x;
  // The right edge is limited first and the left edge last, so the left wins if both cannot hold.
  // In a list from 0 to 300, a 126 wide button for a bubble starting at 180 moves left to 174.
  left = std::max(std::min(left, list.max.x - width), list.min.x);
  return ui::toolkit::Rect::from_min_size({left, top}, {width, comment_button_height});
}

void comment_button(app::MessengerApp &app, ui::toolkit::Ui &ui,
                    const client_core::models::Message &message, ui::toolkit::Rect bubble,
                    float top) {
  if (!has_comment_button(app, message)) return;
  DiscussionUi &d = state(ui.ctx()).discussions;
  const Chat *channel = find_chat(app, message.chat_id);
  const bool guest = channel != nullptr && channel->role == "guest";
  // Off while a navigation job runs, since starting another would replace its receiver and lose
  // the answer. Guests have to subscribe first.
  const bool enabled = !d.navigation_job && !guest;
  const std::string label = comment_label(app.tr("Комментарии", "Comments"), comment_count(d, message));
  // Laid out only to measure the label; the colour does not affect the width.
  const float label_width =
      ui.ctx()
          .fonts()
          .layout_text(label, ui::toolkit::FontId{13.5f, ui::toolkit::FontFamily::proportional()},
                       ui::toolkit::kWhite)
          ->size()
          .x;
  const ui::toolkit::Rect rect =
      comment_button_rect(bubble, ui.max_rect(), top, label_width, message.outgoing);
  // The message id makes the identity unique per post, so hover and clicks are not shared between
  // buttons.
  const ui::toolkit::Id id = ui::toolkit::Id::from_text("post-comments")
                                 .with(static_cast<std::uint64_t>(message.id));
  // A disabled button still senses the pointer, which the guest's hint below needs.
  auto response = ui.interact(
      rect, id, enabled ? ui::toolkit::Sense::click_only() : ui::toolkit::Sense::hover());
  if (guest)
    response.on_hover_text(app.tr("Подпишитесь на канал, чтобы открыть обсуждение",
                                  "Subscribe to open the discussion"));
  response = buttons::paint_text_button_response(ui, rect, response, label, enabled, id);
  if (ui::probe::recording(ui.ctx()))
    ui::probe::record(ui.ctx(), "post-comments#" + std::to_string(message.id), id, rect, enabled,
                      response.hovered);
  // Only recorded here: the job starts in end_of_frame, after the message list has been drawn.
  if (enabled && response.clicked) d.open_request = message.id;
}

void subscribe_button(app::MessengerApp &app, ui::toolkit::Ui &ui, ui::toolkit::Rect composer,
                      int64_t chat_id) {
  DiscussionUi &d = state(ui.ctx()).discussions;
  // The negative amounts inset the button within the composer's area, by 10 at the sides and 8
  // above and below.
  const ui::toolkit::Rect rect = composer.expanded2({-10.0f, -8.0f});
  // Opening a discussion uses the same slot, so that also shows the waiting label here.
  const bool enabled = !d.navigation_job.has_value();
  const ui::toolkit::Id id = ui::toolkit::Id::from_text("compact-text-button")
                                 .with("channel-subscription")
                                 .with(static_cast<std::uint64_t>(chat_id));
  auto response = ui.interact(
      rect, id, enabled ? ui::toolkit::Sense::click_only() : ui::toolkit::Sense::hover());
  const std::string label =
      enabled ? app.tr("Подписаться", "Subscribe") : app.tr("Подождите…", "Please wait…");
  response = buttons::paint_text_button_response(ui, rect, response, label, enabled, id);
  if (ui::probe::recording(ui.ctx()))
    ui::probe::record(ui.ctx(), "channel-subscription", id, rect, enabled, response.hovered);
  if (!enabled || !response.clicked) return;
  start_job<std::optional<int64_t>>(
      app, d.navigation_job, chat_id,
      [target = target_of(app), chat_id] { return subscribe(target, chat_id); });
}

void end_of_frame(app::MessengerApp &app, ui::toolkit::Context &ctx) {
  DiscussionUi &d = state(ctx).discussions;
  // The exchange clears the request as it is read, so it acts once. A server id that matches no
  // chat in the list is dropped, not retried in later frames.
  if (auto remote = std::exchange(d.select_remote_chat, std::nullopt)) {
    const auto found =
        std::ranges::find_if(app.chats, [&](const Chat &c) { return c.remote_id == *remote; });
    if (found != app.chats.end()) app.select_chat(found->id);
  }
  // The request is cleared even when no chat is open, so it cannot fire later against a different
  // chat.
  if (auto post = std::exchange(d.open_request, std::nullopt); post && app.current_chat_id) {
    const int64_t chat_id = *app.current_chat_id;
    const int64_t post_id = *post;
    start_job<std::optional<int64_t>>(app, d.navigation_job, chat_id,
                                      [target = target_of(app), chat_id, post_id] {
                                        return open_discussion(target, chat_id, post_id);
                                      });
  }
}

} // namespace discussions_ui

namespace app {

// now must come from the same clock in every frame, because it is stored as the fetch time and
// later compared with.
void MessengerApp::poll_discussions(ui::toolkit::Ui &ui, double now) {
  discussions_ui::bookkeeping(*this, ui.ctx(), now);
}

void MessengerApp::comment_button(ui::toolkit::Ui &ui, const client_core::models::Message &message,
                                  ui::toolkit::Rect bubble, float top) {
  discussions_ui::comment_button(*this, ui, message, bubble, top);
}

void MessengerApp::finish_discussion_navigation(ui::toolkit::Ui &ui) {
  discussions_ui::end_of_frame(*this, ui.ctx());
}

} // namespace app
