// Steps 13 to 16 of the frame, right after the call tick: the voice room editor, the incoming
// group call window, the group call window and, for an active call, the in-window call area,
// the call window and the desktop call overlay. The frame decides which windows exist and what
// their answers do; the call screens draw what is inside (`CallWindowContents`).
#include "app/messenger_app.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "calls_ui/call_entry.hpp"
#include "calls_ui/calls_ui.hpp"
#include "calls_ui/voice_widget.hpp"
#include "calls_ui/window.hpp"
#include "screens/client_preferences_ui.hpp"
#include "ui/avatars.hpp"
#include "ui/chat_rows.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {
namespace {

namespace ca = client_core::call_types::call_action;
using client_core::call_types::CallAction;
namespace tk = ui::toolkit;

constexpr std::string_view group_call_window_id = "velmora-group-call";
// The embedded window takes its id from this text, not from its title, which changes with the
// language.
constexpr std::string_view embedded_call_window_id = "velmora-call-window-embedded";
constexpr std::string_view call_area_id = "velmora-call-area";
// The embedded call window's content height: 550 points less its frame's margins.
constexpr float embedded_call_window_height = 550.0f - 32.0f;

// Matches on the remote id, so a chat that has none is passed over. The result points into the
// caller's list and holds only while that list is unchanged; it is null when no chat matches.
const client_core::models::Chat *chat_by_remote_id(std::span<const client_core::models::Chat> chats,
                                                   std::string_view remote_id) {
  for (const auto &chat : chats)
    if (chat.remote_id && *chat.remote_id == remote_id) return &chat;
  return nullptr;
}

// Copies the four channels as they stand, with no conversion of the alpha.
calls_ui::Rgba rgba(tk::Color32 c) { return {c.r, c.g, c.b, c.a}; }

// The call text colour of the pill and the call window's own fixed colours.
constexpr tk::Color32 call_text = tk::Color32::from_rgb(236, 242, 250);
constexpr tk::Color32 call_background = tk::Color32::from_rgb(16, 21, 30);
const tk::Color32 call_border = tk::Color32::from_rgba_unmultiplied(222, 234, 250, 132);

// The pill's one frameless button: its text alone, in the call text colour.
tk::Response pill_button(tk::Ui &ui, const std::string &text) {
  // Laid out before anything is allocated, since the text's size decides the size of the clickable
  // box.
  const auto galley =
      ui.ctx().fonts().layout_text(text, ui.style().font(tk::TextStyle::button), call_text);
  // The box is at least 16 points high and the text is centred in it: a text 14 high gets a box of
  // 16 and starts 1 point below its top.
  const tk::Vec2 size{galley->size().x, std::max(galley->size().y, 16.0f)};
  tk::Response r = ui.allocate_response(size, tk::Sense::click_only());
  ui.painter().galley({r.rect.min.x, r.rect.center().y - galley->size().y / 2}, galley, call_text);
  if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), "call-pill", r);
  return r;
}

// Lets the call screens start and join calls without knowing the app: both methods pass the
// request on to the MessengerApp methods of the same name and drop the screens argument.
class AppCallEntry final : public calls_ui::CallEntry {
public:
  explicit AppCallEntry(MessengerApp &app) : app_(app) {}
  void start_voice_call(calls_ui::CallScreens &, int64_t user_id, double now) override {
    app_.start_voice_call(user_id, now);
  }
  void join_group_call(calls_ui::CallScreens &, const Call &call, tk::Context &ctx,
                       double now) override {
    app_.join_group_call(call, ctx, now);
  }

private:
  // Not owned: the app has to outlive this entry.
  MessengerApp &app_;
};

} // namespace

// The entry is shared, but it holds a plain reference, so no copy of the pointer may be used after
// the app is gone.
std::shared_ptr<calls_ui::CallEntry> call_entry_for(MessengerApp &app) {
  return std::make_shared<AppCallEntry>(app);
}

// ---- the two ways a call starts ----------------------------------------------------------------

void MessengerApp::start_voice_call(int64_t user_id, double now) {
  // Sends nothing itself. It checks that a call may start, leaves the action in pending_action and
  // asks for the microphone. Leaving a call or saving a room goes straight to c.action instead.
  calls_ui::CallsUi &c = calls.ui;
  if (!c.snapshot.available) {
    status = tr("Голосовой сервер ещё не настроен.", "Voice server is not configured yet.");
    return;
  }
  // A request still under way refuses with the same text as an existing call, even when the
  // snapshot lists no call yet.
  if (!c.snapshot.calls.empty() || c.busy) {
    status = tr("Сначала завершите текущий звонок", "Leave your current call first");
    return;
  }
  // Set before the microphone is asked for, so the action is already in place whatever the request
  // does at once. An earlier pending action is replaced.
  c.pending_action = CallAction{ca::Create{user_id}};
  request_microphone_access(now);
}

