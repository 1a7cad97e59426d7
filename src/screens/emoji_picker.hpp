// The one emoji picker state of the program: the search, the tabs of the composer's popup and the
// recent list, kept per account in "recent-emoji-{id}.json" beside the shared "recent-emoji.json"
// that serves before any account is known. The first account switched to while the shared file
// exists (and the account has no file of its own) takes it over by a rename, once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "client_core/emoji.hpp"

namespace emoji_picker {

// The files, in the "preferences" folder of the application data folder.
std::filesystem::path shared_recent_path();
std::filesystem::path account_recent_path(int64_t account_id);

struct EmojiPicker {
  std::string search;
  client_core::emoji::RecentEmojis recent;
  std::filesystem::path recent_path;
  std::optional<std::string> history_error;
  bool focus_search = false;
  bool gif_tab = false;
  bool saved_tab = false;
  std::uint8_t category = 1; // Smileys

  // The initial state with the shared file loaded; a failed load leaves the list empty.
  static EmojiPicker make_default();
  // Points the picker at the account's file (moving the shared file there once) and loads it;
  // failures end up in `history_error`.
  void switch_account(int64_t account_id);
};

} // namespace emoji_picker
