// The open chat's message timeline and its host in the chat area, and the row-height index both
// lists of the main screen scroll through.
//
// Lists lay out only the rows in view. `RowHeights` keeps one height per row with prefix sums
// (a Fenwick tree), so the row at a scroll offset and the offset of a row take O(log n); a
// height is measured when its row is first shown at a width and cached by message id, and the
// rows not yet shown count with an estimate. The index is rebuilt only when the list changes
// (its revision, length or ends), never while it scrolls.
//
// The host (`chat_template`'s timeline step) prepares each frame: the username paints, the
// unread anchor, the lent messages with a discussion root in front, the pointer state; the
// timeline gives the list back and reports a clicked message and a contact card's user.
// Interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "client_core/models.hpp"
#include "screens/message_bubble.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/toolkit/basic_types.hpp"

namespace ui::toolkit {
class Ui;
}
namespace app {
class MessengerApp;
}

namespace screens::timeline {

// ---- the row-height index ----------------------------------------------------------------------

class RowHeights {
public:
  void assign(std::vector<float> heights);
  std::size_t size() const { return heights_.size(); }
  float height(std::size_t i) const { return heights_[i]; }
  void set(std::size_t i, float height);
  // Sum of the heights of the rows before i (i may be size()).
  float offset_of(std::size_t i) const;
  float total() const { return offset_of(heights_.size()); }
  // The row that holds the offset: 0 before the first, the last past the end; 0 when empty.
  std::size_t index_at(float offset) const;

private:
  std::vector<float> heights_;
  std::vector<float> tree_; // 1-based Fenwick sums
};

// ---- the host's steps ---------------------------------------------------------------------------

using UsernamePaints = std::map<std::string, name_effect_ui::UsernamePaint>;

// The key of a username in the paint map: trimmed, leading '@' removed, lower-cased.
std::string username_paint_key(std::string_view username);

// The signed-in user's paint (when shown) and every member's shown paint, later entries winning.
UsernamePaints username_paints(
    const std::optional<client_core::models::UserProfile> &profile,
    const std::map<int64_t, std::vector<client_core::models::ChatMember>> &members_by_chat);

struct UnreadAnchor {
  std::optional<int64_t> account; // the signed-in profile it was found under
  std::optional<int64_t> chat_id;
  std::optional<int64_t> message_id;
  // The list last looked through while nothing was anchored (revision, length, last id), so an
  // unchanged list is not scanned again every frame.
  std::optional<std::tuple<std::uint64_t, std::size_t, int64_t>> scanned;
};

// The first unread message of the list (incoming, numbered by the server, not deleted, not a
// system message, not read).
std::optional<int64_t> first_unread(std::span<const client_core::models::Message> messages);

// Keeps the anchor found first for the open chat until another chat opens or another account
// signs in (local chat ids repeat across accounts); returns the id shown. `revision` moves
// whenever the list changes.
std::optional<int64_t> update_unread_anchor(UnreadAnchor &anchor, std::optional<int64_t> open_chat,
                                            std::span<const client_core::models::Message> messages,
                                            std::uint64_t revision = 0,
                                            std::optional<int64_t> account = std::nullopt);

// What the timeline reports for one frame.
struct TimelineResult {
  std::optional<int64_t> clicked_message_id;
  std::optional<int64_t> contact_user_id;
  std::optional<std::string> link; // Ctrl+click on a message with a link
  // A click on a forwarded message's header: its origin chat or sender.
  std::optional<message_bubble::ForwardOriginTarget> forward_origin;
  // A security notice's button: the session to end (after the user confirms) and the label.
  std::optional<std::string> revoke_session;
  std::optional<std::string> revoke_label;
  // A message asked for its menu, and where it opens.
  std::optional<std::pair<int64_t, ui::toolkit::Vec2>> context_menu;
  // The view reached the top: the host asks for the older page once the list is back.
  bool older_wanted = false;
  // A voice message's transcript was asked for.
  std::optional<int64_t> transcribe_message;
};

// What the host hands the timeline for one frame.
struct TimelineFrame {
  ui::toolkit::Rect chat_area;
  ui::toolkit::Rect rect;
  float top_inset = 0;
  float bottom_inset = 0;
  std::vector<client_core::models::Message> lent;
  bool root_in_front = false;
  std::optional<int64_t> first_unread_id;
  bool pointer_over = false;
  bool scrolling = false;
  // A window covering the chat (profile, customization, settings): nothing counts as read.
  bool covered = false;
};

// The timeline: draws the rows in view of `frame.lent`, reports a reach for the top, and puts the
// list back into the application's messages (without a root in front).
TimelineResult messages(app::MessengerApp &app, ui::toolkit::Ui &ui, TimelineFrame frame);

// What a clicked link of a message does: an in-app route opens the location window, an http(s)
// address that passes the URL check opens in the browser, anything else stays text.
enum class LinkAction { route, web, text };
LinkAction link_action(std::string_view link);

// The "Go to latest message" button: shown this far from the newest row, when the list is taller
// than the view; its circle and the glide down to the newest row.
inline constexpr float kGoLatestDistance = 100.0f;
inline constexpr float kGoLatestRadius = 22.0f;
inline constexpr float kGlideSpeed = 1450.0f; // points per second
inline constexpr double kGlideMin = 0.14, kGlideMax = 0.42;
// The glide's length in seconds for a distance (0 without animations).
double glide_seconds(float distance, bool animated);
// A jumped-to message's highlight pulse, and its fill's and outline's alpha at `elapsed` seconds
// (none once it is over).
inline constexpr double kJumpHighlightSeconds = 3.2;
struct JumpHighlight {
  float fill_alpha = 0;
  float outline_alpha = 0;
  float grow = 0;
};
std::optional<JumpHighlight> jump_highlight(double elapsed);

// After the timeline: the selection toggle and the contact card's user (direct chat or the New
// chat window with that one result).
void apply_timeline_result(app::MessengerApp &app, const TimelineResult &result);

// Heights of the timeline's rows: the fixed parts around a body of `text_rows` lines.
inline constexpr float kRowGap = 6.0f;
inline constexpr float kBodyLineHeight = 20.0f;
inline constexpr std::size_t kMaxShownBodyChars = 4000;
// A jumped-to message sits this far below the top of the view.
inline constexpr float kJumpMargin = 24.0f;
// Older history: armed once the view is this far from the top, asked for within this distance.
inline constexpr float kOlderArmDistance = 96.0f;
inline constexpr float kOlderFireDistance = 48.0f;

} // namespace screens::timeline
