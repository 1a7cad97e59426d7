/*
 * Converts room drafts between typed text and stored rooms, decides what a user may do with a room
 * and how it looks at a given second, and draws the controls shared by the room editor and the New
 * chat window. A draft holds its allowed users twice: as text, which the field and the picker
 * edit, and as numbers in room.allowed. from_room fills the text from the numbers and validate
 * goes the other way, so validate must succeed before room.allowed is relied on. Times are Unix
 * seconds passed in by the caller, and a lock holds while now is below blocked_until.
 */
#include "calls_ui/rooms.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <tuple>
#include <unordered_set>

#include <sodium.h>

#include "common/utf8.hpp"
#include "screens/client_preferences_ui.hpp"
#include "ui/icons.hpp"
#include "ui/input_frame.hpp"
#include "ui/pills.hpp"
#include "ui/probe.hpp"
#include "ui/toggle_rows.hpp"

namespace calls_ui::rooms {
namespace {

// The code point of a well-formed character of `length` bytes at the start of `bytes`; none for
// an ill-formed byte.
std::optional<char32_t> code_point(std::string_view bytes, std::size_t length) {
  // Read as unsigned, since a plain char may be negative for bytes from 0x80 up.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (length == 1) return b(0) < 0x80 ? std::optional<char32_t>(b(0)) : std::nullopt;
  // The mask strips the length marker from the first byte, and each following byte adds six bits.
  // For the no-break space, C2 A0, the mask is 0x1F: 0x02 remains, and 0x02 << 6 | 0x20 gives
  // 0xA0.
  char32_t cp = b(0) & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i)
    cp = (cp << 6) | (b(i) & 0x3F);
  return cp;
}

bool separator(char32_t c) { return c == U',' || c == U';' || common::utf8::is_white_space(c); }

std::optional<int64_t> parse_id(std::string_view piece) {
  // std::from_chars reads a minus but no plus, so one plus is dropped here: "+42" is 42, while "+"
  // and "++42" are refused.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty() || piece.front() == '+') return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The number must fill the whole piece: "12a" stops after 12 and is refused, as is a value
  // beyond 64 bits.
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Writes a form that parse_allowed reads back to the same ids, provided they are positive,
// distinct and within the limit.
std::string join_ids(const std::vector<int64_t> &ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(ids[i]);
  }
  return out;
}

// Ignores the case of ASCII letters, so "Owner" matches too.
bool is_owner_role(std::string_view role) {
  if (role.size() != 5) return false;
  constexpr std::string_view owner = "owner";
  for (std::size_t i = 0; i < 5; ++i) {
    char c = role[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != owner[i]) return false;
  }
  return true;
}

} // namespace

// Keeps the order of first appearance and drops repeats: "5, 7;5" gives 5 and 7. Empty text is an
// empty list, not an error, but a single bad piece refuses the whole list.
std::expected<std::vector<int64_t>, std::string> parse_allowed(std::string_view text) {
  std::vector<int64_t> ids;
  // The list may come from the server or the clipboard, and the picker parses it every frame.
  std::unordered_set<int64_t> seen;
  std::size_t start = 0;
  const auto take = [&](std::string_view piece) -> bool {
    // Neighbouring separators, such as a comma and its space, leave empty pieces between them.
    if (piece.empty()) return true;
    const auto id = parse_id(piece);
    if (!id || *id <= 0) return false;
    if (seen.insert(*id).second) ids.push_back(*id);
    return true;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Moves by whole characters so that white space of several bytes is recognised. An ill-formed
    // byte is no separator; it stays in its piece, which parse_id then refuses.
    const std::size_t length = common::utf8::char_length(text, pos);
    const auto cp = code_point(text.substr(pos, length), length);
    if (cp && separator(*cp)) {
      if (!take(text.substr(start, pos - start)))
        return std::unexpected(std::string(numeric_ids_text));
      start = pos + length;
    }
    pos += length;
  }
  // The last piece has no separator after it, so the loop has not taken it.
  if (!take(text.substr(start))) return std::unexpected(std::string(numeric_ids_text));
  // Counted after repeats are dropped, so the limit is on distinct users.
  if (ids.size() > max_allowed_users) return std::unexpected(std::string(too_many_users_text));
  return ids;
}

