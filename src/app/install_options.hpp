// The install options: the program's settings that belong to no account, one flat JSON object in
// "install-options.json" in the application data folder, always written together with a second
// copy, "install-options.backup.json".
//
// Invariants: every write replaces a file whole (temporary sibling, flush, rename), the main file
// first and then the backup, so a crash leaves each file either old or new; the bytes are the
// fixed pretty form (keys in byte order, two-space indent, no final newline). A read never fails:
// any JSON object is taken (a key given twice keeps its last value); a missing, damaged or
// non-object file reads as empty, and the keys that may be restored come back from the backup,
// which the read then writes into the main file. Readers and writers take no lock; of two
// overlapping writers the last one wins.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "client_core/localization.hpp"

namespace app::install_options {

// Key to JSON value; std::map keeps the keys in byte order, the order of the file.
using Options = std::map<std::string, nlohmann::json, std::less<>>;

namespace key {
inline constexpr std::string_view language = "Language";
inline constexpr std::string_view auto_updates_selected = "AutoUpdatesSelected";
inline constexpr std::string_view auto_start_selected = "AutoStartSelected";
inline constexpr std::string_view launch_after_install = "LaunchAfterInstall";
inline constexpr std::string_view installed_at_unix = "InstalledAtUnix";
inline constexpr std::string_view setup_completed = "SetupCompleted";
inline constexpr std::string_view setup_completed_at_unix = "SetupCompletedAtUnix";
inline constexpr std::string_view dark_mode = "DarkMode";
inline constexpr std::string_view notifications_enabled = "NotificationsEnabled";
inline constexpr std::string_view chat_wallpaper = "ChatWallpaper";
inline constexpr std::string_view receive_calls_on_device = "ReceiveCallsOnDevice";
inline constexpr std::string_view audio_recording_device = "AudioRecordingDevice";
inline constexpr std::string_view audio_playback_device = "AudioPlaybackDevice";
inline constexpr std::string_view video_recording_device = "VideoRecordingDevice";
inline constexpr std::string_view microphone_volume = "MicrophoneVolume";
inline constexpr std::string_view microphone_automatic_gain = "MicrophoneAutomaticGain";
inline constexpr std::string_view microphone_noise_suppression = "MicrophoneNoiseSuppression";
inline constexpr std::string_view microphone_echo_cancellation = "MicrophoneEchoCancellation";
inline constexpr std::string_view voice_activation_threshold_db = "VoiceActivationThresholdDb";
inline constexpr std::string_view microphone_permission_expires_at =
    "MicrophonePermissionExpiresAt";
inline constexpr std::string_view camera_permission_expires_at = "CameraPermissionExpiresAt";
inline constexpr std::string_view screen_recording = "ScreenRecording";
inline constexpr std::string_view preferences = "Preferences";
} // namespace key

// Larger files read as damaged.
inline constexpr std::size_t max_file_size = 4U << 20;

std::filesystem::path install_options_path();
std::filesystem::path install_options_backup_path();

// ---- files ----------------------------------------------------------------------------------

// The object in the file at `path`, leading byte-order marks skipped; empty on any failure.
Options read_json_options_from_path(const std::filesystem::path &path);
// Creates the parent folders and replaces the file whole with the map's fixed pretty form.
// Callers that follow the Parts ignore the error.
std::expected<void, std::string> write_json_options_to_path(const std::filesystem::path &path,
                                                            const Options &options);
// The bytes `write_json_options_to_path` writes.
std::string format_options(const Options &options);

// The main file with the restorable keys it lacks taken from the backup (the main file is then
// rewritten with them; the backup is left alone).
Options read_install_options();
// The main file, then the backup; the error of the first write that failed.
std::expected<void, std::string> write_install_options(const Options &options);
// Removes what a write killed part-way left beside the two files (older than `age`, or of a writer
// that is gone); the number removed. Run at the start of the interface.
std::size_t remove_stale_temporaries(std::chrono::seconds age);
// Read, edit, then write both files.
std::expected<void, std::string> update_install_options(const std::function<void(Options &)> &edit);

// ---- texts the command line and the options share ---------------------------------------------

// Trimmed and ASCII-lower-cased: "1", "on", "yes" or "true".
bool installer_option_enabled(std::string_view text);

// ---- typed reads ------------------------------------------------------------------------------
// An absent or mistyped key gives the fallback.

bool flag(const Options &options, std::string_view name, bool fallback);
std::optional<std::string> text(const Options &options, std::string_view name);
std::optional<int64_t> integer(const Options &options, std::string_view name);
std::optional<double> number(const Options &options, std::string_view name);

// "Language" through `from_code`; Russian when absent.
client_core::localization::AppLanguage language(const Options &options);
// Clamped to 0.0..2.0; 1.0 when absent.
double microphone_volume(const Options &options);
// Narrowed to 32 bits and clamped to -60..-15; -42 when absent.
float voice_activation_threshold_db(const Options &options);
// "off", "low", "moderate" or "high"; any other text or none reads as "moderate".
std::string_view microphone_noise_suppression(const Options &options);
// The stored end, or 0 when it is not later than `now_unix`.
int64_t microphone_permission_expires_at(const Options &options, int64_t now_unix);

// The audio settings the sound settings write and the calls read.
struct AudioPreferences {
  std::optional<std::string> recording_device;
  std::optional<std::string> playback_device;
  std::optional<std::string> video_device;
  double microphone_volume = 1.0;
  float voice_activation_threshold_db = -42.0F;
  bool receive_calls_on_device = true;
  bool automatic_gain_control = true;
  bool echo_cancellation = true;
  std::string noise_suppression = "moderate";

  bool operator==(const AudioPreferences &) const = default;
};

AudioPreferences audio_preferences(const Options &options);
// Sets the audio keys: device names trimmed (an empty or absent name removes its key), the two
// numbers only when finite. The caller writes both files.
void save_audio_preferences(Options &options, const AudioPreferences &preferences);

// ---- single settings ----------------------------------------------------------------------------
// Each reads the files, changes one key and writes both; a failed write leaves the setting as it
// was on disk (the running program keeps its own value).

// "DarkMode".
void save_dark_mode_preference(bool dark);
// "MicrophonePermissionExpiresAt" in Unix seconds; 0 or below removes the key (none).
void save_microphone_permission_expiry(int64_t unix_seconds);
// "CameraPermissionExpiresAt" in Unix seconds.
void save_camera_permission_expiry(int64_t unix_seconds);
// "ChatWallpaper": the trimmed value, or the key removed when nothing remains; every other key is
// written back unchanged. Failures are not reported.
void save_chat_wallpaper_preference(std::string_view value);

} // namespace app::install_options