void MessengerApp::join_group_call(const Call &call, tk::Context &ctx, double now) {
  (void)ctx;
  // Three outcomes: a user already in this call gets its window brought forward, a user with media
  // running or connecting is refused with a status text, and otherwise a Join is left pending
  // behind the microphone request.
  calls_ui::CallsUi &c = calls.ui;
  // This has to come before the media check below. A user connected to this very call has
  // media_connected set, and would otherwise be told to leave the call instead of being shown it.
  // Without an account id the check is skipped.
  if (c.account_user_id)
    if (const CallMember *own = calls_ui::member_of(call, *c.account_user_id); own && own->joined) {
      // Both flags are needed: window_open makes the window exist, raise_window makes show_calls
      // restore and focus it.
      c.window_open = true;
      c.raise_window = true;
      return;
    }
  if (c.media_connected || c.media_connecting) {
    status = tr("Сначала завершите текущий звонок", "Leave your current call first");
    return;
  }
  // Refused without a status text, so a second click during a running request does nothing
  // visible.
  if (c.busy) return;
  c.pending_action = CallAction{ca::Join{call.id}};
  request_microphone_access(now);
}

// ---- step 13: the voice room editor -------------------------------------------------------------

void MessengerApp::voice_room_editor(FrameHost &host) {
  calls_ui::CallsUi &c = calls.ui;
  if (!c.rooms.editor) return;
  // The draft is taken out for the length of this call, and the editor counts as closed until the
  // last line puts the draft back. A return in between therefore closes the editor and drops the
  // draft.
  calls_ui::rooms::RoomDraft draft = std::move(*c.rooms.editor);
  c.rooms.editor.reset();
  // If the room's chat is no longer in the list, the editor closes.
  const auto *chat = chat_by_remote_id(chats, draft.room.chat_id);
  if (!chat) return;

  // The time is held at zero or above, so a clock set before 1970 gives 0 and not a negative
  // number.
  RoomEditorView view{
      draft,     calls_ui::rooms::room_permissions(*chat, c.account_user_id, c.snapshot),
      {},        c.busy,
      english(), std::max<int64_t>(now_unix(), 0)};
  // Members are keyed by the local chat id, not the remote one used to find the chat. A chat
  // without an entry gives an empty list.
  if (const auto members = members_by_chat.find(chat->id); members != members_by_chat.end())
    for (const auto &m : members->second)
      view.members.emplace_back(m.public_user_id, m.display_name());

  // Stays none when no content function is set or the content gave no answer in this frame.
  RoomEditorAnswer answer = RoomEditorAnswer::none;
  const bool open = host.show_system_window(
      "velmora-voice-room-editor", english() ? "Voice room" : "Войс-комната", 400, [&](tk::Ui &ui) {
        if (call_window_contents.voice_room_editor)
          answer = call_window_contents.voice_room_editor(ui, view);
      });
  // The answers are handled before the window's open state, so one given in the frame the window
  // closes still counts. Removing needs no valid draft.
  if (answer == RoomEditorAnswer::remove) {
    c.action(CallAction{ca::RoomDelete{draft.room.id}});
    return;
  }
  // validate() runs only for a save. When it refuses, control falls through to the line that keeps
  // the draft, and the user can go on editing.
  if (answer == RoomEditorAnswer::save && draft.validate()) {
    c.action(CallAction{ca::RoomSave{draft.room}});
    return;
  }
  // A refused draft keeps its error text while the window stays open.
  if (open) c.rooms.editor = std::move(draft);
}

// ---- step 14: the incoming group call -----------------------------------------------------------

