// The chat info panel: what the selected chat is (banner, action tiles, link, description, shared
// media, members and their roles), floating among the secondary windows or docked at the right
// edge of the main window.
//
// `Panel` is its state in the application; the open flag itself is `OpenSurfaces::chat_info`.
// Every change of form goes through `apply_change`, and every change of the window's width
// through `dock_resize`, so the window is widened once per docking and narrowed only when it did
// grow: a widening counts once a later frame sees the width above the width it was asked at
// (`observe_width`); a window manager that refused it is never narrowed.
//
// The rules here are pure (rights, media counts, banner height, captions, member search, the
// member popup's rows); the drawing is `MessengerApp::chat_info_content` (chat_info_ui.cpp), on
// the interface thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_core/models.hpp"

namespace ui::toolkit {
class Galley;
struct Vec2;
} // namespace ui::toolkit

namespace screens::chat_info {

using client_core::models::Chat;
using client_core::models::ChatMember;
using client_core::models::Message;

inline constexpr std::uint8_t scroll_to_add_members = 0;
inline constexpr std::uint8_t scroll_to_management = 1;
inline constexpr std::uint8_t no_scroll_target = 255;

struct MediaCounts {
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::uint64_t files = 0;
  std::uint64_t audio = 0;
  std::uint64_t links = 0;
  std::uint64_t polls = 0;
  std::uint64_t voice = 0;
  std::uint64_t gifs = 0;
  friend bool operator==(const MediaCounts &, const MediaCounts &) = default;
};
struct Panel {
  // Only meaningful while open; every close clears it.
  bool docked = false;
  // The window grew by the dock's width and has not been narrowed back yet.
  bool widened = false;
  // The width a widening was asked at, until a frame sees the window wider than that.
  std::optional<int> widen_asked_at;
  bool add_members_open = false;
  bool manage_open = false;
  // Which section the scroll area brings into view next frame; reset once read.
  std::uint8_t scroll_target = no_scroll_target;
  // The chat's show-participant-list setting; a chat without an entry shows them.
  std::map<int64_t, bool> show_participants;
  // The shared media counts of the open chat's page, counted again when the page moves on.
  struct MediaMemo {
    int64_t chat_id = 0;
    std::uint64_t messages_revision = 0;
    std::size_t messages = 0;
    MediaCounts counts;
  };
  std::optional<MediaMemo> media;

