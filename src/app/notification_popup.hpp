// The program's own notification window, for desktops whose notification service cannot show one:
// a separate process of this executable ("--notification-popup FILE") shows one card in the
// bottom-right corner for 7 seconds; a click starts the main program with the chat link.
//
// The parent writes the notification as a JSON payload into "velmora-notifications" inside the
// private runtime folder (0700, ours): each file is created exclusively, without following links,
// with mode 0600, and removed again when writing it or starting the child fails, so no message
// text is left on disk. The child accepts only a regular file of ours with mode 0600 and a single
// link named "notification-{32 hex}.json" directly in that folder, reads it (at most
// `max_payload_bytes`), deletes it and shows the window.
//
// Child life cycle: validating (a rejected path ends the mode silently, the file untouched) ->
// loading (read and delete; an unreadable payload shows the default card) -> showing (a frame
// every 16 ms) -> fading out from 6.58 s -> closed at 7 s, on a click or on a close request.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/desktop_notifications.hpp"

namespace notifications {

inline constexpr std::string_view payload_folder_name = "velmora-notifications";
inline constexpr std::string_view payload_prefix = "notification-";
inline constexpr std::string_view payload_suffix = ".json";
inline constexpr int payload_name_attempts = 16;
inline constexpr std::size_t max_payload_bytes = 4 * 1024 * 1024;
// Inline avatar images larger than this (before decoding) are not drawn.
inline constexpr std::size_t max_inline_avatar_bytes = 2 * 1024 * 1024;

inline constexpr int popup_width = 356;
inline constexpr int popup_height = 112;
inline constexpr float popup_card_inset = 8.0f;
inline constexpr double popup_lifetime_seconds = 7.0;
inline constexpr std::string_view builtin_logo_name = "logo_Velmoro.png";

// ---- the payload --------------------------------------------------------------------------------

// Compact JSON, keys in the record's order.
std::string payload_json(const MessageNotification &notification);
// The record from a payload; none when it is not valid (a repeated key, a missing or mistyped
// required field).
std::optional<MessageNotification> parse_payload(std::string_view text);
// What the popup shows when its payload cannot be read.
MessageNotification default_popup_notification();

// The payload folder in the private runtime folder, created (0700) when missing and refused
// unless it is a real folder of ours with exactly that mode.
std::expected<std::filesystem::path, std::string> payload_directory();

// The random part of a payload name: 16 bytes.
using RandomBytes = std::function<std::array<std::uint8_t, 16>()>;

struct PopupLaunch {
  std::filesystem::path executable; // the running executable when empty
  RandomBytes random;               // the system's random generator when empty
};

// Writes the payload and starts the popup process; returns without waiting for it. The payload
// goes when the popup process ends, whether it read it or not.
// Test step: "notification payload written" (`common::step_hook`), before the process starts.
std::expected<void, std::string> spawn_notification_popup(const MessageNotification &notification);
std::expected<void, std::string> spawn_notification_popup(const MessageNotification &notification,
                                                          const PopupLaunch &launch);

// Removes the payloads older than `age` that a parent killed while starting a popup left
// behind; the number removed. Run at the start of the interface.
std::size_t remove_stale_payloads(std::chrono::seconds age);

// ---- the child ----------------------------------------------------------------------------------

// The payload the child may read: its canonical path, when `path` names an acceptable file.
std::optional<std::filesystem::path> accepted_payload_path(const std::filesystem::path &path);
// Reads and deletes an accepted payload; the default card when it cannot be read or parsed.
MessageNotification take_payload(const std::filesystem::path &accepted);

using PopupRunner = std::function<void(MessageNotification)>;

// The popup mode: false when "--notification-popup" is not among `args` (the program goes on with
// its other modes); true when it is, whether a window was shown or not. `run` shows the window
// (the real one when empty).
bool run_notification_popup_mode(std::span<const std::string> args, const PopupRunner &run = {});
// The same over the process's own command line.
bool run_notification_popup_from_env();

// Shows the popup window until it closes; an error text when no window could be opened.
std::expected<void, std::string> run_notification_popup(MessageNotification notification);

// ---- what the card shows ------------------------------------------------------------------------

struct PopupText {
  std::string title;
  std::string line1;
  std::optional<std::string> line2;
};

// The title and the two body lines for a text area `text_width` points wide.
PopupText popup_text_layout(const MessageNotification &notification, float text_width);
// The avatar's initial: the first letter or digit of the trimmed title in upper case, else "V".
std::string popup_initial(std::string_view title);
// 0..1 at `elapsed` seconds since the first frame: in over 0.18 s, out over the last 0.42 s.
float popup_visibility(double elapsed);
// Where the window's outer top-left goes on a monitor of that size.
std::array<int, 2> popup_position(int monitor_width, int monitor_height, int window_width,
                                  int window_height);

// The starting arguments of the main program after a click: the chat link when a slug is set.
std::vector<std::string> popup_click_arguments(const std::optional<std::string> &slug);

// Pixels of an avatar value for the card: inline PNG or JPEG data as the avatars read it, inline
// SVG (at most `max_inline_avatar_bytes`, rasterised at 256 x 256), the built-in logo, or a file
// that `resolve_notification_avatar_path` accepts, decoded under the avatars' limits. None
// otherwise.
struct AvatarPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba; // straight alpha
};
std::optional<AvatarPixels> load_popup_avatar(std::string_view value);

} // namespace notifications
