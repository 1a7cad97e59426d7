// The desktop's own tools, started for the screens: open a file with its default application,
// show a file in the file manager (the folder as a fallback) and open the sound settings, also
// from inside a Flatpak sandbox.
//
// Every operation returns at once with success or one English error text. A started tool is never
// waited for on the interface thread: it is handed to a reaper thread. Tools are looked up on the
// PATH and get our standard streams, environment and working folder, and no other descriptor.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/child_process.hpp"

namespace platform_adapter {

// A program looked up on the PATH, with its arguments.
struct LauncherCandidate {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const LauncherCandidate &) const = default;
};

// Starts the first candidate that can be started and reaps it in the background; otherwise
// "Could not {action}: {program}: {error}; …" over every candidate tried.
std::expected<void, std::string>
spawn_first_available(std::span<const LauncherCandidate> candidates, std::string_view action);

using client_core::child_process::reap_child;

// The canonical absolute path of an existing file.
std::expected<std::filesystem::path, std::string>
existing_canonical_path(const std::filesystem::path &path);

// "file://" and the path with every byte outside A-Z a-z 0-9 - . / _ ~ as %XX.
std::string file_uri(const std::filesystem::path &canonical);

std::expected<void, std::string> open_path_with_system(const std::filesystem::path &path);

// True for the only links the program opens: an absolute http or https URL, with no white space
// or control character anywhere.
bool is_openable_web_link(std::string_view url);
// The one gate to the browser: an openable link is handed to xdg-open (or gio open) as one
// argument; anything else is refused with "Could not {action}: not a web address".
std::expected<void, std::string> open_web_link(std::string_view url, std::string_view action);

// Asks the file manager over D-Bus to show the file selected, on a thread of its own; when that
// fails the folder is opened instead, silently.
std::expected<void, std::string> reveal_path_in_folder(const std::filesystem::path &path);

// The candidates for the desktop named by `desktop` (XDG_CURRENT_DESKTOP, any case), outside
// and inside Flatpak: the host attempt first, then the local list.
std::vector<LauncherCandidate> host_sound_settings_candidates(std::string_view desktop);
std::vector<LauncherCandidate> sound_settings_candidates(std::string_view desktop);

std::expected<void, std::string> open_system_sound_settings();

} // namespace platform_adapter