void MessengerApp::group_call_invitations(FrameHost &host, int64_t own_id, double now) {
  // Offers the first group call that lists the user as a member who has not joined. With two such
  // calls, the second is offered once the first has been joined, declined or has left the
  // snapshot.
  calls_ui::CallsUi &c = calls.ui;
  // Nothing is marked as seen here: an invitation that is still in the snapshot when the media
  // connection ends is shown then.
  if (!audio.receive_calls_on_device || c.media_connected || c.media_connecting) return;
  for (const Call &call : c.snapshot.group_calls) {
    const CallMember *own = calls_ui::member_of(call, own_id);
    if (!own || own->joined) continue;
    // A call without a chat id, or with one that matches no listed chat, is still offered, under
    // the general group title.
    const client_core::models::Chat *chat =
        call.chat_id ? chat_by_remote_id(chats, *call.chat_id) : nullptr;
    const std::string title = chat ? chat->title : tr("Группа", "Group");
    InvitationAnswer answer = InvitationAnswer::none;
    // The loop variable refers into the snapshot. The copy keeps the id and members usable while
    // the answer is handled, even if handling it changes the snapshot.
    const Call shown = call;
    (void)host.show_system_window(
        "incoming-group-call-" + call.id,
        english() ? "Incoming group call" : "Входящий групповой звонок", 340, [&](tk::Ui &ui) {
          if (call_window_contents.incoming_group_call)
            answer = call_window_contents.incoming_group_call(ui, shown, title, c.busy, english());
        });
    // Declining sends Leave because the user is already a member of the call, only not a joined
    // one. The window's own open state is ignored; only these two answers have an effect.
    if (answer == InvitationAnswer::join)
      chat_overlays.calls.join_group_call(shown, host.ctx(), now);
    else if (answer == InvitationAnswer::decline)
      c.action(CallAction{ca::Leave{shown.id}});
    return; // one invitation a frame
  }
}

// ---- step 15: the group call window -------------------------------------------------------------

void MessengerApp::group_call_window(FrameHost &host, double now) {
  calls_ui::CallScreens &screens = chat_overlays.calls;
  if (!screens.group_call_window_chat_id) return;
  const int64_t chat_id = *screens.group_call_window_chat_id;
  const auto chat =
      std::find_if(chats.begin(), chats.end(), [&](const auto &ch) { return ch.id == chat_id; });
  // The chat id is kept here, so the window comes back if the chat returns to the list.
  if (chat == chats.end()) return;
  calls_ui::CallsUi &c = calls.ui;

  // A copy of the chat's running group call, empty when there is none. The view below points into
  // it, so it has to live until the content has been drawn.
  std::optional<Call> current;
  // Both ids compared below are optional, and two empty ones are equal. Without this check a chat
  // with no remote id would match a group call with no chat id.
  if (chat->remote_id)
    for (const Call &call : c.snapshot.group_calls)
      if (call.chat_id == chat->remote_id) {
        current = call;
        break;
      }
  // Covers creating, joining and ringing one member alike: the chat must be known to the server,
  // the voice server available, no request running and no media connected or connecting.
  const bool can_start = chat->remote_id && c.snapshot.available && !c.busy && !c.media_connected &&
                         !c.media_connecting;
  // Null when there is no running call, no account id or no entry for the user; own_joined is then
  // false.
  const CallMember *own =
      current && c.account_user_id ? calls_ui::member_of(*current, *c.account_user_id) : nullptr;
  const bool own_joined = own && own->joined;
  // The user rings the others, never themselves.
  std::vector<client_core::models::ChatMember> shown_members;
  // With no account id known, nobody is filtered out of the list.
  if (const auto members = members_by_chat.find(chat_id); members != members_by_chat.end())
    for (const auto &member : members->second)
      if (!c.account_user_id || member.public_user_id != *c.account_user_id)
        shown_members.push_back(member);

  GroupCallView view{current ? &*current : nullptr,
                     chat->title,
                     chat->profile_background,
                     shown_members,
                     can_start,
                     own_joined,
                     c.snapshot.available,
                     c.media_connected || c.media_connecting,
                     c.group_call_choose_user,
                     english(),
                     {}};
  GroupCallAnswer answer;
  const bool open = host.show_system_window(
      group_call_window_id, english() ? "Call group" : "Позвонить в группу", 360, [&](tk::Ui &ui) {
        // Set inside the callback because it needs this window's ui. It refers to that ui, so it
        // may be called only while the content is being drawn.
        view.avatar = [&](const client_core::models::ChatMember &member) {
          return screens::avatars::avatar_texture_from_cache(avatar_cache, ui.ctx(),
                                                             member.avatar_path);
        };
        if (call_window_contents.group_call_window)
          answer = call_window_contents.group_call_window(ui, view);
      });
  // Copied before the answer is handled, so the steps below do not depend on the chat list staying
  // as it is.
  const std::optional<std::string> remote_id = chat->remote_id;
  // The second half lets a user who is in the call return to it. With media connected can_start is
  // false, yet own_joined still lets the answer through, and join_group_call has a branch that
  // only brings the call window forward.
  if (answer.start_or_join && (can_start || (current && own_joined))) {
    screens.group_call_window_chat_id.reset();
    if (current) {
      screens.join_group_call(*current, host.ctx(), now);
    } else if (remote_id) {
      // No call is running in this chat, so one is created. As in start_voice_call, the action
      // waits in pending_action behind the microphone request.
      c.pending_action = CallAction{ca::CreateGroup{*remote_id}};
      request_microphone_access(now);
    }
    return;
  }
  // The content can be replaced, so can_start is checked again here and not left to the member row
  // that was clicked.
  if (answer.call_member && can_start) {
    screens.group_call_window_chat_id.reset();
    screens.start_voice_call(*answer.call_member, now);
    return;
  }
  // Reached only when no answer was accepted. Clearing the id keeps a closed window from being
  // drawn again in the next frame.
  if (!open) screens.group_call_window_chat_id.reset();
}

