// The chat list, the open chat's page and the folders, copied from the store on the interface
// thread with its own client core; and opening a chat, by id or by a public link slug.
#include "app/messenger_app.hpp"

#include <algorithm>
#include <memory>

#include "app/notification_text.hpp"
#include "app/worker_start.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace app {
namespace {

using client_core::models::Chat;
using client_core::models::Message;
using client_core::models::MessageKind;
using client_core::models::MessageStatus;

constexpr std::size_t message_page_size = 100;

// Sizes are compared first, so slugs of different length cost no lower-case copies. "My-Chat" and
// "my-chat" count as the same slug.
bool same_slug(const Chat &chat, std::string_view slug) {
  return chat.public_link_slug && chat.public_link_slug->size() == slug.size() &&
         common::text_case::to_lower_ascii(*chat.public_link_slug) ==
             common::text_case::to_lower_ascii(slug);
}

// An incoming message can carry the unread mark only if the server knows it by id; system messages
// and deleted ones never do.
bool first_unread_candidate(const Message &m) {
  return !m.outgoing && m.status != MessageStatus::read && m.server_message_id && !m.deleted_at &&
         m.kind != MessageKind::system;
}

} // namespace

// ---- chat list --------------------------------------------------------------------------------

void MessengerApp::summarize_last_messages(std::vector<Chat> &list) {
  // Recorded before the core check, so without a core follow_language_in_chat_rows still sees the
  // language as handled and does not start over on each call.
  chats_language = language;
  if (!core) return;
  for (Chat &chat : list) {
    auto last = core->messages_page(chat.id, 1);
    // An unreadable or empty page leaves the chat with the subtitle it came with.
    if (!last || last->empty()) continue;
    const Message &m = last->back();
    if (m.deleted_at) {
      chat.subtitle = tr("Сообщение удалено", "Message deleted");
      continue;
    }
    chat.subtitle = notifications::notification_preview(
        {m.body, m.attachments, m.kind, m.attachments.size(), english(), chat.is_system});
  }
}

void MessengerApp::follow_language_in_chat_rows() {
  if (chats_language == language) return;
  summarize_last_messages(chats);
  ++chats_revision;
}

void MessengerApp::reload_chats() {
  if (!core) return;
  auto read = core->store().chats();
  // A failed read returns before anything is replaced: the old list, members and revision stay in
  // force and only the status changes.
  if (!read) {
    status = read.error().message();
    return;
  }
  std::vector<Chat> loaded = std::move(*read);
  // Must run before the fallback choice and reload_messages below, which both read the discussion
  // maps it refills.
  reload_discussions();
  summarize_last_messages(loaded);

  std::map<int64_t, std::vector<client_core::models::ChatMember>> members;
  for (const Chat &chat : loaded) {
    // A chat whose members cannot be read gets no entry at all, and the title step below then
    // leaves its title alone.
    if (auto list = core->chat_members(chat.id)) members.emplace(chat.id, std::move(*list));
  }
  // The title of a direct chat is the one its maker gave it, which on the other member's side
  // names that member themself: shown there as the chat with its maker instead.
  if (active_profile && active_profile->public_user_id)
    for (Chat &chat : loaded) {
      const auto found = members.find(chat.id);
      if (chat.kind != client_core::models::ChatKind::direct || chat.is_system ||
          found == members.end() ||
          common::utf8::trimmed(chat.title) != active_profile->display_name())
        continue;
      // The first member who is not the user supplies the title. If there is none, the stored
      // title stays.
      for (const client_core::models::ChatMember &m : found->second)
        if (m.public_user_id != *active_profile->public_user_id) {
          chat.title = m.display_name();
          break;
        }
    }
  chats = std::move(loaded);
  ++chats_revision;
  members_by_chat = std::move(members);

  // The open chat survives a reload as long as it is still listed. Otherwise the first chat that
  // is not a discussion is opened, and with no such chat none is open; reload_messages then
  // empties the page.
  if (current_chat_id &&
      std::ranges::any_of(chats, [&](const Chat &c) { return c.id == *current_chat_id; })) {
    reload_messages();
    return;
  }
  reset_inline_video_previews();
  current_chat_id.reset();
  for (const Chat &chat : chats) {
    if (!discussion_chat_ids.contains(chat.id)) {
      current_chat_id = chat.id;
      break;
    }
  }
  reload_messages();
  start_current_chat_video_preload();
}

void MessengerApp::reload_discussions() {
  discussion_chat_ids.clear();
  discussion_infos.clear();
  if (!core) return;
  // An unreadable cache counts as no discussions; the core checks the rules again when it sends.
  auto cached = core->store().discussion_cache();
  if (!cached) return;
  // The id is recorded even when its info is missing. Such a chat is still passed over as a
  // fallback, although discussion_info returns null for it.
  for (auto &[chat_id, info] : *cached) {
    discussion_chat_ids.insert(chat_id);
    if (info) discussion_infos.emplace(chat_id, std::move(*info));
  }
}

