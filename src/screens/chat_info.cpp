/*
 * Holds the chat info panel's rules apart from its drawing: most functions compute a result from
 * their arguments alone, and only the docking functions change the caller's state. A change of
 * form goes through `apply_change`, whose result tells whether `dock_resize` is to be called for
 * widening or narrowing; `observe_width` in between records whether the window really grew. Member
 * management is a chain in which `rights` yields `can_manage`, `member_switches` narrows it to one
 * member, and `popup_rows` turns that into enabled buttons. ASCII case folding is used for roles,
 * statuses and MIME types, while member search folds case through the common text helpers.
 */
#include "screens/chat_info.hpp"

#include <algorithm>
#include <cmath>

#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/chat_overlays.hpp"
#include "ui/links.hpp"
#include "ui/toolkit/galley.hpp"

namespace screens::chat_info {

using client_core::models::ChatKind;
using client_core::models::MessageKind;

namespace {

// Folds A to Z only and ignores the locale; bytes of multi-byte UTF-8 characters pass through
// unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first because `std::equal` is given no end for `b` and would read past a
// shorter one.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

// The size test also keeps the subtraction from wrapping around when the text is shorter than the
// suffix.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equals_ascii_ci(text.substr(text.size() - suffix.size()), suffix);
}

// Removes every leading "@", so "@@bob" becomes "bob" and "@" alone becomes empty.
std::string_view without_leading_at(std::string_view text) {
  while (text.starts_with('@'))
    text.remove_prefix(1);
  return text;
}

} // namespace

// ---- frame and docking -------------------------------------------------------------------------

Resize apply_change(bool &open, Panel &panel, Change change) {
  // Opening and switching to the same form do the same thing. Only `close` leaves the switch and
  // reaches the reset below.
  switch (change) {
  case Change::open_floating:
  case Change::switch_to_floating:
    open = true;
    panel.docked = false;
    return Resize::narrow;
  case Change::open_docked:
  case Change::switch_to_docked:
    open = true;
    panel.docked = true;
    return Resize::widen;
  case Change::close:
    break;
  }
  // Closing also folds the two sections, so the panel does not reopen with them unfolded. It
  // returns `narrow` even if the panel was floating; `dock_resize` then leaves the window alone
  // unless it had been widened.
  open = false;
  panel.docked = false;
  panel.add_members_open = false;
  panel.manage_open = false;
  return Resize::narrow;
}

void observe_width(Panel &panel, int width) {
  // The width must be strictly greater. A widening asked at 1000 is still pending in a frame that
  // sees 1000 and counts as done at 1001.
  if (panel.widen_asked_at && width > *panel.widen_asked_at) {
    panel.widened = true;
    panel.widen_asked_at.reset();
  }
}

std::optional<std::array<int, 2>> dock_resize(Panel &panel, std::array<int, 2> inner, bool widen) {
  // Observed first, so a window that grew since the last frame is known as widened before the
  // flags are tested. Example: asked at 1000, now 1300 and `widen` false. The request turns into
  // `widened` here, and the call goes on to return the narrowed size.
  observe_width(panel, inner[0]);
  if (widen) {
    // Nothing is asked while the window is already widened or a request is pending; otherwise
    // repeated calls would widen it again and again.
    if (panel.widened || panel.widen_asked_at) return std::nullopt;
    panel.widen_asked_at = inner[0];
    return chat_overlays::widened_size(inner);
  }
  // A widening that never showed is forgotten: the window keeps the width it has.
  panel.widen_asked_at.reset();
  if (!panel.widened) return std::nullopt;
  panel.widened = false;
  return chat_overlays::narrowed_size(inner);
}

float docked_split(float left, float right) {
  // The chat side is served first. If the minimum were 700 and the panel 360, a row from 0 to 1200
  // would split at 840 and one to 900 at 700, leaving the panel 200. A row to 600 would split at
  // 600, which leaves the panel no width.
  return std::min(right, std::max(left + static_cast<float>(chat_overlays::min_window_width),
                                  right - static_cast<float>(chat_overlays::chat_info_width)));
}

// ---- rights ------------------------------------------------------------------------------------

Rights rights(const Chat &chat, std::optional<int64_t> own_id) {
  Rights out;
  const std::string_view role = chat.role;
  // The creator test needs both ids; two unknown ids do not count as a match.
  out.is_owner = equals_ascii_ci(role, "owner") || (own_id && chat.created_by_public_user_id &&
                                                    *own_id == *chat.created_by_public_user_id);
  const bool privileged = role == "moderator" || role == "admin";
  out.can_manage = out.is_owner || privileged;
  // Roles are settled before the chat's kind, so a guest cannot invite even in a group open to
  // invitations by members. The kind decides only for the remaining roles, including an empty one.
  if (out.is_owner || privileged)
    out.can_invite = true;
  else if (role == "guest")
    out.can_invite = false;
  else
    switch (chat.kind) {
    case ChatKind::direct:
      out.can_invite = true;
      break;
    case ChatKind::channel:
      out.can_invite = false;
      break;
    case ChatKind::group:
      out.can_invite = !chat.admin_only_invites;
      break;
    }
  return out;
}