// ---- step 16: the active call -------------------------------------------------------------------

std::string MessengerApp::call_pill_text(const Call &call, const CallMember &own) const {
  // The order matters: a user who has not joined sees the incoming text even while
  // media_connecting is set.
  const std::string label = !own.joined ? tr("Входящий звонок", "Incoming call")
                            : calls.ui.media_connecting
                                ? tr("Подключение…", "Connecting…")
                                : tr("Вернуться к звонку", "Return to call");
  // Counts joined members only. With four members of whom two have joined, the user among them and
  // connected, the English pill reads "●  Return to call · 2".
  const auto joined = std::count_if(call.members.begin(), call.members.end(),
                                    [](const CallMember &m) { return m.joined; });
  return "●  " + label + " · " + std::to_string(joined);
}

// Draws everything for the current call in a fixed order: the pill area, then the call window,
// native or embedded, then the desktop overlay. The pill comes first because a click on it opens
// the window in the same frame. Without a current call that lists the user, nothing is drawn.
void MessengerApp::show_calls(FrameHost &host, int64_t own_id) {
  calls_ui::CallsUi &c = calls.ui;
  // A raise asked for is done in this frame or not at all.
  const bool raise = std::exchange(c.raise_window, false);
  const Call *first = c.current_call();
  const CallMember *own_entry = first ? calls_ui::member_of(*first, own_id) : nullptr;
  if (!own_entry) {
    // The next overlay then counts as newly shown and starts with no avatars kept from the last
    // one.
    overlay_shown = false;
    return;
  }
  // Copies, because the window content built below may be drawn after this function's logic, when
  // the snapshot behind the pointers could have changed.
  const Call call = *first;
  const CallMember own = *own_entry;

  const ViewportInfo main = host.viewport();
  const std::optional<float> monitor_width =
      main.monitor ? std::optional<float>(static_cast<float>((*main.monitor)[2])) : std::nullopt;
  // The pill's offset takes the recording widget into account, so the two can share the same edge
  // of the screen. Without a monitor report the width is passed as empty.
  const float offset = calls_ui::window::call_area_offset(
      recording_widget_wanted(), recording_widget_clearance(host), monitor_width);
  bool pill_clicked = false;
  const std::string pill_text = call_pill_text(call, own);
  // Laid out before the area, so that it is centred from its first frame on.
  const float pill_width =
      host.ctx()
          .fonts()
          .layout_text(pill_text, host.ctx().style().font(tk::TextStyle::button), call_text)
          ->size()
          .x +
      28.0f;
  // pill_clicked is written through a reference and read right below, so the content has to run
  // before show_area returns.
  host.show_area(call_area_id, offset, pill_width, [&](tk::Ui &ui) {
    const auto &profiles = client_preferences.preferences.chat_panels;
    // The pill wears the voice widget look of the active theme's profile; the desktop overlay
    // reads system_voice_widgets from the same profile.
    const auto &look = (dark_mode ? profiles.dark : profiles.light).voice_widgets;
    tk::Frame pill;
    pill.fill = look.fill();
    pill.stroke = look.stroke();
    pill.corner_radius = tk::CornerRadius::same(std::uint8_t{16});
    // The two side margins of 14 are the 28 points added to pill_width above. Change them
    // together, or the area no longer fits the pill.
    pill.inner_margin = tk::Margin{14.0f, 14.0f, 9.0f, 9.0f};
    (void)pill.show(ui, [&](tk::Ui &inner) {
      inner.horizontal([&](tk::Ui &row) { pill_clicked = pill_button(row, pill_text).clicked; });
    });
  });
  // An open call window comes forward; a closed one opens in this frame.
  const bool raise_window = raise || pill_clicked;
  // A raise alone does not open a closed window; whoever asks for one sets window_open too, as
  // join_group_call does.
  if (pill_clicked) c.window_open = true;

  CallWindowFrame &frame = call_window_frame;
  if (c.window_open) {
    // What the title bar asked while it drew last.
    CallWindowFrame next;
    // Only the fullscreen state carries over. The other requests move into asked and are cleared
    // in the record, otherwise a single click on minimize would be sent again in every frame.
    next.fullscreen = frame.fullscreen;
    const CallWindowFrame asked = std::exchange(frame, next);
    // The call, the member and the time are held by value, while call_window_frame is reached
    // through this. Requests made while drawing thus land in the live record and are sent when
    // show_calls next runs.
    const auto content = [this, call, own, now = host.now()](tk::Ui &ui) {
      if (call_window_contents.call_window)
        call_window_contents.call_window(ui, *this, call, own, call_window_frame);
      // A question asked from the call window is answered over it.
      microphone_permission_dialog(ui, ui.ctx().screen_rect(), now);
    };
    // The requests go out as window commands only for a native window; the embedded one does not
    // use asked.
    if (host.can_open_native_windows()) {
      if (asked.minimize) host.send_to_window(call_window_id, command::Minimized{true});
      if (asked.set_fullscreen)
        host.send_to_window(call_window_id, command::Fullscreen{*asked.set_fullscreen});
      if (asked.start_drag) host.send_to_window(call_window_id, command::StartDrag{});
      if (asked.start_resize)
        host.send_to_window(call_window_id, command::StartResize{*asked.start_resize});
      NativeWindowSpec spec;
      spec.id = std::string(call_window_id);
      spec.title = tr("Звонок · Velmora", "Call · Velmora");
      spec.inner_size = {760, 600};
      spec.min_inner_size = std::array<float, 2>{360, 380};
      // With no system title bar or border, moving, resizing and minimizing depend on the frame
      // record and the commands above.
      spec.decorations = false;
      // The window draws after the frame's logic: what it asks goes through the frame record.
      const bool takes_part = own.joined;
      // Whether the user takes part is fixed when this callback is made, while media_connected is
      // read as the window draws. A call that has lost its media by then no longer gets the
      // shortcuts.
      const WindowReport report =
          host.show_native_window(spec, [this, content, takes_part](tk::Ui &ui) {
            // The recording and call shortcuts work while this window has the keyboard.
            if (takes_part && calls.ui.media_connected)
              run_focused_call_shortcut(ui.ctx(), ui.ctx().input().time);
            // The window's own look: the call background, the content inset, a thin border and,
            // unless it fills the screen, handles to resize it by.
            calls_ui::window::dark_call_style(ui);
            tk::Rect whole = ui.max_rect();
            // The ui's rectangle can reach below the visible window. Cutting it at the screen's
            // bottom puts the lower border and the resize handles at the real edge.
            whole.max.y = std::min(whole.max.y, ui.ctx().screen_rect().max.y);
            ui.advance_cursor_after_rect(whole);
            // The painting order counts: background first, then the content, then the border over
            // both.
            ui.painter().rect_filled(whole, {}, call_background);
            // A negative expansion shrinks: at the initial 760 by 600 the content gets 728 by 568,
            // 16 points in from each side.
            tk::Ui body = ui.child_ui(whole.expanded(-16.0f), tk::Layout::top_down(),
                                      tk::Id::from_text("call-window-shell"));
            content(body);
            // Half a point in, a 1 point stroke centred on its path lies wholly inside the window;
            // on the edge itself its outer half would be cut off.
            ui.painter().rect_stroke(whole.expanded(-0.5f), {}, tk::Stroke{1.0f, call_border},
                                     tk::StrokeKind::middle);
            if (!call_window_frame.fullscreen)
              if (const auto edge = calls_ui::window::native_call_resize(ui, whole))
                call_window_frame.start_resize = *edge;
          });
      // Cleared before the sound settings check below, so a close also ends the call's sound
      // settings in this frame.
      if (report.close_requested) c.window_open = false;
      // The window system has the last word: its report, else what was asked.
      frame.fullscreen =
          report.fullscreen.value_or(asked.set_fullscreen.value_or(frame.fullscreen));
      // Sent after show_native_window, so a window opened in this frame has already been announced
      // to the host. It is restored first and focused second.
      if (raise_window) {
        host.send_to_window(call_window_id, command::Minimized{false});
        host.send_to_window(call_window_id, command::Focus{});
      }
    } else {
      // Embedded in the main window: a toolkit window of the call's own look.
      bool open = true;
      tk::Frame shell;
      shell.fill = call_background;
      shell.stroke = tk::Stroke{1.0f, call_border};
      shell.inner_margin = tk::Margin::same(16.0f);
      (void)tk::FloatingWindow(tr("Звонок", "Call"))
          .id(tk::Id::from_text(embedded_call_window_id))
          .default_width(720.0f)
          .frame(shell)
          .open(&open)
          .show(host.ctx(), [&](tk::Ui &ui) {
            // Full width and a fixed 518 points of height; with the shell's 16 point margins above
            // and below that makes 550.
            const tk::Rect place = tk::Rect::from_min_size(
                ui.max_rect().min, {ui.available_size().x, embedded_call_window_height});
            ui.advance_cursor_after_rect(place);
            tk::Ui body =
                ui.child_ui(place, tk::Layout::top_down(), tk::Id::from_text("call-window-body"));
            calls_ui::window::dark_call_style(body);
            content(body);
          });
      // The toolkit clears the local flag when the user closes the window. The flag starts as true
      // each frame, so window_open alone decides whether the window exists.
      if (!open) c.window_open = false;
    }
  } else {
    // Drops the fullscreen state and leftover requests, so a window opened later starts afresh.
    frame = {};
  }

  // Runs after both window branches and so also catches a window closed in this frame. The camera
  // test and the microphone monitor keep running while the settings window is open.
  if (!c.window_open && window_layer.call_sound_settings_open) {
    window_layer.call_sound_settings_open = false;
    if (!surfaces.settings_window) {
      stop_camera_test();
      // A voice note shows its level through the same monitor and keeps it.
      if (!window_layer.voice_note_recording) stop_microphone_monitor();
    }
  }

  call_desktop_overlay(host, call, own);
}

