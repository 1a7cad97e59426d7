// The hand-off of a verified update package to what installs it: a self-contained package (".run"
// or ".AppImage", any case) goes to a copy of the separate `Updater` program in the update cache,
// anything else to the desktop's opener, and both routes write the update launch log.
//
// Invariants: the package is hashed again just before it is started and refused unless it is
// still the one that was verified; it is made executable for its owner only; the updater copy
// replaces an older one by a rename, never by writing into a file that may be running; the
// updater gets our environment without the variables that would load private libraries or
// plugins, and no descriptor beyond its standard streams; a log file outside our own folders is
// opened only when it is a regular file of ours and not a link; the manifest's signature is left
// beside the package, for the updater checks the bytes again before it runs them. Everything here
// may block on the disk or on a child: it runs on the hand-off's own thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/update_package.hpp"
#include "client_core/child_process.hpp"

namespace app::update_installer {

using update_package::DownloadedUpdate;

inline constexpr std::string_view updater_file_name = "Updater";
inline constexpr std::string_view launch_log_name = "updater.log";
inline constexpr std::string_view temp_log_name = "Velmora-updater.log";

// Which way a package goes, by its extension in any case.
enum class Route { updater, opener };
Route route_for(const std::filesystem::path &package);

// The path of the running executable; the system's text when it cannot be read.
std::expected<std::filesystem::path, std::string> running_executable();

// The command's environment (ours when it names none) without the private runtime variables.
void clear_private_runtime_environment(client_core::child_process::Options &command);

std::filesystem::path update_launch_log_path(const std::filesystem::path &package);
// Appends "[{seconds}] {message}" to the first of the log, the data folder's log and the
// temporary folder's log that opens; failures are silent.
void write_update_launch_log(const std::filesystem::path &log_path, std::string_view message);

// "Updater-{pid}" beside the package, copied from `updater`, with owner read, write and execute.
std::expected<std::filesystem::path, std::string>
prepare_update_helper_copy(const std::filesystem::path &updater,
                           const std::filesystem::path &package);

// Copies, logs and starts the updater found beside `executable` without waiting for it.
std::expected<void, std::string>
launch_updater_process(const std::filesystem::path &package,
                       const std::expected<std::filesystem::path, std::string> &executable);

// "{package}.sig": the manifest's signature, which the updater checks again over the bytes it runs.
std::expected<void, std::string> write_update_signature(const DownloadedUpdate &downloaded);

// Refuses a package whose bytes are no longer the ones verified.
std::expected<void, std::string> check_package_unchanged(const DownloadedUpdate &downloaded);

struct HandOffError {
  std::string text; // shown as a toast
  // The package is not the verified one any more: only a new download can help.
  bool package_refused = false;
};
// The route taken when it worked.
using HandOffResult = std::expected<Route, HandOffError>;

// The whole hand-off, blocking: the updater started, or the desktop's opener run and waited for.
HandOffResult hand_off_update(const DownloadedUpdate &downloaded,
                              const std::expected<std::filesystem::path, std::string> &executable);

// Writes the install options as a read gives them over the backup; while the main file does not
// read as an object the backup is left alone, so a damaged main file never replaces the good copy.
void refresh_install_options_backup();

} // namespace app::update_installer
