// The contents of the call windows the frame shows (the call screens draw them) and the answers
// the frame reads back: which windows exist in a frame, when they open and close and what their
// buttons lead to is the frame's (call_windows.cpp); what is inside them is the call screens'.
// Each content is a plain function, so the screens can replace one without the frame changing
// and tests can script the answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calls_ui/rooms.hpp"
#include "client_core/call_types.hpp"
#include "client_core/models.hpp"

namespace ui::toolkit {
class Ui;
struct Response;
enum class ResizeEdge : std::uint8_t;
} // namespace ui::toolkit

namespace calls_ui {
class CallEntry;
}

namespace app {

class MessengerApp;

using client_core::call_types::Call;
using client_core::call_types::CallMember;

enum class RoomEditorAnswer { none, save, remove };
enum class InvitationAnswer { none, join, decline };
struct GroupCallAnswer {
  bool start_or_join = false;
  std::optional<int64_t> call_member; // a one-to-one call with this user
};

// What the "Call group" window shows of a group chat.
struct GroupCallView {
  const Call *current = nullptr; // the chat's group call, if any
  std::string_view title;
  std::string_view title_paint; // the chat's background value, for its title's effect
  // The chat's members in list order, the user themself left out.
  std::span<const client_core::models::ChatMember> members;
  bool can_start = false;  // a call may start or be joined from here now
  bool own_joined = false; // the user is joined in `current` (joining only raises its window)
  bool available = false;  // the server offers calls
  bool in_call = false;    // this device is in a call or joining one
  bool &choose_user;       // the choose-a-user page is shown
  bool english = false;
  // The member's avatar texture, none for initials.
  std::function<std::optional<std::uint64_t>(const client_core::models::ChatMember &)> avatar;
};

// How many characters of "@username" a member row of this width shows.
std::size_t group_call_row_name_limit(float row_width);
// One member row of the choose-a-user page: the whole width, 54 points high, avatar and name.
ui::toolkit::Response group_call_member_row(ui::toolkit::Ui &ui,
                                            const client_core::models::ChatMember &member,
                                            std::optional<std::uint64_t> avatar);
// The "Call group" window's content as a user sees it.
GroupCallAnswer group_call_content(ui::toolkit::Ui &ui, GroupCallView &view);

// What the voice room editor shows and edits.
struct RoomEditorView {
  calls_ui::rooms::RoomDraft &draft;
  calls_ui::rooms::RoomPermissions permissions;
  std::vector<std::pair<int64_t, std::string>> members; // user id, display name
  bool busy = false;
  bool english = false;
  int64_t now = 0; // Unix seconds, for the lock section
};
// The editor as a user sees it (calls_ui/room_editor.cpp).
RoomEditorAnswer room_editor_content(ui::toolkit::Ui &ui, RoomEditorView &view);

// The call window's own window as its title bar sees it: whether it fills the screen now, and
// what the title bar asked of it, which the next frame carries out (a native window draws its
// content after the frame's logic).
struct CallWindowFrame {
  bool fullscreen = false;
  bool minimize = false;
  bool start_drag = false;
  std::optional<bool> set_fullscreen;
  // A resize begun on the window's own edge or corner.
  std::optional<ui::toolkit::ResizeEdge> start_resize;
};

struct CallWindowContents {
  std::function<RoomEditorAnswer(ui::toolkit::Ui &, RoomEditorView &)> voice_room_editor;
  // `busy`: a call request is in flight, so neither answer can be given.
  std::function<InvitationAnswer(ui::toolkit::Ui &, const Call &, std::string_view chat_title,
                                 bool busy, bool english)>
      incoming_group_call;
  std::function<GroupCallAnswer(ui::toolkit::Ui &, GroupCallView &)> group_call_window;
  // The call window's content for the call and the own member; the window's requests go into
  // `frame`.
  std::function<void(ui::toolkit::Ui &, MessengerApp &, const Call &, const CallMember &,
                     CallWindowFrame &frame)>
      call_window;

  // Plain contents: labels and buttons.
  static CallWindowContents defaults();
};

// The other screens' way into `MessengerApp::start_voice_call` and `join_group_call`; it lives
// no longer than the state it is made for.
std::shared_ptr<calls_ui::CallEntry> call_entry_for(MessengerApp &app);

} // namespace app
