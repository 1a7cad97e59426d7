#include "screens/emoji_picker.hpp"

#include <system_error>

#include "common/services.hpp"

namespace emoji_picker {
namespace {

std::filesystem::path preferences_folder() {
  return services::app_data_directory() / "preferences";
}

bool metadata_readable(const std::filesystem::path &path) {
  std::error_code error;
  (void)std::filesystem::symlink_status(path, error);
  return !error;
}

} // namespace

std::filesystem::path shared_recent_path() { return preferences_folder() / "recent-emoji.json"; }

std::filesystem::path account_recent_path(int64_t account_id) {
  return preferences_folder() / ("recent-emoji-" + std::to_string(account_id) + ".json");
}

EmojiPicker EmojiPicker::make_default() {
  EmojiPicker picker;
  picker.recent_path = shared_recent_path();
  auto loaded = client_core::emoji::RecentEmojis::load(picker.recent_path);
  if (loaded)
    picker.recent = std::move(*loaded);
  else
    picker.history_error = std::move(loaded.error());
  return picker;
}

void EmojiPicker::switch_account(int64_t account_id) {
  search.clear();
  gif_tab = false;
  saved_tab = false;
  recent_path = account_recent_path(account_id);

  const std::filesystem::path shared = shared_recent_path();
  if (!metadata_readable(recent_path) && metadata_readable(shared)) {
    std::error_code error;
    std::filesystem::rename(shared, recent_path, error);
    if (error) {
      history_error = error.message();
      recent = {};
      return;
    }
  }
  auto loaded = client_core::emoji::RecentEmojis::load(recent_path);
  if (loaded) {
    recent = std::move(*loaded);
    history_error.reset();
  } else {
    recent = {};
    history_error = std::move(loaded.error());
  }
}

} // namespace emoji_picker
