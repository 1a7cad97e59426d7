/*
 * Keeps the program's options as one JSON object in two files, a main one and a backup in the same
 * folder. Nothing is cached: each read loads both files, fills listed keys missing from the main
 * file out of the backup and writes the repaired main file back. A change reads the whole set,
 * edits it and writes it to both files, so keys this code does not know survive an edit. The typed
 * readers work on a set already loaded and turn a missing or mistyped value into a default or no
 * value.
 */
#include "app/install_options.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include "common/json.hpp"

#include "common/atomic_file.hpp"
#include "common/private_folder.hpp"
#include "common/services.hpp"
#include "common/strict_json.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace app::install_options {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
// Not secret, but nothing another user needs to read either.
constexpr mode_t file_mode = 0600;

// The keys a damaged main file gets back from the backup, in the order they are looked at.
constexpr std::array<std::string_view, 18> restorable_keys = {
    key::chat_wallpaper,
    key::language,
    key::auto_updates_selected,
    key::auto_start_selected,
    key::launch_after_install,
    key::dark_mode,
    key::setup_completed,
    key::notifications_enabled,
    key::microphone_permission_expires_at,
    key::audio_recording_device,
    key::audio_playback_device,
    key::video_recording_device,
    key::microphone_volume,
    key::microphone_automatic_gain,
    key::microphone_noise_suppression,
    key::microphone_echo_cancellation,
    key::voice_activation_threshold_db,
    key::screen_recording,
};

constexpr std::array<std::string_view, 4> noise_levels = {"off", "low", "moderate", "high"};

// Answers nothing for a file that cannot be opened, fails while being read or passes the size
// limit. The limit is checked after each chunk, so a huge file costs at most one chunk beyond it.
std::optional<std::string> read_limited(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes;
  char chunk[16384];
  // The last, short read fails but still delivers bytes, hence the gcount test. A file of 20000
  // bytes arrives as 16384, then 3616, and the next read of 0 ends the loop.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    bytes.append(chunk, static_cast<std::size_t>(file.gcount()));
    if (bytes.size() > max_file_size) return std::nullopt;
  }
  if (file.bad()) return std::nullopt;
  return bytes;
}

// The pointer leads into the given options and is valid only while that entry stays. A stored JSON
// null is still found; nullptr means the key is absent.
const nlohmann::json *find(const Options &options, std::string_view name) {
  const auto entry = options.find(name);
  return entry == options.end() ? nullptr : &entry->second;
}

// An empty or blank name removes the key, which device() then reads as no device chosen.
void set_device(Options &options, std::string_view name, const std::optional<std::string> &value) {
  const std::string_view trimmed = value ? common::utf8::trim(*value) : std::string_view();
  if (trimmed.empty()) {
    options.erase(std::string(name));
  } else {
    options.insert_or_assign(std::string(name), std::string(trimmed));
  }
}

std::optional<std::string> device(const Options &options, std::string_view name) {
  auto value = text(options, name);
  if (!value) return std::nullopt;
  std::string trimmed = common::utf8::trimmed(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

} // namespace

fs::path install_options_path() { return services::app_data_directory() / "install-options.json"; }

// Only the file name is replaced, so both files share a folder; remove_stale_temporaries relies on
// that when it searches just the main file's folder.
fs::path install_options_backup_path() {
  return install_options_path().replace_filename("install-options.backup.json");
}

// A missing, oversized or broken file and JSON that is not an object all give the same empty set,
// so a caller cannot tell them apart. For the main file, that is what lets the backup fill in.
Options read_json_options_from_path(const fs::path &path) {
  const auto bytes = read_limited(path);
  if (!bytes) return {};
  std::string_view body = *bytes;
  while (body.starts_with(byte_order_mark))
    body.remove_prefix(byte_order_mark.size());
  // Any JSON text: a key written twice keeps its last value rather than costing the whole file.
  auto parsed = common::strict_json::parse_keeping_last(body);
  if (!parsed || !parsed->is_object()) return {};
  Options options;
  for (auto &[name, value] : parsed->items())
    options.emplace(name, std::move(value));
  return options;
}

std::string format_options(const Options &options) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto &[name, value] : options)
    object[name] = value;
  // Text that is not UTF-8 (a device name from the system) is written as U+FFFD, never refused.
  return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The result of making the folder is ignored, because the write that follows reports its own
