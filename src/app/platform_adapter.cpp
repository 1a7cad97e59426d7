/*
 * Hands files, web links and the sound settings over to programs of the Linux desktop. Each public
 * action checks its input, builds a list of launchers in order of preference and passes it to
 * spawn_first_available, which stops at the first one that starts. Showing a file in its folder is
 * different: it waits for a D-Bus answer, so it runs on a detached thread and its outcome is not
 * reported. Other failures come back as text for the user.
 */
#include "app/platform_adapter.hpp"

#include <algorithm>
#include <cstdlib>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

#include "client_core/url.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace platform_adapter {
namespace {

namespace fs = std::filesystem;
namespace cp = client_core::child_process;

// Thread names hold 15 bytes.
constexpr char reveal_thread_name[] = "orvane-reveal-f";
// sizeof counts the terminating NUL, so 16 here means 15 visible bytes. With a longer name
// pthread_setname_np fails and the thread stays unnamed.
static_assert(sizeof reveal_thread_name <= 16);

constexpr cp::Stdio inherited{
    .input = cp::Stream::inherit, .output = cp::Stream::inherit, .error = cp::Stream::inherit};

LauncherCandidate tool(std::string program, std::vector<std::string> args = {}) {
  return {std::move(program), std::move(args)};
}

// Unset and ill-formed values both give an empty string, which sound_settings_candidates treats
// like GNOME.
std::string current_desktop() {
  const char *value = std::getenv("XDG_CURRENT_DESKTOP");
  if (value == nullptr || !common::utf8::valid(value)) return {};
  return value;
}

bool contains(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

// Matches lower-case letters only, so callers lower the desktop name first.
bool is_kde(std::string_view desktop) {
  return contains(desktop, "kde") || contains(desktop, "plasma");
}

// Runs on the reveal thread: waits for dbus-send, then falls back to opening the folder.
void reveal(const std::string &uri, const fs::path &folder) {
  // --print-reply makes dbus-send wait for the answer, at most 1500 ms, so its exit code tells
  // whether a file manager took the call. dbus-send splits array values at commas; file_uri writes
  // a comma as %2C, which keeps the path a single item.
  auto dbus = cp::spawn_from_path(
      {"dbus-send", "--session", "--reply-timeout=1500", "--dest=org.freedesktop.FileManager1",
       "--type=method_call", "--print-reply", "/org/freedesktop/FileManager1",
       "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"},
      {});
  if (dbus && dbus->wait() == 0) return;
  // Opens the folder without selecting the file.
  const LauncherCandidate fallback[] = {tool("gio", {"open", folder.string()}),
                                        tool("xdg-open", {folder.string()})};
  (void)spawn_first_available(fallback, "open attachment folder");
}

} // namespace

// Success means that a program was started, not that it did its work: the exit code is not looked
// at, and later candidates are tried only when a spawn fails. The error lists each attempt, as in
// "Could not open attachment: gio: …; xdg-open: …".
std::expected<void, std::string>
spawn_first_available(std::span<const LauncherCandidate> candidates, std::string_view action) {
  std::string errors;
  for (const LauncherCandidate &candidate : candidates) {
    std::vector<std::string> argv{candidate.program};
    argv.insert(argv.end(), candidate.args.begin(), candidate.args.end());
    auto child = cp::spawn_from_path(argv, inherited);
    if (child) {
      reap_child(std::move(*child));
      return {};
    }
    if (!errors.empty()) errors += "; ";
    errors += candidate.program + ": " + child.error();
  }
  return std::unexpected("Could not " + std::string(action) + ": " + errors);
}

// stat follows symbolic links, so a dangling link is reported as a missing file. The result is
// absolute and free of links, which file_uri and the launchers rely on.
std::expected<fs::path, std::string> existing_canonical_path(const fs::path &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return std::unexpected(std::string("Attachment file was not found on this device."));
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::unexpected("Could not resolve attachment path: " + error.message());
  return canonical;
}

std::string file_uri(const fs::path &canonical) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const unsigned char c : canonical.native()) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    if (kept) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 0xF];
    }
  }
  return uri;
}

// The launchers get the canonical path; it starts with "/", so a file name beginning with "-"
// cannot be taken for an option.
std::expected<void, std::string> open_path_with_system(const fs::path &path) {
  auto canonical = existing_canonical_path(path);
  if (!canonical) return std::unexpected(canonical.error());
  const LauncherCandidate candidates[] = {tool("gio", {"open", canonical->string()}),
                                          tool("xdg-open", {canonical->string()})};
  return spawn_first_available(candidates, "open attachment");
}