// The colour in the call record wins; without one the paint is looked up by user id.
name_effect_ui::UsernamePaint MessengerApp::call_member_paint(const CallMember &member) const {
  return member.username_color ? name_effect_ui::username_paint_from_value(*member.username_color)
                               : call_name_paint(member.user_id);
}

calls_ui::VoiceWidgetRow MessengerApp::call_voice_row(const CallMember &member) const {
  calls_ui::VoiceWidgetRow row;
  row.name = "@" + member.username;
  // An empty account id equals no user id, so every row then uses the picture from the call
  // record.
  if (calls.ui.account_user_id == member.user_id) {
    // The own row shows the signed-in profile's picture, not the call record's.
    if (active_profile) row.avatar = active_profile->avatar_path;
  } else {
    row.avatar = member.avatar_path;
  }
  const name_effect_ui::UsernamePaint paint = call_member_paint(member);
  row.start = rgba(paint.start);
  if (paint.end) row.end = rgba(*paint.end);
  row.effect = paint.effect;
  // Deafened counts as muted, and a muted member is never shown as speaking. With muted false and
  // deafened true the row is muted, and it stays silent even if the speaking list names the
  // member.
  row.muted = member.muted || member.deafened;
  row.deafened = member.deafened;
  row.live = member.stream.has_value();
  const auto &speaking = calls.ui.speaking;
  row.speaking =
      !row.muted && std::find(speaking.begin(), speaking.end(), member.user_id) != speaking.end();
  return row;
}