// failure.
std::expected<void, std::string> write_json_options_to_path(const fs::path &path,
                                                            const Options &options) {
  // The data folder also holds the databases: whatever makes it first makes it private.
  if (path.has_parent_path()) (void)common::private_folder::create(path.parent_path());
  return common::atomic_file::write(path, format_options(options), file_mode);
}

// The backup fills gaps only; a value in the main file wins even when its type is wrong. With
// dark_mode in both files and language only in the backup, dark_mode stays and language is added.
// Keys outside restorable_keys come from the main file alone. A listed key must therefore be
// removed from both files, or the next read brings it back.
Options read_install_options() {
  const fs::path main_path = install_options_path();
  Options main = read_json_options_from_path(main_path);
  const Options backup = read_json_options_from_path(install_options_backup_path());
  bool restored = false;
  for (const std::string_view name : restorable_keys) {
    if (main.contains(name)) continue;
    if (const nlohmann::json *value = find(backup, name)) {
      main.emplace(std::string(name), *value);
      restored = true;
    }
  }
  // A failed write does not matter to the caller, who gets the merged set either way; the next
  // read then repairs again.
  if (restored) (void)write_json_options_to_path(main_path, main);
  return main;
}

// The backup is written even when the main file failed, so one good copy may still be kept. If
// both fail, the main file's error is the one returned.
std::expected<void, std::string> write_install_options(const Options &options) {
  auto main = write_json_options_to_path(install_options_path(), options);
  auto backup = write_json_options_to_path(install_options_backup_path(), options);
  if (!main) return main;
  return backup;
}

// The folder holds other data too, so the filter admits only the names of the two option files.
std::size_t remove_stale_temporaries(std::chrono::seconds age) {
  const fs::path main = install_options_path();
  const fs::path backup = install_options_backup_path();
  return common::atomic_file::remove_stale_temporaries(
      main.parent_path(),
      [&](std::string_view name) {
        return name == main.filename().native() || name == backup.filename().native();
      },
      age);
}

std::expected<void, std::string>
update_install_options(const std::function<void(Options &)> &edit) {
  // The edit works on the restored set, so writing it back cannot lose a listed key that only the
  // backup still had.
  Options options = read_install_options();
  edit(options);
  return write_install_options(options);
}