const discussions_ui::discussion_types::DiscussionInfo *
MessengerApp::discussion_info(int64_t chat_id) const {
  const auto found = discussion_infos.find(chat_id);
  // The pointer goes into the map, so it must not be kept across reload_discussions, which clears
  // that map.
  return found == discussion_infos.end() ? nullptr : &found->second;
}

void MessengerApp::end_edit_mode() {
  // Without this return, a call outside an edit would replace the text being composed with an
  // empty draft.
  if (!editing_message_id) return;
  editing_message_id.reset();
  composer_text = draft_before_edit.value_or(std::string{});
  draft_before_edit.reset();
}

std::optional<int64_t> MessengerApp::saved_messages_chat_id(std::span<const Chat> list) {
  for (const Chat &chat : list) {
    if (!chat.is_system) continue;
    if (common::text_case::to_lower_ascii(chat.title) == "saved messages" ||
        chat.title == "Избранное")
      return chat.id;
  }
  return std::nullopt;
}

// ---- the open chat's page ---------------------------------------------------------------------

void MessengerApp::reload_messages() {
  // Raised before anything can fail, because the pins, the root post and messages of other chats
  // are dropped even when the page read below fails.
  ++messages_revision;
  pinned_messages.clear();
  discussion_root_post.reset();
  if (!core || !current_chat_id) {
    messages.clear();
    reset_inline_video_previews();
    older_history_available = false;
    selection_mode = false;
    selected_message_ids.clear();
    return;
  }
  const int64_t chat_id = *current_chat_id;
  // What remains belongs to the open chat. An empty list after this therefore means its page is
  // being loaded for the first time, which the code below relies on.
  std::erase_if(messages, [&](const Message &m) { return m.chat_id != chat_id; });
  if (auto pinned = core->store().pinned_messages(chat_id)) pinned_messages = std::move(*pinned);
  // An unreadable post counts as none: the thread shows without it.
  if (discussion_infos.contains(chat_id))
    if (auto post = core->discussion_root(chat_id); post && *post)
      discussion_root_post.emplace(chat_id, std::move(**post));

  std::optional<std::pair<int64_t, int64_t>> anchor;
  // The oldest loaded message is the anchor, and the limit is never below the number already
  // loaded. With 250 messages loaded the limit is 250, with 30 it is 100, so history the user has
  // scrolled back to is not cut to one page.
  if (!messages.empty()) anchor = std::pair{messages.front().sent_at, messages.front().id};
  auto page =
      core->messages_page_from(chat_id, std::max(message_page_size, messages.size()), anchor);
  if (!page) {
    status = page.error().to_string();
    return;
  }

  // `messages` still holds the old list here. The unread mark is set only on a first load, so
  // later reloads do not move it while the user reads.
  if (messages.empty()) {
    const auto unread = std::ranges::find_if(*page, first_unread_candidate);
    first_unread_message_id =
        unread == page->end() ? std::nullopt : std::optional<int64_t>(unread->id);
    all_read = unread == page->end();
    const auto chat = std::ranges::find_if(chats, [&](const Chat &c) { return c.id == chat_id; });
    // A chat with a remote id may always have older messages on the server. A local one has them
    // only if the page came back full: 99 messages mean no more, 100 mean there may be.
    older_history_available =
        (chat != chats.end() && chat->remote_id) || page->size() >= message_page_size;
  }
  messages = std::move(*page);

  // Selected ids that are no longer on the page are dropped, and selection mode ends once none is
  // left.
  std::set<int64_t> kept;
  for (const Message &m : messages)
    if (selected_message_ids.contains(m.id)) kept.insert(m.id);
  selected_message_ids = std::move(kept);
  if (selection_mode && selected_message_ids.empty()) selection_mode = false;
}

// ---- folders ----------------------------------------------------------------------------------

void MessengerApp::reload_chat_folders() {
  if (!core) return;
  auto read = core->store().chat_folders();
  if (!read) {
    status = read.error().message();
    return;
  }
  chat_folders = std::move(*read);
  ++chat_folders_revision;
  // If the open folder no longer exists, the sidebar goes back to the folder overview instead of
  // pointing at a missing id.
  if (const auto folder = sidebar_section.open_folder()) {
    if (std::ranges::none_of(chat_folders, [&](const auto &f) { return f.id == *folder; }))
      sidebar_section = screens::sidebar::SidebarSection::folders();
  }
}

// ---- opening a chat ---------------------------------------------------------------------------