// ---- gathering ---------------------------------------------------------------------------------

MediaCounts media_counts(std::span<const Message> messages) {
  MediaCounts c;
  for (const Message &m : messages) {
    // Runs before the early `continue` for animations, so a link in an animation's caption is
    // counted too.
    if (!m.body.empty() && ui::links::first_url(m.body)) ++c.links;
    const bool voice = m.kind == MessageKind::voice;
    if (voice) ++c.voice;
    if (m.kind == MessageKind::poll) ++c.polls;
    // Every attachment of an animation counts as a GIF, whatever its MIME type says.
    if (m.kind == MessageKind::animation) {
      c.gifs += m.attachments.size();
      continue;
    }
    for (const auto &a : m.attachments) {
      const std::string_view mime = a.mime_type;
      // Must come before the "image/" test, which would count "image/gif" as a photo. The file
      // name alone is enough, so "a.GIF" with an empty MIME type is a GIF. A MIME type under 6
      // characters cannot hold any of the prefixes and counts as a file.
      if (equals_ascii_ci(mime, "image/gif") || ends_with_ci(a.file_name, ".gif"))
        ++c.gifs;
      else if (mime.size() < 6)
        ++c.files;
      else if (starts_with_ci(mime, "image/"))
        ++c.photos;
      else if (starts_with_ci(mime, "video/"))
        ++c.videos;
      else if (starts_with_ci(mime, "audio/") && !voice)
        ++c.audio;
      else
        ++c.files;
    }
  }
  return c;
}

std::size_t online_count(std::span<const ChatMember> members) {
  return static_cast<std::size_t>(std::ranges::count_if(
      members, [](const ChatMember &m) { return equals_ascii_ci(m.status, "online"); }));
}

// ---- banner and link ---------------------------------------------------------------------------

float banner_height(float width) { return std::clamp(width / 3.25f, 124.0f, 148.0f); }

float banner_ease(float t) {
  // `u` runs from -1 to 0. At t = 0 the result is 1 + (-2.70158 + 1.70158) = 0, at t = 0.5 it is
  // about 1.088, and at t = 1 exactly 1. Callers must therefore cope with values above 1.
  const float u = std::clamp(t, 0.0f, 1.0f) - 1.0f;
  return 1.0f + u * u * (2.70158f * u + 1.70158f);
}

std::size_t banner_title_chars(float width) {
  // A width of 370 gives 328 / 8.1 = 40.5, so 40 characters. The floor of 8 also keeps a negative
  // value from being converted to an unsigned type.
  return static_cast<std::size_t>(std::max(8.0f, std::floor((width - 42.0f) / 8.1f)));
}

bool link_section_shown(const Chat &chat, const Rights &r) {
  if (!chat.public_link()) return false;
  return r.is_owner || !chat.is_private || chat.role == "moderator" || chat.role == "owner" ||
         chat.role == "admin";
}

std::string qr_caption(const Chat &chat, std::string_view link) {
  if (chat.public_link_slug && !common::utf8::is_blank(*chat.public_link_slug))
    return "@" + std::string(without_leading_at(common::utf8::trim(*chat.public_link_slug)));
  std::string_view rest = link;
  // Trailing slashes go first, or the last segment would be empty: "a/b/news/" yields "@news".
  while (rest.ends_with('/'))
    rest.remove_suffix(1);
  const auto slash = rest.rfind('/');
  std::string_view segment = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  segment = without_leading_at(segment);
  // Without this a link with no usable segment would give a bare "@".
  if (segment.empty()) return {};
  return "@" + std::string(segment);
}

std::optional<std::string> link_at(const ui::toolkit::Galley &galley, std::string_view text,
                                   ui::toolkit::Vec2 point) {
  // `text` must be the very string the galley was laid out from, because the cursor's byte offset
  // is compared with span offsets in it.
  const std::size_t cursor = galley.cursor_from_point(point);
  const std::size_t byte = galley.byte_offset(cursor);
  const ui::toolkit::Rect caret = galley.point_from_cursor(cursor);
  // The nearest boundary may be a line's end or lie on the next line: the point must be on the
  // caret's row, and a boundary at a span's edge counts only on the span's side of it.
  if (std::abs(caret.center().y - point.y) > caret.height() / 2.0f + 1.0f) return std::nullopt;
  if (point.x > galley.rect.max.x || point.x < galley.rect.min.x) return std::nullopt;
  for (const auto &span : ui::links::url_spans(text))
    if ((byte > span.start && byte < span.end) || (byte == span.start && caret.min.x <= point.x) ||
        (byte == span.end && caret.min.x >= point.x))
      return span.url;
  return std::nullopt;
}

// ---- members -----------------------------------------------------------------------------------

std::string member_search_needle(std::string_view text) {
  // Trimmed before the "@" is removed, so " @Bob " becomes "bob". The needle must be lower-cased
  // here, as `member_matches` folds only the member's side.
  return common::text_case::to_lower(without_leading_at(common::utf8::trim(text)));
}

