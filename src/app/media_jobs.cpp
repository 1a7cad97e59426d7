// The answers of the composer's and the timeline's jobs: the attachment preparation, the poll
// creation with the poll cards' upkeep, the video preload, the older page, text previews and the
// viewer's download. Each drain polls without waiting and takes at most one answer.
#include "app/messenger_app.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "client_core/service/client_core.hpp"
#include "common/utf8.hpp"

namespace app {
namespace {

using common::channel::TryRecvError;
using namespace std::chrono_literals;

// The answer of a one-result receiver: none while it waits; the result, or `lost` when the job
// ended without one (the receiver is then dropped).
template <class T, class Lost>
std::optional<T> take_answer(std::optional<common::channel::Receiver<T>> &receiver, Lost lost) {
  // T has to be an expected with a string error: a job that vanished then looks to the caller like
  // one that failed, and a single error branch serves both.
  JobPoll<T> polled = poll_once(receiver);
  if (std::holds_alternative<JobPending>(polled)) return std::nullopt;
  if (T *value = std::get_if<1>(&polled)) return std::move(*value);
  return T(std::unexpected(std::string(lost)));
}

// The same for a job kept with its attachment id; while it waits the next frame comes after `wait`.
template <class T>
std::optional<std::pair<int64_t, T>>
take_attachment_answer(std::optional<std::pair<int64_t, common::channel::Receiver<T>>> &job,
                       std::string_view lost, FrameHost &host, std::chrono::milliseconds wait) {
  // The pair is taken apart because take_answer polls an optional receiver. A job for attachment
  // 42 that is still waiting is put back under 42; a finished or lost one leaves `job` empty, free
  // for the next request.
  if (!job) return std::nullopt;
  std::optional<common::channel::Receiver<T>> receiver(std::move(job->second));
  // Reading the id after the move above is fine, since the move took the receiver and left the
  // number.
  const int64_t attachment_id = job->first;
  job.reset();
  auto answer = take_answer(receiver, lost);
  if (!answer) {
    job.emplace(attachment_id, std::move(*receiver));
    host.request_repaint_after(wait);
    return std::nullopt;
  }
  return std::pair<int64_t, T>(attachment_id, std::move(*answer));
}

std::optional<int64_t> user_id(const std::optional<client_core::models::UserProfile> &profile) {
  return profile ? std::optional<int64_t>(profile->id) : std::nullopt;
}

// The older-page job: its own store connection and core, one page of what came before the message
// (the server's older history imported first when the store has too little).
OlderPageResult older_page(const std::filesystem::path &database,
                           const client_core::protocol::server_endpoint::ServerEndpoint &endpoint,
                           int64_t chat_id, int64_t before_message_id) {
  auto store = client_core::storage::SqliteStore::open(database);
  if (!store)
    return std::unexpected(
        client_core::service::CoreError::database(std::move(store.error())).to_string());
  client_core::service::ClientCore core(std::move(*store), endpoint);
  auto page = core.older_messages_page(chat_id, before_message_id, older_page_size);
  if (!page) return std::unexpected(page.error().to_string());
  return std::move(*page);
}

} // namespace

// One page at a time, and at least one loaded message is needed, as the front one marks where the
// older page ends. With ids 101 to 200 loaded, the job asks for up to 100 messages before 101.
void MessengerApp::request_older_messages() {
  if (media_jobs.older_page || !older_history_available || !current_chat_id || messages.empty() ||
      !core)
    return;
  auto [sender, receiver] = common::channel::Channel<OlderPageResult>::unbounded();
  media_jobs.older_page.emplace(std::move(receiver));
  media_jobs.older_page_loading = true;
  try {
    // The thread is detached, so it captures its inputs by value or by move and touches no member
    // of the app. The path and endpoint let it build its own core, and the wake-up after sending
    // brings the frame that takes the page.
    std::thread([sender = std::move(sender), database = core->store().path(),
                 endpoint = core->endpoint(), chat_id = *current_chat_id,
                 before = messages.front().id, wake = waker,
                 live = live_threads.enter()]() mutable {
      (void)sender.send(older_page(database, endpoint, chat_id, before));
      wake.request();
    }).detach();
  } catch (const std::system_error &) {
    // The sender went with the thread that never started: the frame reports the job stopped.
  }
}

// ---- attachment preparation ---------------------------------------------------------------------

void MessengerApp::apply_attachment_preparation() {
  if (!media_jobs.pending_preparation) return;
  PendingPreparation &pending = *media_jobs.pending_preparation;
  auto received = pending.receiver.try_recv();
  if (!received && received.error() == TryRecvError::empty) return;
  // The chat and owner are moved out before the reset destroys the pending job, because the check
  // further down compares them with the present state.
  const PendingPreparation record = std::move(pending);
  media_jobs.pending_preparation.reset();
  if (!received) {
    status = "Attachment preparation stopped. Please retry.";
    return;
  }
  if (!*received) {
    status = std::move(received->error());
    return;
  }
  // Dropping the files removes their temporary folder.
  screens::attachment_draft::PreparedFiles prepared = std::move(**received);
  // The files were prepared for one chat and one account. Started in chat 7, they are refused when
  // chat 9 or no chat is open now; signed out at both times counts as the same owner.
  if (current_chat_id != record.chat_id || user_id(active_profile) != record.owner) {
    status = "Chat or account changed. Send the attachments again.";
    return;
  }
  // The user may have closed the draft meanwhile; the prepared files then go without a message.
  if (!media_jobs.attachment_draft) return;
  auto &draft = *media_jobs.attachment_draft;
  // Zipping changes the number of files, so the old spoiler flags no longer line up. Three files
  // packed into one archive leave one path and one flag, set to false.
  if (draft.zip_all) draft.spoilers.assign(prepared.paths.size(), false);
  // Copied before the next line moves `prepared` away. The draft then owns the prepared files,
  // which keeps their temporary folder in place while they are sent.
  draft.paths = prepared.paths;
  draft.prepared_attachments = std::move(prepared);
  send_attachment_draft();
}

// ---- polls --------------------------------------------------------------------------------------

void MessengerApp::apply_poll_results(FrameHost &host, double now) {
  // While the window is hidden the answer is left in its channel, to be taken on a later frame.
  if (hidden_in_tray) return;
  const std::optional<int64_t> account = user_id(active_profile);
  // The poll state belongs to one account. It is replaced before the job is polled, so an answer
  // for the previous account is not applied to the new one.
  if (polls.account != account) polls = poll_ui::PollUi::for_account(account);
  JobPoll<poll_ui::SendResult> sent = poll_once(polls.pending_send);
  if (std::holds_alternative<JobLost>(sent)) {
    polls.error = tr("Не удалось создать опрос", "Could not create poll");
  } else if (auto *result = std::get_if<1>(&sent)) {
    if (*result) {
      polls.closing_since = now;
      polls.error.reset();
      // The list jumps to the new poll only if its chat is still the open one.
      if (polls.draft && polls.draft->chat_id == current_chat_id) keep_messages_at_newest = true;
      reload_messages();
      reload_chats();
    } else {
      polls.error = std::move(result->error());
      // The messages are read again after a failure too, so the timeline shows whatever the store
      // holds by then.
      reload_messages();
    }
  }
  tick_polls(host);
}

// Drops the cards whose message is no longer loaded. Messages without a server id have no entry in
// the set, so they keep no card alive.
void MessengerApp::tick_polls(FrameHost &host) {
  std::set<std::string> on_page;
  for (const auto &message : messages)
    if (message.server_message_id) on_page.insert(*message.server_message_id);
  std::erase_if(polls.cards, [&](const auto &entry) { return !on_page.contains(entry.first); });
  if (polls.pending_send) host.request_repaint_after(std::chrono::milliseconds(100));
}

// ---- the timeline's jobs ------------------------------------------------------------------------

void MessengerApp::apply_media_loads(FrameHost &host) {
  if (auto preload = take_answer(media_jobs.video_preload, "video preload worker stopped")) {
    if (*preload) {
      // The ids stay in preloading_videos after a success, which marks them as handled. A failure
      // removes them there, so that they can be handed to a later preload.
      media_jobs.preload_video_ids.clear();
      if (**preload != 0 && current_chat_id) reload_messages();
    } else {
      for (const int64_t id : media_jobs.preload_video_ids)
        media_jobs.preloading_videos.erase(id);
      media_jobs.preload_video_ids.clear();
      if (!hidden_in_tray) status = "Video preload: " + preload->error();
    }
  }

  if (auto page = take_answer(media_jobs.older_page, "older message worker stopped")) {
    // Cleared for any outcome, or the list would go on showing a page on its way.
    media_jobs.older_page_loading = false;
    if (*page) {
      std::set<int64_t> loaded;
      for (const auto &message : messages)
        loaded.insert(message.id);
      // The page may overlap what is loaded by now. Duplicates are removed first, so a page with
      // nothing new counts as the end of the history and stops further requests.
      std::erase_if(**page, [&](const auto &message) { return loaded.contains(message.id); });
      if ((*page)->empty()) {
        older_history_available = false;
      } else {
        const std::optional<int64_t> first =
            messages.empty() ? std::nullopt : std::optional<int64_t>(messages.front().id);
        // The loaded messages are appended to the older page, which then becomes the list. A page
        // of 1, 2, 3 before 4, 5 gives 1 to 5, and the anchor is 4, the former first message, so
        // the view does not jump.
        std::ranges::move(messages, std::back_inserter(**page));
        messages = std::move(**page);
        ++messages_revision;
        if (first) media_jobs.scroll_anchor = first;
      }
    } else if (page->error().find("sign in") != std::string::npos) {
      // An error that asks for a sign-in ends the paging quietly. Other errors go to the status
      // line and leave older history available, so a later request can try again.
      older_history_available = false;
    } else {
      status = "History: " + page->error();
    }
  }

  if (auto preview = take_attachment_answer(media_jobs.text_preview,
                                            "attachment preview worker stopped", host, 80ms)) {
    // Failures are stored as well as previews, so the result for an attachment stays known either
    // way.
    media_jobs.text_previews.insert_or_assign(preview->first, std::move(preview->second));
    host.request_repaint();
  }

  if (auto download = take_attachment_answer(media_jobs.download,
                                             "attachment download worker stopped", host, 50ms)) {
    if (download->second)
      remember_attachment_local_path(download->first, std::filesystem::path(*download->second));
    else
      status = std::move(download->second.error());
    host.request_repaint();
  }
  apply_attachment_action(host);
}

void MessengerApp::apply_attachment_action(FrameHost &host) {
  if (auto done = take_attachment_answer(media_jobs.attachment_action,
                                         "attachment action worker stopped", host, 50ms)) {
    if (!done->second) {
      status = std::move(done->second.error());
    } else {
      // The parts are independent: an action may bring a path, a status, text to copy, or none of
      // them. A cancelled save carries no status and leaves the line as it was.
      if (done->second->path)
        remember_attachment_local_path(done->first, std::filesystem::path(*done->second->path));
      if (done->second->status) status = std::move(*done->second->status);
      if (done->second->copy) host.ctx().copy_text(std::move(*done->second->copy));
    }
    host.request_repaint();
  }
}

// Voice playback is dropped even when the message is not loaded; the rest needs the loaded message
// to find its attachment ids. Unlike reset_media_player, this gives no player back to a pool.
void MessengerApp::release_media_for_message(int64_t message_id) {
  voice_playbacks.erase(message_id);
  const auto message = std::ranges::find(messages, message_id, &client_core::models::Message::id);
  if (message == messages.end() || message->attachments.empty()) return;
  std::set<int64_t> ids;
  for (const auto &attachment : message->attachments)
    ids.insert(attachment.id);
  // Nothing may keep the message's files open: its players are dropped, never pooled.
  if (media_jobs.viewer_player_attachment && ids.contains(*media_jobs.viewer_player_attachment)) {
    media_jobs.viewer_player.reset();
    media_jobs.viewer_player_open.reset();
    media_jobs.viewer_player_attachment.reset();
    media_jobs.viewer_player_location.clear();
    media_jobs.viewer_player_error.reset();
  }
  for (const int64_t id : ids) {
    if (const auto preview = media_jobs.inline_video_previews.find(id);
        preview != media_jobs.inline_video_previews.end()) {
      // The player is prepared for reuse before the preview is erased, although it goes to no pool
      // here.
      preview->second.player.prepare_for_reuse();
      media_jobs.inline_video_previews.erase(preview);
    }
    media_jobs.inline_video_receivers.erase(id);
    media_jobs.inline_video_textures.erase(id);
    media_jobs.inline_video_first_seen.erase(id);
  }
  // Both pools are emptied whole: they may hold players released earlier, and nothing here tells
  // which files those had played.
  viewer_player_pool.clear();
  inline_player_pool.clear();
}

void MessengerApp::remember_attachment_local_path(int64_t attachment_id,
                                                  const std::filesystem::path &path) {
  std::string text;
  // The native path is turned into valid UTF-8 first, because local_path is kept as text.
  common::utf8::append_valid(text, path.native());
  for (auto &message : messages)
    for (auto &attachment : message.attachments)
      if (attachment.id == attachment_id) attachment.local_path = text;
  // The viewer holds its own copy of the attachment, so updating the messages alone would leave it
  // without the new path.
  if (media_jobs.viewer_attachment && media_jobs.viewer_attachment->attachment.id == attachment_id)
    media_jobs.viewer_attachment->attachment.local_path = text;
}

void MessengerApp::reset_media_player() {
  if (media_jobs.viewer_player) {
    // The player goes back to the pool for the next open. Moving it out leaves the optional still
    // engaged, hence the explicit reset on the next line.
    viewer_player_pool.release(std::move(*media_jobs.viewer_player));
    media_jobs.viewer_player.reset();
  }
  // An open on its way finishes on its own thread and its player shuts down there.
  media_jobs.viewer_player_open.reset();
  // The owner, location, error and last frame go together with the player; a kept frame or key
  // would belong to the previous video.
  media_jobs.viewer_player_attachment.reset();
  media_jobs.viewer_player_location.clear();
  media_jobs.viewer_player_error.reset();
  media_jobs.viewer_frame_texture.reset();
  media_jobs.viewer_frame_key.clear();
  media_jobs.viewer_frame = {};
}

} // namespace app
