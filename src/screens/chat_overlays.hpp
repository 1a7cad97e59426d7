// The chat area's overlays around the timeline: the header with its buttons, the group call
// strip, the pinned messages bar, and the reply / edit / forward panel with its attachment chips.
//
// `ChatOverlays` is their state in the application (the pin navigators, the edit's replacement
// files, the pending forward, the call screens' part, the file dialog). The drawing functions run
// inside `MessengerApp::chat_template` on the interface thread; their geometry is pure and lives
// here so it is tested without a frame.
//
// Window size changes are queued in `viewport_commands` while drawing and sent to the frame host
// by the root view after the main screen (`send_viewport_commands`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls_ui/call_entry.hpp"
#include "client_core/models.hpp"
#include "screens/file_dialog.hpp"
#include "screens/message_pins.hpp"
#include "ui/frame_host.hpp"
#include "ui/toolkit/basic_types.hpp"

namespace ui::toolkit {
class Ui;
}
namespace app {
class MessengerApp;
}
namespace screens::chat_area {
struct Layout;
}
namespace chat_panel_styles {
struct Surface;
struct Profile;
} // namespace chat_panel_styles

namespace screens::chat_overlays {

// A file dialog open on a thread of its own, so the window keeps drawing while the user chooses;
// a later frame takes the answer.
struct FilePick {
  struct Answer {
    std::mutex mutex;
    std::optional<std::expected<std::vector<std::string>, std::string>> result;
  };
  std::optional<std::size_t> chip; // the chip it replaces; none: every file
  int64_t message_id = 0;
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
};

// The open chat's pins as last worked out, and what they were worked out from: the list scans
// every loaded message, so it is done again only when the chat, its page, the chat list or the
// language moved on.
struct PinsMemo {
  std::optional<int64_t> chat;
  std::uint64_t messages_revision = 0;
  std::uint64_t chats_revision = 0;
  std::size_t messages = 0;
  std::size_t pinned_messages = 0;
  bool english = false;
  std::vector<message_pins::PinnedEntry> pins;
};

struct ChatOverlays {
  // Per chat id; an entry lives until a pin of its chat changes here, or sign-out.
  std::map<int64_t, message_pins::PinNavigation> pin_navigation;
  std::optional<PinsMemo> pins_memo;
  // The message the timeline is to bring into view (taken by the timeline).
  std::optional<int64_t> scroll_to_message_id;
  // The files that replace the edited message's attachments while `replacing_attachments`.
  std::vector<std::string> replacement_files;
  bool replacing_attachments = false;
  bool search_in_chat_open = false;
  // The search window's field takes the keyboard when the window opens.
  bool focus_search_in_chat = false;
  std::vector<app::ViewportCommand> viewport_commands;
  // None until first used: then the desktop portal's dialog (tests install their own).
  std::shared_ptr<file_dialog::FileDialog> file_dialog;
  std::optional<FilePick> file_pick;
  calls_ui::CallScreens calls;

  // Sign-out: nothing of the account stays (the dialog and the call entry points do).
  void forget_account() {
    pin_navigation.clear();
    pins_memo.reset();
    scroll_to_message_id.reset();
    replacement_files.clear();
    replacing_attachments = false;
    file_pick.reset(); // its thread ends on its own; the answer goes unread
    search_in_chat_open = false;
    calls.call_user_id.reset();
    calls.calls.clear();
    calls.group_calls.clear();
    calls.group_call_window_chat_id.reset();
    calls.group_call_choosing_user = false;
  }
};

// Hands the queued window commands to the host.
void send_viewport_commands(app::MessengerApp &app, app::FrameHost &host);

// ---- header -------------------------------------------------------------------------------------

inline constexpr int min_window_width = 900;
inline constexpr int chat_info_width = 360;

// The inner size after widening for the docked chat info, and after narrowing back.
std::array<int, 2> widened_size(std::array<int, 2> inner);
std::array<int, 2> narrowed_size(std::array<int, 2> inner);

// Whether the header has four buttons (a call or voice rooms button) for this chat.
bool four_buttons(const client_core::models::Chat *chat);
// The right edge of the title's click area.
float title_area_right(const ui::toolkit::Rect &header, bool four);

// "{group call} · {participants}: {n} · {Join|Return}".
std::string call_strip_text(std::string_view group_call, std::string_view participants,
                            std::size_t present, std::string_view action);

// ---- pinned bar -------------------------------------------------------------------------------

struct PinBarGeometry {
  ui::toolkit::Rect bar;
  ui::toolkit::Rect unpin;
  ui::toolkit::Rect tab;
  ui::toolkit::Rect icon;
  float centre = 0;
};
PinBarGeometry pin_bar_geometry(float content_left, float content_width, float y0);
// "Pinned" for one pin, else "Pinned {k+1}/{n}".
std::string pin_label(std::string_view pinned, std::size_t index, std::size_t count);

// ---- the edit panel's chip grid -----------------------------------------------------------------

struct ChipGrid {
  std::size_t columns = 1;
  std::size_t rows = 0;
  float chip_width = 132;
  float first_row = 2; // from the grid's top to the first chip row
  float height = 46;   // the whole panel: the strip and the grid above it
};
// The grid for `count` chips in a panel `panel_width` wide; no chips (count 0) give the bare
// 46-point strip. The column count comes from the inner width alone, so the panel is always tall
// enough for the rows the chips take. A `labelled` grid (the chosen files) keeps a band for its
// label above the chips.
inline constexpr float chip_label_band = 16;
ChipGrid chip_grid(float panel_width, std::size_t count, bool labelled = false);
ui::toolkit::Rect chip_rect(const ChipGrid &grid, float inner_left, float grid_top, std::size_t i);

// ---- drawing (chat_header.cpp, pinned_bar.cpp, composer_panel.cpp) ------------------------------

struct FrameParts {
  const client_core::models::Chat *chat = nullptr;
  ui::toolkit::Rect area;
  const screens::chat_area::Layout *layout = nullptr;
  const chat_panel_styles::Surface *header = nullptr;  // adapted to the header's backdrop
  const chat_panel_styles::Profile *profile = nullptr; // of the current theme
};

void paint_header(app::MessengerApp &app, ui::toolkit::Ui &ui, const FrameParts &parts, double now);
// The running call of the open group, if any.
const calls_ui::Call *open_group_call(const app::MessengerApp &app,
                                      const client_core::models::Chat *chat);
void paint_call_strip(app::MessengerApp &app, ui::toolkit::Ui &ui, const FrameParts &parts,
                      const calls_ui::Call &call, double now);
// The pins of the open chat and the shown one (step 1 of the bar), run at layout time.
struct ShownPin {
  std::vector<message_pins::PinnedEntry> pins;
  std::size_t index = 0;
};
std::optional<ShownPin> shown_pin(app::MessengerApp &app);
// `message_pins::active_pinned_messages`, worked out again only when its inputs moved on.
const std::vector<message_pins::PinnedEntry> &current_pins(app::MessengerApp &app);
void paint_pinned_bar(app::MessengerApp &app, ui::toolkit::Ui &ui, const FrameParts &parts,
                      const ShownPin &shown, double now);
// The grid height the edit panel needs above its strip, 0 without a grid.
float preview_extra_height(const app::MessengerApp &app, float panel_width);
void paint_preview_panel(app::MessengerApp &app, ui::toolkit::Ui &ui, const FrameParts &parts,
                         std::string_view title, std::string_view body, double now);

} // namespace screens::chat_overlays