bool member_matches(const ChatMember &member, std::string_view needle) {
  return common::text_case::to_lower(member.display_name()).find(needle) != std::string::npos ||
         common::text_case::to_lower(member.username).find(needle) != std::string::npos;
}

std::vector<ChatMember> filtered_members(std::span<const ChatMember> members,
                                         std::string_view search_text) {
  const std::string needle = member_search_needle(search_text);
  if (needle.empty()) return {members.begin(), members.end()};
  std::vector<ChatMember> out;
  for (const ChatMember &m : members)
    if (member_matches(m, needle)) out.push_back(m);
  return out;
}

bool member_is_owner(const Chat &chat, const ChatMember &member) {
  // A chat with no known creator has no owner among its members.
  return chat.created_by_public_user_id && *chat.created_by_public_user_id == member.public_user_id;
}

MemberSwitches member_switches(const Chat &chat, const ChatMember &member, bool can_manage,
                               std::optional<int64_t> own_id) {
  MemberSwitches out;
  // A direct chat offers neither switch, whatever the rights.
  if (chat.kind == ChatKind::direct) return out;
  const bool owner = member_is_owner(chat, member);
  out.can_set_role = can_manage && !owner;
  // Stricter than setting a role: the user cannot remove themselves here.
  out.can_remove = out.can_set_role && (!own_id || *own_id != member.public_user_id);
  return out;
}

RowRole row_role(const ChatMember &member, bool is_owner) {
  if (is_owner) return RowRole::owner;
  if (member.role == "admin") return RowRole::admin;
  if (member.role == "moderator") return RowRole::moderator;
  return RowRole::none;
}

PopupRole popup_role(const ChatMember &member, bool is_owner) {
  if (is_owner) return PopupRole::owner;
  if (member.role == "admin") return PopupRole::administrator;
  if (member.role == "moderator") return PopupRole::moderator;
  return PopupRole::user;
}

PopupRows popup_rows(const ChatMember &member, bool is_owner, const MemberSwitches &switches) {
  PopupRows rows;
  // For the owner every flag stays false, the hint included.
  if (is_owner) return rows;
  rows.role_buttons = true;
  rows.member_selected = member.role == "member";
  rows.moderator_selected = member.role == "moderator";
  // The button of the role already held is disabled. An admin holds neither of the two, so both
  // are enabled if the role may be set.
  rows.member_enabled = !rows.member_selected && switches.can_set_role;
  rows.moderator_enabled = !rows.moderator_selected && switches.can_set_role;
  rows.remove_enabled = switches.can_remove;
  rows.hint = !switches.can_set_role;
  return rows;
}

RowWindow rows_in_view(std::size_t count, float pitch,
                       std::span<const std::pair<std::size_t, float>> taller, float from,
                       float to) {
  // Finds the row at height `y`. `shift` sums the extra heights of the taller rows above, which is
  // why `taller` must be ascending. The extra belongs to its own row: with a pitch of 50 and 30
  // extra on row 2, that row spans 100 to 180, and y = 170 gives row 2, not 3.
  const auto row_at = [&](float y) -> std::size_t {
    float shift = 0;
    const auto uniform = [&](std::size_t cap) {
      const float i = std::floor((y - shift) / pitch);
      // Clamped while still a float, since converting a negative or too large value to an unsigned
      // type is undefined.
      return static_cast<std::size_t>(std::clamp(i, 0.0f, static_cast<float>(cap)));
    };
    for (const auto &[index, extra] : taller) {
      if (index >= count) break;
      if (y < static_cast<float>(index + 1) * pitch + shift + extra) return uniform(index);
      shift += extra;
    }
    return uniform(count);
  };
  const auto offset = [&](std::size_t row) {
    float at = static_cast<float>(row) * pitch;
    for (const auto &[index, extra] : taller)
      if (index < row && index < count) at += extra;
    return at;
  };
  RowWindow w;
  // With 10 rows of that example and a view from 170 to 260, `first` is 2 and `last` is 5,
  // `before` is 100 and `after` is 530 - 280 = 250. The two spacers and the rows always add up to
  // the full height, so the scroll bar does not jump. A view below the list gives `first` = `last`
  // = `count`.
  w.first = std::min(row_at(from), count);
  w.last = std::max(w.first, std::min(count, row_at(to) + 1));
  w.before = offset(w.first);
  w.after = offset(count) - offset(w.last);
  return w;
}

std::size_t member_name_chars(float width, bool presence, bool button) {
  // A row 300 wide with both presence and button leaves 300 - 76 - 92 - 38 = 94, which is 12
  // characters at 7.6 each. Narrower rows still get 8.
  const float w =
      std::max(0.0f, width - 76.0f - (presence ? 92.0f : 0.0f) - (button ? 38.0f : 0.0f));
  return static_cast<std::size_t>(std::max(8.0f, std::floor(w / 7.6f)));
}

} // namespace screens::chat_info