// Shows the joined members on the desktop while no window of the app has the focus. The rows go
// either to linux_widgets or to an overlay window drawn here, and both fade by the same opacity.
void MessengerApp::call_desktop_overlay(FrameHost &host, const Call &call, const CallMember &own) {
  // The flag is cleared first, so each early return leaves the overlay counted as hidden. Only the
  // path that draws its own window sets it again.
  const bool was_shown = overlay_shown;
  overlay_shown = false;
  calls_ui::CallsUi &c = calls.ui;
  if (!own.joined || !c.media_connected) return;
  tk::Context &ctx = host.ctx();
  // The overlay's own window is left out; otherwise giving it the focus would make the overlay
  // fade away.
  const bool focused = host.any_window_focused_except(calls_ui::window::overlay_window_id);
  // Runs to 1 over 0.22 seconds once the focus is gone and back to 0 when it returns, so the
  // overlay is still drawn for a moment after the user comes back.
  const float t =
      ctx.animate_bool_with_time(tk::Id::from_text("velmora-call-overlay-fade"), !focused, 0.22f);
  if (t <= 0.001f) return;
  // While the fade runs, a frame is asked for every 16 milliseconds, about 60 a second. At rest
  // the slower repaint further down is enough.
  if (t < 0.999f) host.request_repaint_after(std::chrono::milliseconds(16));

  const auto &profiles = client_preferences.preferences.chat_panels;
  calls_ui::VoiceWidget voice;
  voice.style = (dark_mode ? profiles.dark : profiles.light).system_voice_widgets;
  voice.opacity = t;
  for (const CallMember &member : call.members)
    if (member.joined) voice.rows.push_back(call_voice_row(member));

  if (linux_widgets::enabled(ctx)) {
    linux_widgets::show_voice(ctx, std::move(voice));
    // Changes in who speaks or is muted then appear within about a tenth of a second, without any
    // input to the app.
    host.request_repaint_after(std::chrono::milliseconds(100));
    return;
  }

  const ViewportInfo main = host.viewport();
  std::optional<std::array<float, 2>> monitor;
  if (main.monitor)
    monitor =
        std::array{static_cast<float>((*main.monitor)[2]), static_cast<float>((*main.monitor)[3])};
  const float monitor_width = monitor.value_or(calls_ui::window::fallback_monitor)[0];
  // Measured before voice is moved into the callback below, which leaves its rows unusable here.
  // The same monitor width goes into measuring and painting, so that the two agree.
  std::vector<float> widths;
  for (const auto &row : voice.rows)
    widths.push_back(calls_ui::window::overlay_row_width(
        calls_ui::window::overlay_text_width(ctx, row.name), monitor_width));
  const auto g = calls_ui::window::overlay_geometry(widths, monitor);
  // A newly shown overlay may have a new window and renderer, so avatars made for the previous one
  // are dropped.
  if (!was_shown) overlay_avatars = {};
  overlay_shown = true;
  // The rows are the widget worker's own, so both paths look the same; the avatars are this
  // window's renderer's.
  const auto rows = [this, voice = std::move(voice), monitor_width](tk::Ui &ui) {
    // Nothing but the rows is painted: the window stays see-through.
    tk::Style &style = ui.style_mut();
    style.visuals.window_fill = tk::kTransparent;
    style.visuals.panel_fill = tk::kTransparent;
    calls_ui::VoiceWidget::paint(voice, ui, ui.max_rect(), overlay_avatars, monitor_width);
  };
  // A native overlay gets its size and position from the geometry; the fallback passes on only the
  // width and leaves the placing to the host.
  if (host.can_open_native_windows())
    host.show_native_window(calls_ui::window::overlay_window_builder(g.width, g.height, g.x, g.y),
                            rows);
  else
    (void)host.show_system_window(calls_ui::window::overlay_window_id,
                                  calls_ui::window::overlay_window_title, g.width, rows);
  host.request_repaint_after(std::chrono::milliseconds(100));
}