  bool shows_participants(int64_t chat_id) const {
    const auto found = show_participants.find(chat_id);
    return found == show_participants.end() || found->second;
  }
  // Sign-out: nothing of the account stays.
  void forget_account() {
    add_members_open = false;
    manage_open = false;
    scroll_target = no_scroll_target;
    show_participants.clear();
    media.reset();
  }
};

enum class Change : std::uint8_t {
  open_floating,
  open_docked,
  switch_to_floating,
  switch_to_docked,
  close
};
enum class Resize : std::uint8_t { widen, narrow };

// Sets the flags for the change and says which way the window's width is to go.
Resize apply_change(bool &open, Panel &panel, Change change);
// A frame saw the window this wide: a widening asked at a smaller width has happened.
void observe_width(Panel &panel, int width);
// The inner size to ask the window for (none: leave it), with the flags moved on. Widening is
// asked once per docking; narrowing only after the window was seen to grow, by the dock's width
// from the size at that moment and never below the smallest window.
std::optional<std::array<int, 2>> dock_resize(Panel &panel, std::array<int, 2> inner, bool widen);

// The chat area's right edge and the docked panel's left edge in a content row from `left` to
// `right` (the panel is what remains right of it).
float docked_split(float left, float right);

// ---- rights ------------------------------------------------------------------------------------

struct Rights {
  bool is_owner = false;
  bool can_manage = false;
  bool can_invite = false;
  friend bool operator==(const Rights &, const Rights &) = default;
};
// The signed-in user's rights in the chat: "owner" in any case or the creator's id is the owner;
// the other role tests are exact.
Rights rights(const Chat &chat, std::optional<int64_t> own_id);

// ---- gathering ---------------------------------------------------------------------------------

// Over the loaded page: one link per message with any link, each attachment by its MIME type and
// file name (a GIF first; a voice message's audio counts as a file).
MediaCounts media_counts(std::span<const Message> messages);

// Members whose status is "online" in any ASCII case.
std::size_t online_count(std::span<const ChatMember> members);

// ---- banner and link ---------------------------------------------------------------------------

// W / 3.25 within 124..148.
float banner_height(float width);
// The overshooting ease-out of the banner's appearance (1 at t = 1).
float banner_ease(float t);
// Characters of the title in a banner `width` wide.
std::size_t banner_title_chars(float width);

// The link section shows when the chat has a link and the user is owner, the chat is public, or
// the own role is exactly "moderator", "owner" or "admin".
bool link_section_shown(const Chat &chat, const Rights &rights);
// "@" and the chat's slug (leading "@" removed) when it has a non-blank one, else the link's last
// "/" segment; empty without one.
std::string qr_caption(const Chat &chat, std::string_view link);

// The link of `text` (laid out in `galley`) whose span is under `point`, relative to the galley's
// top-left corner; none beside the links, past a line's end or between lines.
std::optional<std::string> link_at(const ui::toolkit::Galley &galley, std::string_view text,
                                   ui::toolkit::Vec2 point);

// ---- members -----------------------------------------------------------------------------------

// The search text trimmed, without leading "@", lower-cased.
std::string member_search_needle(std::string_view text);
// Whether the lower-cased display name, else the lower-cased username, holds the (non-empty)
// needle.
bool member_matches(const ChatMember &member, std::string_view needle);
// Copies of the members whose lower-cased display name, else username, holds the needle, in the
// input order; an empty needle matches everyone.
std::vector<ChatMember> filtered_members(std::span<const ChatMember> members,
                                         std::string_view search_text);

bool member_is_owner(const Chat &chat, const ChatMember &member);

// What the popup of a member row offers.
struct MemberSwitches {
  bool can_set_role = false;
  bool can_remove = false;
  friend bool operator==(const MemberSwitches &, const MemberSwitches &) = default;
};
MemberSwitches member_switches(const Chat &chat, const ChatMember &member, bool can_manage,
                               std::optional<int64_t> own_id);

enum class RowRole : std::uint8_t { none, owner, admin, moderator };
// The small label of a member row: the owner wins over any role text; other roles are exact.
RowRole row_role(const ChatMember &member, bool is_owner);
enum class PopupRole : std::uint8_t { owner, administrator, moderator, user };
PopupRole popup_role(const ChatMember &member, bool is_owner);

// The rows of a member's management popup.
struct PopupRows {
  bool role_buttons = false; // not for the owner
  bool member_selected = false;
  bool moderator_selected = false;
  bool member_enabled = false;
  bool moderator_enabled = false;
  bool remove_enabled = false;
  bool hint = false; // "Available to admins and moderators"
  friend bool operator==(const PopupRows &, const PopupRows &) = default;
};
PopupRows popup_rows(const ChatMember &member, bool is_owner, const MemberSwitches &switches);

// The part of a list of rows `pitch` apart (a row and the gap after it) that meets [from, to),
// measured from the list's top; the rows in `taller` (ascending indexes) take their extra height
// after them. `before` and `after` are the heights of the rows left out above and below.
struct RowWindow {
  std::size_t first = 0;
  std::size_t last = 0; // past the last one laid out
  float before = 0;
  float after = 0;
  friend bool operator==(const RowWindow &, const RowWindow &) = default;
};
RowWindow rows_in_view(std::size_t count, float pitch,
                       std::span<const std::pair<std::size_t, float>> taller, float from, float to);

// Presence text reserve and the characters of a member row's name in a row `width` wide.
std::size_t member_name_chars(float width, bool presence, bool button);

} // namespace screens::chat_info