std::string room_id() {
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // These two lines set the version and variant bits of a random (version 4) UUID: 0xF3 becomes
  // 0x43 in byte 6 and 0xB3 in byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  constexpr std::string_view digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes give the usual 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

RoomDraft RoomDraft::new_room(std::string chat_id) {
  VoiceRoom room;
  // The id is made locally, so widgets can be keyed by it before the room is saved.
  room.id = room_id();
  room.chat_id = std::move(chat_id);
  return from_room(std::move(room), true);
}

RoomDraft RoomDraft::from_room(VoiceRoom room, bool is_new) {
  RoomDraft draft;
  // Must come before the move below, which may leave room.allowed empty.
  draft.allowed_text = join_ids(room.allowed);
  draft.room = std::move(room);
  draft.is_new = is_new;
  return draft;
}

// On failure the reason is left in error for the interface to show. The list is checked before the
// name, so with both wrong the list's message appears, and room.allowed is already updated when
// only the name fails.
bool RoomDraft::validate() {
  auto parsed = parse_allowed(allowed_text);
  if (!parsed) {
    error = std::move(parsed.error());
    return false;
  }
  room.allowed = std::move(*parsed);
  // The length is counted before trimming, so outer spaces count towards the limit.
  const bool valid = !common::utf8::is_blank(room.name) &&
                     common::utf8::char_count(room.name) <= max_room_name_chars &&
                     room.allowed.size() <= max_allowed_users;
  if (!valid) {
    error = std::string(room_name_text);
    return false;
  }
  // Trimmed only once accepted; a refused name stays as typed.
  room.name = common::utf8::trimmed(room.name);
  error.clear();
  return true;
}

RoomPermissions room_permissions(const client_core::models::Chat &chat,
                                 std::optional<int64_t> user_id,
                                 const client_core::call_types::CallSnapshot &snapshot) {
  RoomPermissions p;
  // Either the role or having created the chat is enough. When the user or the creator is unknown,
  // the role alone decides.
  p.owner = is_owner_role(chat.role) ||
            (user_id && chat.created_by_public_user_id && *chat.created_by_public_user_id == *user_id);
  p.staff = chat.role == "owner" || chat.role == "admin" || chat.role == "moderator";
  // A chat without a server id, or one whose rules are not in the snapshot, keeps the default
  // rules.
  if (chat.remote_id)
    if (const auto found = snapshot.room_rules.find(*chat.remote_id);
        found != snapshot.room_rules.end())
      p.rules = found->second;
  return p;
}

int64_t lock_until(int64_t now, uint32_t minutes) {
  // Minutes outside the range are clamped, not refused. If 45 is within it, a lock set at 1,000
  // ends at 1,000 + 45 × 60 = 3,700.
  return now + static_cast<int64_t>(std::clamp(minutes, min_lock_minutes, max_lock_minutes)) * 60;
}

// Ticking appends without looking for a duplicate, so the id must not be in the list yet;
// unticking removes all its occurrences.
std::string with_member(std::vector<int64_t> ids, int64_t id, bool ticked) {
  if (ticked)
    ids.push_back(id);
  else
    std::erase(ids, id);
  return join_ids(ids);
}

// Indexes a snapshot once so that many cards can be looked up cheaply. It keeps pointers to the
// snapshot's group calls, so the snapshot must outlive it and stay unchanged. If an id repeats,
// the first group call wins.
RoomCalls::RoomCalls(const client_core::call_types::CallSnapshot &snapshot) {
  group_calls_.reserve(snapshot.group_calls.size());
  for (const auto &call : snapshot.group_calls)
    group_calls_.try_emplace(call.id, &call);
  calls_.reserve(snapshot.calls.size());
  for (const auto &call : snapshot.calls)
    calls_.insert(call.id);
}

// Null is the ordinary answer for a room where no group call is listed.
const client_core::call_types::Call *RoomCalls::group_call(std::string_view id) const {
  const auto found = group_calls_.find(id);
  return found == group_calls_.end() ? nullptr : found->second;
}

RoomCard room_card(const VoiceRoom &room, const RoomCalls &calls, int64_t now) {
  RoomCard card;
  // A lock hides privacy: a private room shows as locked until the lock ends.
  card.state = now < room.blocked_until ? RoomState::locked
               : room.is_private        ? RoomState::is_private
                                        : RoomState::open;
  // A room's call carries the room's own id. Members who have not joined are left out of the
  // count.
  if (const auto *call = calls.group_call(room.id))
    card.members = static_cast<std::size_t>(
        std::ranges::count_if(call->members, [](const auto &m) { return m.joined; }));
  card.in_call = calls.in_call(room.id);
  return card;
}

RoomCard room_card(const VoiceRoom &room, const client_core::call_types::CallSnapshot &snapshot,
                   int64_t now) {
  // Builds the whole index for a single card; for a list, build one RoomCalls and use the overload
  // above.
  return room_card(room, RoomCalls(snapshot), now);
}

// The order decides which message is seen: someone without an invitation to a locked room is told
// about the lock first. Being busy matters only for a room that could be joined, and then the
// click does nothing.
RoomClick room_click(const VoiceRoom &room, int64_t now, bool busy) {
  if (now < room.blocked_until) return RoomClick::locked_message;
  if (!room.can_join) return RoomClick::invitation_message;
  return busy ? RoomClick::nothing : RoomClick::join;
}

std::vector<RoomMenuEntry> room_menu(const RoomPermissions &permissions) {
  std::vector<RoomMenuEntry> entries;
  if (permissions.may_rename()) entries.push_back(RoomMenuEntry::rename);
  if (permissions.may_change_privacy()) entries.push_back(RoomMenuEntry::privacy);
  if (permissions.may_lock()) entries.push_back(RoomMenuEntry::lock);
  if (permissions.may_delete()) entries.push_back(RoomMenuEntry::remove);
  return entries;
}

// Writes ticks straight into rules and returns whether a row changed in this frame, so the caller
// can tell when there is something to keep or send.
bool rules_ui(ui::toolkit::Ui &ui, client_core::call_types::VoiceRoomRules &rules, bool english) {
  const auto pick = [english](std::string_view ru, std::string_view en) {
    return english ? en : ru;
  };
  ui.label(pick("Войс-комнаты", "Voice rooms"));
  ui.colored_label(ui.visuals().weak_text(),
                   pick("Разрешить владельцу и модерации (выключено — только владельцу)",
                        "Allow owner and moderators (off — owner only)"));
  bool changed = false;
  // Each entry points at its flag in the caller's rules, so one loop can both draw and change all
  // five.
  for (const auto &[flag, ru, en, probe_id] :
       {std::tuple{&rules.create, "Создание комнат", "Create rooms", "voice-room-rule-create"},
        {&rules.remove, "Удаление комнат", "Delete rooms", "voice-room-rule-delete"},
        {&rules.block, "Блокировка комнат", "Lock rooms", "voice-room-rule-lock"},
        {&rules.privacy, "Изменение доступности и приглашения", "Change access and invite",
         "voice-room-rule-access"},
        {&rules.rename, "Изменение названия", "Rename rooms", "voice-room-rule-rename"}}) {
    const auto row = toggle_rows::glass_checkbox(ui, *flag, pick(ru, en));
    ui::probe::record(ui.ctx(), probe_id, row);
    changed |= row.changed;
  }
  return changed;
}

void privacy_ui(ui::toolkit::Ui &ui, RoomDraft &draft, bool english) {
  namespace tk = ui::toolkit;
  const auto pick = [english](std::string_view ru, std::string_view en) {
    return english ? en : ru;
  };
  ui.horizontal([&](tk::Ui &row) {
    const auto icon = row.allocate_response({24, 24}, tk::Sense::hover());
    ui::icons::paint_app_icon(row.painter(), icon.rect,
                              draft.room.is_private ? ui::icons::AppIcon::privateroom
                                                    : ui::icons::AppIcon::megaphone,
                              tk::Color32::from_rgb(16, 22, 31));
    const auto open = pills::pill(row, pick("Публичная", "Public"), !draft.room.is_private);
    ui::probe::record(row.ctx(), "voice-room-public", open);
    if (open.clicked) draft.room.is_private = false;
    const auto closed = pills::pill(row, pick("Приватная", "Private"), draft.room.is_private);
    ui::probe::record(row.ctx(), "voice-room-private", closed);
    if (closed.clicked) draft.room.is_private = true;
  });
  // The allowed users matter only to a private room; they are kept while it is public. Their
  // body slides open and shut over the height it had when last drawn whole; another room's
  // draft opens in its own state, without sliding.
  const tk::Id body = ui.id().with("room-access-fields").with(draft.room.id);
  const float shown = ui.ctx().animate_bool(body, draft.room.is_private);
  // Fully shut, the body takes no space; allowed_text and the measured height remain for the next
  // opening.
  if (shown <= 0.0f) return;
  const float full = ui.ctx().get_temp_or_default<float>(body.with("height"));
  // Until a height has been measured there is nothing to slide over, so a room's body is first
  // drawn whole at once.
  const bool sliding = shown < 1.0f && full > 0.0f;
  const tk::Vec2 top = ui.cursor().min;
  const float width = std::max(ui.available_size().x, 1.0f);
  // The height is just ample room for the layout; the real one is read from min_rect afterwards.
  tk::Ui inner =
      ui.child_ui(tk::Rect::from_min_size(top, {width, 100'000.0f}), tk::Layout::top_down(), body);
  if (sliding) {
    // A partly visible field must not take input. Clipping shows the upper part: a body 80 high at
    // 0.25 shows 20. Intersecting with the outer clip keeps it from drawing outside its container.
    inner.set_enabled(false);
    inner.set_clip_rect(
        tk::Rect::from_min_size(top, {width, full * shown}).intersected(ui.clip_rect()));
  }
  inner.label(pick("Допущенные и приглашённые — ID пользователей через запятую",
                   "Allowed users and invitations — user IDs separated by commas"));
  tk::PlainBuffer buffer(draft.allowed_text);
  auto edit = tk::TextEdit::single_line(buffer)
                  .id(body.with("allowed"))
                  .char_limit(max_allowed_text_chars)
                  .desired_width(std::max(width - 2 * screens::input_frame::kMarginX, 1.0f));
  const auto field = screens::input_frame::unified_text_edit(inner, edit);
  if (!sliding) ui::probe::record(ui.ctx(), "voice-room-allowed", field);
  const float height = inner.min_rect().height();
  // Stored only at rest, so the slide always works from the height of a body drawn whole.
  if (!sliding) ui.ctx().insert_temp(body.with("height"), height);
  // Claims just the visible height, so whatever follows moves along with the slide.
  ui.allocate_space({width, sliding ? full * shown : height});
}

void invitation_picker(ui::toolkit::Ui &ui, RoomDraft &draft,
                       const std::vector<std::pair<int64_t, std::string>> &members, bool english) {
  namespace tk = ui::toolkit;
  if (!draft.room.is_private) return;
  const auto pick = [english](std::string_view ru, std::string_view en) {
    return english ? en : ru;
  };
  // Whether the list is unfolded lives in the interface context under this id, not in the draft,
  // so it is not saved with the room.
  const tk::Id id = ui.id().with("room-invite-members");
  bool open = ui.ctx().get_temp_or_default<bool>(id);
  const std::string title = std::string(open ? "\u25BE " : "\u25B8 ") +
                            std::string(pick("Пригласить участников канала", "Invite channel members"));
  const auto header = ui.button(title);
  ui::probe::record(ui.ctx(), "voice-room-invite-header", header);
  if (header.clicked) {
    open = !open;
    ui.ctx().insert_temp(id, open);
  }
  if (!open) return;
  const auto parsed = parse_allowed(draft.allowed_text);
  // While the text cannot be parsed the rows are hidden, since a tick would rewrite the text from
  // a list that does not exist.
  if (!parsed) return;
  if (members.empty()) {
    ui.colored_label(ui.visuals().weak_text(),
                     pick("Список участников ещё не загружен. Можно указать ID выше.",
                          "Members have not loaded yet. You can enter IDs above."));
    return;
  }
  for (const auto &[user_id, name] : members) {
    // Ticks are read from the text each frame, so typing an id above ticks its row here.
    bool ticked = std::ranges::find(*parsed, user_id) != parsed->end();
    const auto row = toggle_rows::glass_checkbox(ui, ticked, name);
    ui::probe::record(ui.ctx(), "voice-room-invite#" + std::to_string(user_id), row);
    if (row.changed) {
      // Rewrites the field in the ", " form and keeps ids that belong to no listed member.
      // room.allowed follows at the next validate.
      draft.allowed_text = with_member(*parsed, user_id, ticked);
      return; // the list changed under the loop
    }
  }
}

// The button itself is passed as enabled in all cases, so a caller in a disabled section must
// check that before acting on a click.
ui::toolkit::Response room_button(ui::toolkit::Ui &ui, std::string_view text) {
  return client_preferences_ui::settings_action_button(ui, text, true, "voice-room-action");
}

} // namespace calls_ui::rooms