// ---- the "Call group" window's content -------------------------------------------------------

std::size_t group_call_row_name_limit(float row_width) {
  // Takes off the 52 points before the name and 10 after it, then allows 7.5 points a character: a
  // row 328 wide gives 266 / 7.5, so 35 characters. The floor of 1 keeps a narrow row from turning
  // a negative number into a huge unsigned one, and the result is at least 8.
  const float chars = std::floor(std::max(row_width - 62.0f, 1.0f) / 7.5f);
  return std::max<std::size_t>(static_cast<std::size_t>(chars), 8);
}

// The whole row is one click target. What a click means is left to the caller, which gets the
// response back.
tk::Response group_call_member_row(tk::Ui &ui, const client_core::models::ChatMember &member,
                                   std::optional<std::uint64_t> avatar) {
  const tk::Response row =
      ui.allocate_response({ui.available_size().x, 54.0f}, tk::Sense::click_only());
  if (ui::probe::recording(ui.ctx()))
    ui::probe::record(ui.ctx(), "group-call-member#" + std::to_string(member.public_user_id), row);
  // Comes after the allocation and the probe record: a row scrolled out of sight keeps its height
  // in the list and is still recorded, only its painting is skipped.
  if (!ui.clip_rect().intersects(row.rect)) return row;
  tk::Painter &p = ui.painter();
  const tk::Rect r = row.rect;
  if (row.hovered)
    p.rect_filled(r, tk::CornerRadius::same(12.0f), ui.visuals().widgets.hovered.weak_bg_fill);
  const float mid = r.center().y;
  screens::avatars::paint_avatar_with_texture(p, member.username, avatar, false,
                                              {r.min.x + 25.0f, mid}, 19.0f);
  const std::string name =
      screens::chat_rows::trim_for_row("@" + member.username, group_call_row_name_limit(r.width()));
  // A member's colour is used only if the member has one and shows it; otherwise the name gets the
  // default paint.
  const name_effect_ui::UsernamePaint paint =
      member.show_username_color && member.username_color
          ? name_effect_ui::username_paint_from_value(*member.username_color)
          : name_effect_ui::UsernamePaint{};
  const tk::FontId font{14.0f, {}};
  // Measured only to centre the name on the row's middle line.
  const float height =
      ui.ctx().fonts().layout_text(name, font, ui.visuals().text_color())->size().y;
  paint_gradient_text(p, name, font, paint, r.min.x + 52.0f, mid - height * 0.5f);
  return row;
}