void MessengerApp::select_chat(int64_t chat_id) {
  // The iterator is used again at the end of the method, so nothing in between may replace
  // `chats`, as reload_chats does.
  const auto listed = std::ranges::find_if(chats, [&](const Chat &c) { return c.id == chat_id; });
  const bool known = listed != chats.end();
  // Open voice rooms follow the chat while it is a channel.
  if (calls.ui.rooms.sidebar_chat) {
    if (known && listed->kind == client_core::models::ChatKind::channel)
      calls.ui.rooms.sidebar_chat = chat_id;
    else
      calls.ui.rooms.sidebar_chat.reset();
  }
  stop_outgoing_typing();
  // Selecting the chat that is already open skips this block, so its reply, edit, selection and
  // recording go on.
  if (current_chat_id != chat_id) {
    cancel_video_recording();
    pending_permission.reset();
    if (auto &note = window_layer.voice_note_recording) {
      if (note->recorder) note->recorder->cancel();
      window_layer.voice_note_recording.reset();
    }
    reset_inline_video_previews();
    // An older page of the chat left behind is dropped on its way.
    media_jobs.older_page.reset();
    media_jobs.older_page_loading = false;
    selection_mode = false;
    selected_message_ids.clear();
    window_layer.pending_forward_ids.clear();
    window_layer.pending_forward_preview.clear();
    // A reply, an edit or chosen files belong to the chat they were started in.
    reply_to_message_id.reset();
    // Puts back the draft set aside when the edit began, so the edited message's text does not
    // follow the user into the next chat.
    end_edit_mode();
    media_jobs.attachment_draft.reset();
  }
  current_chat_id = chat_id;
  keep_messages_at_newest = true;
  focus_composer = true;
  // The page reads the chat afresh, so the first unread message is found again.
  messages.clear();
  reload_messages();
  start_current_chat_video_preload();
  // Has to follow reload_messages, which looks for the first unread message. With one found, the
  // view is not held at the newest end.
  if (first_unread_message_id) keep_messages_at_newest = false;
  if (known && listed->remote_id) start_remote_chat_sync(*listed->remote_id, {});
}

void MessengerApp::set_chat_pinned(int64_t chat_id, bool pinned) {
  if (!core) return;
  if (auto done = core->set_chat_pinned(chat_id, pinned); !done) {
    status = done.error().to_string();
    return;
  }
  reload_chats();
  status = pinned ? "Chat pinned." : "Chat unpinned.";
}

bool valid_link_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 64 || slug.front() == '-' || slug.back() == '-') return false;
  // Remembers the last character to refuse double dashes: "a-b" passes, "a--b" fails at its second
  // dash. Bytes outside ASCII fail as well, being neither letter, digit nor dash.
  char previous = 0;
  for (const char c : slug) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter && (c != '-' || previous == '-')) return false;
    previous = c;
  }
  return true;
}

void MessengerApp::select_chat_by_public_link_slug(std::string_view text) {
  std::string_view slug = common::utf8::trim(text);
  while (slug.starts_with('/'))
    slug.remove_prefix(1);
  while (slug.ends_with('/'))
    slug.remove_suffix(1);
  if (slug.empty()) return;
  // Only a well-formed slug is looked up; anything else may have come from any local process.
  if (!valid_link_slug(slug)) {
    status = chat_link_received_text;
    return;
  }

  // A chat already in the list opens at once, without asking the server, and clears any slug still
  // waited for.
  const auto loaded =
      std::ranges::find_if(chats, [&](const Chat &c) { return same_slug(c, slug); });
  if (loaded != chats.end()) {
    requested_chat_slug.reset();
    select_chat(loaded->id);
    status = chat_link_opened_text;
    return;
  }
  requested_chat_slug = std::string(slug);
  if (!core) {
    reload_chats();
    status = chat_link_received_text;
    return;
  }
  // The server is asked off the interface thread, with the job's own connection. A refused thread
  // drops the sender: the slot reads the search as lost.
  auto sender =
      std::make_shared<common::channel::Sender<ChatSearchResult>>(chat_search_job.start());
  (void)start_worker(*this, [path = core->store().path(), endpoint = core->endpoint(),
                             slug = std::string(slug), sender = std::move(sender),
                             wake = waker]() mutable {
    // Starts as not found, so a store that will not open or a failed search still sends an answer
    // and the slot does not stay pending.
    ChatSearchResult result{slug, false};
    if (auto store = client_core::storage::SqliteStore::open(path)) {
      client_core::service::ClientCore job_core(std::move(*store), std::move(endpoint));
      if (auto found = job_core.search_chats(slug))
        result.found =
            std::ranges::any_of(*found, [&](const Chat &c) { return same_slug(c, slug); });
    }
    (void)sender->send(std::move(result));
    // Requested after the send, so the frame it wakes can find the result waiting.
    wake.request();
  });
}

void MessengerApp::apply_chat_search_result() {
  auto polled = chat_search_job.poll();
  if (std::holds_alternative<JobPending>(polled)) return;
  const auto *result = std::get_if<ChatSearchResult>(&polled);
  // The job wrote through its own connection, so a chat it found can appear in `chats` only after
  // this reload. A lost job gives a null `result` and ends at the "received" text.
  reload_chats();
  if (result && result->found) {
    const auto chat =
        std::ranges::find_if(chats, [&](const Chat &c) { return same_slug(c, result->slug); });
    if (chat != chats.end()) {
      // Another link may have been requested while this search ran; its slug is kept, and only the
      // one this result answers is cleared.
      if (requested_chat_slug == result->slug) requested_chat_slug.reset();
      select_chat(chat->id);
      status = chat_link_opened_text;
      return;
    }
  }
  status = chat_link_received_text;
}

} // namespace app
