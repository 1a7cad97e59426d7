// The sidebar's page and chat filter, and the rules that decide which chats it lists. No toolkit
// here: the panel itself is `app::MessengerApp::sidebar` (sidebar.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "client_core/models.hpp"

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

// Whether a chat is listed: never a discussion; the filter's kinds; the query (already trimmed
// and lower-cased; empty matches everything); and on a folder's page, that folder's chats only.
bool chat_listed(const client_core::models::Chat &chat, const std::set<int64_t> &discussions,
                 ChatFilter filter, std::string_view lowered_query,
                 const std::set<int64_t> *folder_chat_ids);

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

} // namespace screens::sidebar