// Draws one of two pages, the start page or the member list, and reports clicks without acting on
// them; group_call_window carries them out. The notes at the end appear on both pages.
GroupCallAnswer group_call_content(tk::Ui &ui, GroupCallView &view) {
  GroupCallAnswer answer;
  const bool en = view.english;
  {
    const tk::FontId font{16.0f, {}};
    const tk::Color32 colour = ui.visuals().text_color();
    // The title is painted with its own name effect and not as a label, so its space has to be
    // measured and claimed by hand.
    const tk::Vec2 size =
        ui.ctx().fonts().layout_text(std::string(view.title), font, colour)->size();
    const tk::Response title = ui.allocate_response(size, tk::Sense::hover());
    name_effect_ui::title(ui.painter(), {}, view.title, font, colour, title.rect.min.x,
                          title.rect.min.y, view.title_paint);
    ui.add_space(8.0f);
  }
  if (view.choose_user) {
    const tk::Response back = ui.button(en ? "← Back" : "← Назад");
    if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), "group-call-back", back);
    // Only the flag changes here; the list below is still drawn in this pass.
    if (back.clicked) view.choose_user = false;
    // At 54 points a row, 320 points show just under six members before the list scrolls.
    tk::ScrollArea::vertical()
        .id_salt("group-call-members")
        .max_height(320.0f)
        .show(ui, [&](tk::Ui &list) {
          for (const auto &member : view.members) {
            const tk::Response row = group_call_member_row(
                list, member, view.avatar ? view.avatar(member) : std::nullopt);
            // The rows take clicks even when no call can start; the click is then dropped.
            if (row.clicked && view.can_start) answer.call_member = member.public_user_id;
          }
        });
  } else {
    // The same condition group_call_window applies to the answer. If the two drift apart, an
    // enabled button would do nothing.
    const bool main_enabled = view.can_start || (view.current && view.own_joined);
    const auto start = client_preferences_ui::settings_action_button(
        ui,
        view.current ? (en ? "Join group call" : "Присоединиться к звонку")
                     : (en ? "Group call" : "Групповой звонок"),
        main_enabled, "create-group-call");
    if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), "group-call-start", start);
    if (start.clicked) answer.start_or_join = true;
    ui.label(en ? "Invite the group · up to 16 people in the call"
                : "Приглашение всем участникам группы · до 16 человек в звонке");
    const auto choose = client_preferences_ui::settings_action_button(
        ui, en ? "Choose a user" : "Выбрать пользователя", view.can_start,
        "choose-group-call-user");
    if (choose.clicked) view.choose_user = true;
  }
  if (!view.available) {
    const tk::Response note =
        ui.label(en ? "Voice server unavailable" : "Голосовой сервер недоступен");
    if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), "group-call-unavailable", note);
  }
  // Independent of the note above, so both can be shown at once.
  if (view.in_call) {
    const tk::Response note =
        ui.label(en ? "You are already in a call" : "Вы уже участвуете в звонке");
    if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), "group-call-in-call", note);
  }
  return answer;
}

// ---- the plain contents ----------------------------------------------------------------------

CallWindowContents CallWindowContents::defaults() {
  // Each entry is a function that can be swapped on its own. The frame code tests an entry before
  // calling it, so an empty one leaves its window without content.
  CallWindowContents c;
  c.voice_room_editor = room_editor_content;
  c.incoming_group_call = [](tk::Ui &ui, const Call &call, std::string_view title, bool busy,
                             bool english) {
    ui.heading(title);
    const auto joined = std::count_if(call.members.begin(), call.members.end(),
                                      [](const CallMember &m) { return m.joined; });
    ui.label(std::string(english ? "Participants in call" : "Участников в звонке") + ": " +
             std::to_string(joined));
    ui.add_space(8.0f);
    InvitationAnswer answer = InvitationAnswer::none;
    // Both buttons are disabled while a request runs, so an invitation is not answered twice.
    const auto join = client_preferences_ui::settings_action_button(
        ui, english ? "Join" : "Присоединиться", !busy, "accept-group-call");
    const auto decline = client_preferences_ui::settings_action_button(
        ui, english ? "Decline" : "Отклонить", !busy, "decline-group-call");
    if (ui::probe::recording(ui.ctx())) {
      ui::probe::record(ui.ctx(), "incoming-group-call-join", join);
      ui::probe::record(ui.ctx(), "incoming-group-call-decline", decline);
    }
    if (join.clicked) answer = InvitationAnswer::join;
    if (decline.clicked) answer = InvitationAnswer::decline;
    return answer;
  };
  c.group_call_window = group_call_content;
  // Captures nothing: the app is handed in with each call, so these defaults are not tied to one
  // app object.
  c.call_window = [](tk::Ui &ui, MessengerApp &app, const Call &call, const CallMember &own,
                     CallWindowFrame &frame) { app.call_window_content(ui, call, own, frame); };
  return c;
}

} // namespace app
