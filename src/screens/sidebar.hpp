// The sidebar's page and chat filter, and the rules that decide which chats it lists. No toolkit
// here: the panel itself is `app::MessengerApp::sidebar` (sidebar.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/models.hpp"
#include "common/channel.hpp"

namespace screens::sidebar {

// Which chats the list shows; it holds on every page.
enum class ChatFilter : std::uint8_t { All, Channels, ChatsAndGroups };

// The page the sidebar shows: the chat list, the list of folders, or one folder's chats.
struct SidebarSection {
  enum class Page : std::uint8_t { Chats, Folders, Folder };
  Page page = Page::Chats;
  int64_t folder_id = 0; // the Folder page's folder

  static SidebarSection chats() { return {}; }
  static SidebarSection folders() { return {Page::Folders, 0}; }
  static SidebarSection folder(int64_t id) { return {Page::Folder, id}; }
  std::optional<int64_t> open_folder() const {
    return page == Page::Folder ? std::optional<int64_t>(folder_id) : std::nullopt;
  }
  friend bool operator==(const SidebarSection &, const SidebarSection &) = default;
};

// The page transition restarts whenever any of these changes.
struct TransitionKey {
  SidebarSection section;
  ChatFilter filter = ChatFilter::All;
  std::optional<int64_t> voice_rooms_channel;
  friend bool operator==(const TransitionKey &, const TransitionKey &) = default;
};

// A chat's title, list preview and description in lower case, made once per list load rather
// than on every keystroke.
struct LoweredChatTexts {
  std::string title;
  std::string subtitle;
  std::string description;
  explicit LoweredChatTexts(const client_core::models::Chat &chat);
  // True for an empty query, else whether one of the three (tried in that order) holds it.
  bool matches(std::string_view lowered_query) const;
};

// The same for a chat whose texts are not kept lower-cased; the query is already trimmed and
// lower-cased.
bool chat_matches(const client_core::models::Chat &chat, std::string_view lowered_query);

// Whether a chat is listed: never a discussion; the filter's kinds; the query (already trimmed
// and lower-cased; empty matches everything); and on a folder's page, that folder's chats only.
// `lowered` holds the chat's texts when the caller keeps them.
bool chat_listed(const client_core::models::Chat &chat, const std::set<int64_t> &discussions,
                 ChatFilter filter, std::string_view lowered_query,
                 const std::set<int64_t> *folder_chat_ids,
                 const LoweredChatTexts *lowered = nullptr);

// A filter pill looks selected only on the chat list, with no voice rooms open.
inline bool pill_selected(const SidebarSection &section, ChatFilter current, ChatFilter own,
                          bool voice_rooms_open) {
  return section.page == SidebarSection::Page::Chats && !voice_rooms_open && current == own;
}

// The header's search field for the width left in the row beside the menu button.
inline float search_field_width(float available) {
  if (available > 190.0f) {
    const float w = available - 62.0f;
    return w < 124.0f ? 124.0f : (w > 248.0f ? 248.0f : w);
  }
  return available > 96.0f ? available : 96.0f;
}

// ---- the server search ------------------------------------------------------------------------

// The typed text must rest this long before the server is asked.
inline constexpr double search_pause_seconds = 0.32;

// What one search worker sends, once: the chats the server found (already stored locally), the
// users it found, and one line per failed step.
struct SidebarSearchResult {
  std::vector<client_core::models::Chat> chats;
  std::vector<client_core::models::UserSearchResult> users;
  std::vector<std::string> errors;
};

// Whether a trimmed query goes to the server: two characters or more after its leading "@"s
// (it is sent with them).
bool server_query_qualifies(std::string_view query);

// The search field's server half. At most one worker runs; a change of the text never stops it,
// its late result is dropped instead. Time is the interface clock in seconds, passed in by the
// caller, and the worker is started through the starter given, so that both can be stepped.
struct SidebarSearch {
  using Receiver = common::channel::Receiver<SidebarSearchResult>;
  // Starts a worker for the query; gives the receiver of its one result.
  using Starter = std::function<Receiver(const std::string &query)>;
  struct Running {
    Receiver receiver;
    std::string query;
  };

  std::string last_seen_query; // the trimmed text as of the previous frame
  double last_change_time = 0;
  std::optional<Running> running;
  std::string completed_query; // the query whose users are shown; empty for none
  std::vector<client_core::models::UserSearchResult> found_users;
  std::optional<std::string> error;
  // Workers for the last seen query that ended without a result. One is started again after
  // a new pause; after a second loss only "Retry" starts one, never one per frame.
  int lost_workers = 0;
  // Tests put their own here; empty: the application's worker.
  Starter starter;

  // One frame: follows the text, takes a finished result and starts a search when the rules
  // hold. True when a result was accepted (its chats are in the store: reload the list).
  bool update(std::string_view text, double now, std::string_view stopped_text,
              const Starter &start);
  // Starts the worker for the query, dropping the receiver of any running one.
  void start(std::string query, const Starter &start);
  // "Retry": a search for the text at once, pause and completed query aside, unless one runs.
  void retry(std::string_view text, const Starter &start);
  // Seconds until the pause ends and a search starts; none when none is waiting or it is due.
  std::optional<double> wait_left(double now) const;
};

// The users section above the chat list while a query is typed, as lines from the section's
// top: what each shows and where. The chat list follows the last line.
struct SectionLine {
  enum class Kind { users_label, searching, user, no_users, error, retry, chats_label };
  Kind kind = Kind::users_label;
  std::size_t user = 0; // the found user of a user line
  float top = 0;
  float height = 0; // the line's own height; the space after it is not part of it
};
struct SectionLayout {
  std::vector<SectionLine> lines;
  float height = 0; // from the section's top to the chat list
};
inline constexpr float kSectionTextHeight = 15;
inline constexpr float kUserRowHeight = 62;
inline constexpr float kRetryButtonHeight = 34;
SectionLayout users_section_layout(const SidebarSearch &search);

// "@" and the username without its leading "@"s, on one line.
std::string user_row_name(std::string_view username);
// The trimmed "first last", on one line; empty when both are.
std::string user_row_full_name(std::string_view first, std::string_view last);

} // namespace screens::sidebar