// Case and surrounding blanks do not count: " Yes " is on, while "2", "enabled" and an empty value
// are off.
bool installer_option_enabled(std::string_view value) {
  const std::string word = common::text_case::to_lower_ascii(common::utf8::trim(value));
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

// Only a JSON boolean counts; a stored 1 or "true" gives the fallback.
bool flag(const Options &options, std::string_view name, bool fallback) {
  const nlohmann::json *value = find(options, name);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

std::optional<std::string> text(const Options &options, std::string_view name) {
  const nlohmann::json *value = find(options, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A value that does not convert to a 64-bit integer is treated like a missing one, and the reason
// is dropped.
std::optional<int64_t> integer(const Options &options, std::string_view name) {
  const nlohmann::json *value = find(options, name);
  if (value == nullptr) return std::nullopt;
  auto read = common::strict_json::as<int64_t>(*value, name);
  if (!read) return std::nullopt;
  return *read;
}

// Whole numbers are accepted as well, so a stored 1 reads as 1.0.
std::optional<double> number(const Options &options, std::string_view name) {
  const nlohmann::json *value = find(options, name);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

client_core::localization::AppLanguage language(const Options &options) {
  return client_core::localization::app_language::from_code(
      text(options, key::language).value_or("ru"));
}

// Missing means 1.0, and a stored value is pulled into range: 2.5 becomes 2.0 and -1 becomes 0.
double microphone_volume(const Options &options) {
  return std::clamp(number(options, key::microphone_volume).value_or(1.0), 0.0, 2.0);
}

float voice_activation_threshold_db(const Options &options) {
  // Clamped while still a double: a stored 1e300 does not fit a float.
  const double value = number(options, key::voice_activation_threshold_db).value_or(-42.0);
  return static_cast<float>(std::clamp(value, -60.0, -15.0));
}

// Returns the entry of noise_levels and not the text just read, because a view of that local
// string would dangle. The match is exact, so "High" falls back to "moderate".
std::string_view microphone_noise_suppression(const Options &options) {
  const auto value = text(options, key::microphone_noise_suppression);
  if (value) {
    for (const std::string_view level : noise_levels)
      if (*value == level) return level;
  }
  return "moderate";
}

// The end itself already counts as expired: at 1000, a stored 1500 is returned, while 1000 or a
// missing value gives 0.
int64_t microphone_permission_expires_at(const Options &options, int64_t now_unix) {
  const int64_t end = integer(options, key::microphone_permission_expires_at).value_or(0);
  return end > now_unix ? end : 0;
}

// Cannot fail: each field has its own default, so one bad value does not cost the others.
AudioPreferences audio_preferences(const Options &options) {
  AudioPreferences preferences;
  preferences.recording_device = device(options, key::audio_recording_device);
  preferences.playback_device = device(options, key::audio_playback_device);
  preferences.video_device = device(options, key::video_recording_device);
  preferences.microphone_volume = microphone_volume(options);
  preferences.voice_activation_threshold_db = voice_activation_threshold_db(options);
  preferences.receive_calls_on_device = flag(options, key::receive_calls_on_device, true);
  preferences.automatic_gain_control = flag(options, key::microphone_automatic_gain, true);
  preferences.echo_cancellation = flag(options, key::microphone_echo_cancellation, true);
  preferences.noise_suppression = std::string(microphone_noise_suppression(options));
  return preferences;
}

// Changes only the given set; the caller has to write it. Cleared devices are erased from the set,
// not stored as empty text.
void save_audio_preferences(Options &options, const AudioPreferences &preferences) {
  options.insert_or_assign(std::string(key::receive_calls_on_device),
                           preferences.receive_calls_on_device);
  set_device(options, key::audio_recording_device, preferences.recording_device);
  set_device(options, key::audio_playback_device, preferences.playback_device);
  set_device(options, key::video_recording_device, preferences.video_device);
  // JSON has no NaN or infinity, and the library would write null. Skipping such a value leaves
  // the earlier one in place.
  if (std::isfinite(preferences.microphone_volume))
    options.insert_or_assign(std::string(key::microphone_volume), preferences.microphone_volume);
  options.insert_or_assign(std::string(key::microphone_automatic_gain),
                           preferences.automatic_gain_control);
  options.insert_or_assign(std::string(key::microphone_noise_suppression),
                           preferences.noise_suppression);
  options.insert_or_assign(std::string(key::microphone_echo_cancellation),
                           preferences.echo_cancellation);
  if (std::isfinite(preferences.voice_activation_threshold_db))
    options.insert_or_assign(std::string(key::voice_activation_threshold_db),
                             static_cast<double>(preferences.voice_activation_threshold_db));
}

// An empty value erases the key, and the set goes to both files because a wallpaper left in the
// backup would be restored by the next read. Write errors are ignored.
void save_chat_wallpaper_preference(std::string_view value) {
  Options current = read_install_options();
  const std::string_view trimmed = common::utf8::trim(value);
  if (trimmed.empty())
    current.erase(std::string(key::chat_wallpaper));
  else
    current.insert_or_assign(std::string(key::chat_wallpaper), std::string(trimmed));
  (void)write_json_options_to_path(install_options_path(), current);
  (void)write_json_options_to_path(install_options_backup_path(), current);
}

} // namespace app::install_options

namespace app::install_options {

void save_dark_mode_preference(bool dark) {
  (void)update_install_options(
      [dark](Options &o) { o.insert_or_assign(std::string(key::dark_mode), dark); });
}

void save_microphone_permission_expiry(int64_t unix_seconds) {
  (void)update_install_options([unix_seconds](Options &o) {
    // Zero or less means no permission is stored. The erase lasts because the update rewrites the
    // backup too, and this key is one that a read restores from there.
    if (unix_seconds <= 0)
      o.erase(std::string(key::microphone_permission_expires_at));
    else
      o.insert_or_assign(std::string(key::microphone_permission_expires_at), unix_seconds);
  });
}

void save_camera_permission_expiry(int64_t unix_seconds) {
  (void)update_install_options([unix_seconds](Options &o) {
    // Zero is stored here and not erased. The key is not in restorable_keys, so reads take it from
    // the main file only.
    o.insert_or_assign(std::string(key::camera_permission_expires_at), unix_seconds);
  });
}

} // namespace app::install_options