bool is_openable_web_link(std::string_view url) {
  // The parser trims and skips tabs and line breaks; what reaches the opener must be exactly what
  // was checked.
  if (std::any_of(url.begin(), url.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the `<= 0x20` test,
        // refusing every non-ASCII address; hence the cast.
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7F;
      }))
    return false;
  // Text that trimming would shorten is refused rather than repaired, because the caller passes on
  // the original string.
  if (!common::utf8::valid(url) || common::utf8::trim(url).size() != url.size()) return false;
  const auto parsed = client_core::url::parse_absolute(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->host.empty();
}

// `action` completes the phrase "Could not …" in both this refusal and the launcher errors.
std::expected<void, std::string> open_web_link(std::string_view url, std::string_view action) {
  if (!is_openable_web_link(url))
    return std::unexpected("Could not " + std::string(action) + ": not a web address");
  const LauncherCandidate browsers[] = {tool("xdg-open", {std::string(url)}),
                                        tool("gio", {"open", std::string(url)})};
  return spawn_first_available(browsers, action);
}

// Success means only that the thread was started. The path checks run before that, so a missing
// file or folder is still reported to the caller.
std::expected<void, std::string> reveal_path_in_folder(const fs::path &path) {
  auto canonical = existing_canonical_path(path);
  if (!canonical) return std::unexpected(canonical.error());
  std::string uri = file_uri(*canonical);
  fs::path folder = canonical->parent_path();
  std::error_code error;
  // The root directory is its own parent, which the comparison catches. The error_code overload
  // keeps is_directory from throwing.
  if (folder.empty() || folder == *canonical || !fs::is_directory(folder, error))
    return std::unexpected(std::string("Attachment parent folder was not found."));
  try {
    // The thread outlives this call, so it owns its strings by move and refers to nothing on the
    // caller's stack. The std::thread constructor throws when no thread can be created, hence the
    // catch.
    std::thread([uri = std::move(uri), folder = std::move(folder)] {
      pthread_setname_np(pthread_self(), reveal_thread_name);
      reveal(uri, folder);
    }).detach();
  } catch (const std::system_error &failure) {
    return std::unexpected("Could not open attachment folder: " + failure.code().message());
  }
  return {};
}

// For use inside Flatpak: flatpak-spawn --host runs the named program outside the sandbox.
std::vector<LauncherCandidate> host_sound_settings_candidates(std::string_view desktop) {
  const std::string lowered = common::text_case::to_lower_ascii(desktop);
  return {is_kde(lowered) ? tool("flatpak-spawn", {"--host", "systemsettings", "kcm_pulseaudio"})
                          : tool("flatpak-spawn", {"--host", "gnome-control-center", "sound"}),
          tool("flatpak-spawn", {"--host", "pavucontrol"})};
}

// Puts the tools of the running desktop first, then the general ones. The name is searched for
// substrings because the variable can hold several names: "ubuntu:GNOME" matches "gnome".
std::vector<LauncherCandidate> sound_settings_candidates(std::string_view desktop) {
  const std::string lowered = common::text_case::to_lower_ascii(desktop);
  std::vector<LauncherCandidate> list;
  if (is_kde(lowered)) {
    for (const char *program : {"systemsettings", "systemsettings5", "kcmshell6", "kcmshell5"})
      list.push_back(tool(program, {"kcm_pulseaudio"}));
  }
  if (contains(lowered, "cinnamon")) list.push_back(tool("cinnamon-settings", {"sound"}));
  if (contains(lowered, "mate")) list.push_back(tool("mate-volume-control"));
  if (contains(lowered, "xfce")) list.push_back(tool("xfce4-mixer"));
  if (contains(lowered, "gnome") || contains(lowered, "unity") || lowered.empty())
    list.push_back(tool("gnome-control-center", {"sound"}));

  // From here on the list is the same for every desktop, so an unknown one still gets candidates.
  list.push_back(tool("pavucontrol"));
  list.push_back(tool("gnome-control-center", {"sound"}));
  for (const char *program : {"systemsettings", "systemsettings5", "kcmshell6", "kcmshell5"})
    list.push_back(tool(program, {"kcm_pulseaudio"}));
  list.push_back(tool("unity-control-center", {"sound"}));
  list.push_back(tool("cinnamon-settings", {"sound"}));
  list.push_back(tool("mate-volume-control"));
  list.push_back(tool("xfce4-mixer"));

  const auto repeats = std::ranges::unique(list);
  list.erase(repeats.begin(), repeats.end());
  return list;
}

std::expected<void, std::string> open_system_sound_settings() {
  const std::string desktop = current_desktop();
  if (std::getenv("FLATPAK_ID") != nullptr) {
    // When flatpak-spawn cannot be started, its error is dropped and the programs inside the
    // sandbox are tried; the caller then sees only their errors.
    if (spawn_first_available(host_sound_settings_candidates(desktop), "open host sound settings"))
      return {};
  }
  return spawn_first_available(sound_settings_candidates(desktop), "open system sound settings");
}

} // namespace platform_adapter
