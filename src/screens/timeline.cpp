#include "screens/timeline.hpp"

#include "screens/context_menu.hpp"
#include "screens/location_card.hpp"

#include "app/messenger_app.hpp"
#include "app/platform_adapter.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/account_guard.hpp"
#include "screens/attachment_bubbles.hpp"
#include "screens/attachment_text_previews.hpp"
#include "screens/auth_screen.hpp"
#include "screens/discussions_ui.hpp"
#include "screens/media_player_jobs.hpp"
#include "screens/message_bubble.hpp"
#include "screens/message_metadata.hpp"
#include "screens/message_payloads.hpp"
#include "screens/poll_bubble.hpp"
#include "screens/read_receipts.hpp"
#include "screens/secondary_windows.hpp"
#include "screens/selection_marker.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/effects.hpp"
#include "ui/image_textures.hpp"
#include "ui/link_text.hpp"
#include "ui/links.hpp"
#include "ui/message_effects.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_map>

namespace screens::timeline {

// ---- RowHeights ------------------------------------------------------------------------------

void RowHeights::assign(std::vector<float> heights) {
  heights_ = std::move(heights);
  tree_.assign(heights_.size() + 1, 0.0f);
  for (std::size_t i = 1; i <= heights_.size(); ++i) {
    tree_[i] += heights_[i - 1];
    const std::size_t parent = i + (i & (~i + 1));
    if (parent <= heights_.size()) tree_[parent] += tree_[i];
  }
}

void RowHeights::set(std::size_t i, float height) {
  const float delta = height - heights_[i];
  if (delta == 0.0f) return;
  heights_[i] = height;
  for (std::size_t k = i + 1; k < tree_.size(); k += k & (~k + 1))
    tree_[k] += delta;
}

float RowHeights::offset_of(std::size_t i) const {
  float sum = 0.0f;
  for (std::size_t k = std::min(i, heights_.size()); k > 0; k -= k & (~k + 1))
    sum += tree_[k];
  return sum;
}

std::size_t RowHeights::index_at(float offset) const {
  if (heights_.empty()) return 0;
  // The largest prefix whose sum stays at or below the offset, by descending powers of two.
  std::size_t pos = 0;
  std::size_t step = 1;
  while (step * 2 <= heights_.size())
    step *= 2;
  float remaining = offset;
  for (; step > 0; step /= 2) {
    const std::size_t next = pos + step;
    if (next <= heights_.size() && tree_[next] <= remaining) {
      pos = next;
      remaining -= tree_[next];
    }
  }
  return std::min(pos, heights_.size() - 1);
}

// ---- the host's steps --------------------------------------------------------------------------

using client_core::models::ChatMember;
using client_core::models::Message;
using client_core::models::MessageKind;
using client_core::models::MessageStatus;

std::string username_paint_key(std::string_view username) {
  std::string_view t = common::utf8::trim(username);
  while (t.starts_with('@'))
    t.remove_prefix(1);
  return common::text_case::to_lower(t);
}

UsernamePaints username_paints(const std::optional<client_core::models::UserProfile> &profile,
                               const std::map<int64_t, std::vector<ChatMember>> &members_by_chat) {
  UsernamePaints paints;
  if (profile && profile->show_username_color)
    paints[username_paint_key(profile->username)] =
        name_effect_ui::username_paint_from_value(profile->username_color);
  for (const auto &[chat, members] : members_by_chat)
    for (const ChatMember &m : members)
      if (m.show_username_color && m.username_color)
        paints[username_paint_key(m.username)] =
            name_effect_ui::username_paint_from_value(*m.username_color);
  return paints;
}

std::optional<int64_t> first_unread(std::span<const Message> messages) {
  for (const Message &m : messages)
    if (!m.outgoing && m.server_message_id && !m.deleted_at && m.kind != MessageKind::system &&
        m.status != MessageStatus::read)
      return m.id;
  return std::nullopt;
}

std::optional<int64_t> update_unread_anchor(UnreadAnchor &anchor, std::optional<int64_t> open_chat,
                                            std::span<const Message> messages,
                                            std::uint64_t revision,
                                            std::optional<int64_t> account) {
  const auto list =
      std::tuple{revision, messages.size(), messages.empty() ? 0 : messages.back().id};
  if (anchor.chat_id != open_chat || anchor.account != account) {
    anchor = {account, open_chat, first_unread(messages), list};
  } else if (!anchor.message_id && anchor.scanned != list) {
    anchor.message_id = first_unread(messages);
    anchor.scanned = list;
  }
  return anchor.message_id;
}

LinkAction link_action(std::string_view link) {
  if (location_ui::route_destination(link)) return LinkAction::route;
  // A sender's link may name any scheme (a file, a share, a custom handler): only a checked web
  // address reaches the system opener.
  if (platform_adapter::is_openable_web_link(link)) return LinkAction::web;
  return LinkAction::text;
}

double glide_seconds(float distance, bool animated) {
  if (!animated) return 0.0;
  return std::clamp(static_cast<double>(std::max(distance, 0.0f)) / kGlideSpeed, kGlideMin,
                    kGlideMax);
}

std::optional<JumpHighlight> jump_highlight(double elapsed) {
  if (elapsed < 0 || elapsed >= kJumpHighlightSeconds) return std::nullopt;
  const double fade = std::clamp(1.0 - std::max(elapsed - 1.2, 0.0) * 0.5, 0.0, 1.0);
  const double pulse = std::sin(6.0 * elapsed) * 0.5 + 0.5;
  return JumpHighlight{static_cast<float>((28.0 * pulse + 62.0) * fade),
                       static_cast<float>((60.0 * pulse + 190.0) * fade),
                       static_cast<float>(3.0 * pulse * fade + 2.0)};
}

void apply_timeline_result(app::MessengerApp &app, const TimelineResult &result) {
  if (result.link) {
    switch (link_action(*result.link)) {
    case LinkAction::route:
      // A card's "Get directions": the location window on its destination, the route asked for.
      if (const auto destination = location_ui::route_destination(*result.link))
        app.open_route_link(*destination);
      break;
    case LinkAction::web:
      if (auto opened = platform_adapter::open_web_link(*result.link, "open the link"); !opened)
        app.status = std::move(opened.error());
      break;
    case LinkAction::text:
      break;
    }
  }
  if (result.clicked_message_id && app.selection_mode) {
    const int64_t id = *result.clicked_message_id;
    const auto found =
        std::ranges::find_if(app.messages, [&](const Message &m) { return m.id == id; });
    if (found != app.messages.end() && found->kind != MessageKind::system) {
      if (app.selected_message_ids.erase(id) == 0) {
        app.selected_message_ids.insert(id);
      } else if (app.selected_message_ids.empty()) {
        app.selection_mode = false;
      }
    }
  }
  // A forward's origin opens from the chat area, which has the context the user card needs.
  if (result.forward_origin) return;
  const std::optional<int64_t> contact = result.contact_user_id;
  if (!contact) return;
  const int64_t user = *contact;
  if (const auto direct = secondary_windows::direct_chat_id_for_user(app, user)) {
    app.select_chat(*direct);
    return;
  }
  for (const Message &m : app.messages) {
    auto card = message_payloads::ContactCardPayload::decode(m.body);
    if (!card || card->public_user_id != user) continue;
    // Only the id and the handle: the names, phone and pictures are the sender's claims about
    // that id, never taken for the user's own.
    client_core::models::UserSearchResult found;
    found.public_user_id = card->public_user_id;
    found.username = card->username;
    screens::new_chat::open_for_contact(app.new_chat, std::move(found));
    app.surfaces.new_chat_form = true;
    return;
  }
}

// ---- the timeline ------------------------------------------------------------------------------

namespace {

using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

constexpr float kPadY = 8.0f;
constexpr float kNameHeight = 26.0f;
constexpr float kMetaHeight = 24.0f;
// A divider's pill and the space under it.
constexpr float kDividerRow = message_metadata::kDividerHeight + 8.0f;

// What a row shows, worked out once per message, content, width and reveal state.
struct RowCache {
  float width = -1;
  std::uint64_t fingerprint = 0;
  std::uint64_t media = 0;    // the tiles' pictures and snippets it was laid out with
  std::uint64_t document = 0; // the generation of its document view's toggles
  bool revealed = false;
  float selection = 0;
  float height = 0;               // the bubble's row, without dividers and gap
  float reactions_height = 0;     // the chips under the bubble
  std::optional<std::string> day; // the day divider above the row
  message_bubble::BubbleLayout layout;
  std::optional<message_bubble::ReplyPreview> reply;
  double first_shown = -1; // input time the row was first measured
  bool arrives = false;    // it came in at the end while the chat was open
};

// The chips' row is as wide as the bubble, at least 200 points, within the row.
float reactions_width_for(const RowCache &row, float row_width) {
  return std::clamp(std::max(row.layout.geometry.size.x, 200.0f), 1.0f,
                    std::max(row_width - 24.0f, 1.0f));
}

struct TimelineState {
  std::optional<int64_t> chat;
  std::uint64_t revision = ~std::uint64_t{0};
  std::size_t count = 0;
  int64_t front = 0;
  int64_t back = 0;
  float width = -1;
  RowHeights heights;
  std::unordered_map<int64_t, RowCache> rows;
  // The ids of the list (a discussion's root with them), built again only when the list changes.
  std::set<int64_t> live;
  // A row's tile pictures while it is measured (kept to spare an allocation per row and frame).
  std::vector<std::pair<int64_t, avatars::SizedTexture>> scratch_pictures;
  float offset = 0;
  // "Go to latest message" was clicked: the next frame glides to the newest row.
  bool go_latest = false;
  struct Glide {
    float from = 0;
    double start = 0;
    double seconds = 0;
  };
  std::optional<Glide> glide;
  bool older_armed = false;  // scrolled far enough from the top to ask for older history again
  double opened_at = -1;     // input time the chat was first drawn
  bool jump_on_open = false; // the pending jump is to the first unread message
};

std::uint64_t fingerprint(const Message &m) {
  std::uint64_t h = m.body.size();
  h = h * 1315423911u + static_cast<std::uint64_t>(m.edited_at.value_or(0));
  h = h * 1315423911u + static_cast<std::uint64_t>(m.deleted_at.value_or(0));
  h = h * 1315423911u + m.attachments.size();
  h = h * 1315423911u + static_cast<std::uint64_t>(m.kind);
  h = h * 1315423911u + static_cast<std::uint64_t>(m.status);
  h = h * 1315423911u + (m.is_pinned ? 1u : 0u) + (m.forwarded_from ? 2u : 0u) +
      (m.reply_to_body ? 4u : 0u) + (m.outgoing ? 8u : 0u);
  h = h * 1315423911u + std::hash<std::string_view>{}(std::string_view(m.body).substr(0, 256));
  // A file's upload strip follows its progress; a download gives it a local file.
  for (const auto &a : m.attachments) {
    h = h * 1315423911u + std::hash<std::string>{}(a.upload_status);
    h = h * 1315423911u + static_cast<std::uint64_t>(a.upload_progress);
    h = h * 1315423911u + std::hash<std::string>{}(a.local_path);
  }
  if (m.kind == MessageKind::voice) {
    h = h * 1315423911u + std::hash<std::string>{}(m.voice_transcript.value_or(""));
    h = h * 1315423911u + std::hash<std::string>{}(m.voice_transcription_status);
  }
  return h;
}

// Overlapping by more than an edge on both axes.
bool overlaps_strictly(Rect a, Rect b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

bool shows_name(const Message &m) { return !m.outgoing && m.kind != MessageKind::system; }

// A height from the body's length alone, for rows not yet shown.
float estimate(const Message &m, float width) {
  // A location card is about as tall whatever its text: its map takes most of it.
  if (!m.deleted_at && m.body.starts_with("[qiv-location:v1]")) return 430.0f + kRowGap;
  const float per_line = std::max((std::min(width * 0.78f, 720.0f) - 24.0f) / 7.5f, 8.0f);
  const float chars =
      static_cast<float>(std::min<std::size_t>(m.body.size(), 4 * kMaxShownBodyChars));
  const float lines = std::max(1.0f, std::ceil(chars / per_line));
  return 20.0f + (shows_name(m) ? kNameHeight : 0.0f) + lines * kBodyLineHeight + kMetaHeight +
         kRowGap;
}

class Timeline {
public:
  Timeline(app::MessengerApp &app, ui::toolkit::Ui &ui, TimelineFrame &frame, TimelineState &state)
      : app_(app), ui_(ui), ctx_(ui.ctx()), frame_(frame), state_(state) {}

  TimelineResult run();

private:
  const Message &message(std::size_t i) const { return frame_.lent[i]; }
  // Arms near the middle and asks for the older page at the top, once per arming.
  void watch_older_history(TimelineResult &result);
  void paint_loading_history();
  void paint_no_messages();
  void follow_list();
  void scroll();
  RowCache &measure(std::size_t i);
  // A text file's first lines, read once per attachment into the application's cache.
  const std::string *snippet_of(const client_core::models::Attachment &a);
  void paint_row(std::size_t i, float top, TimelineResult &result);
  // Whether it was clicked.
  bool paint_go_latest();
  // While the pinned bar follows the view: the pinned row nearest above the view's top.
  void follow_pins();
  void paint_jump_highlight(const Message &m, Rect bubble);
  // The day divider's text above row i: the first row and the first of each local day.
  std::optional<std::string> day_label(std::size_t i) const;
  bool has_day_divider(std::size_t i) const;

  app::MessengerApp &app_;
  ui::toolkit::Ui &ui_;
  ui::toolkit::Context &ctx_;
  TimelineFrame &frame_;
  TimelineState &state_;
  // The video tiles in view this frame, in display order, and the chat's effects.
  std::vector<client_core::models::Attachment> visible_videos_;
  ui::toolkit::Id effects_key_ = ui::toolkit::Id::from_value(0);
  float width_ = 0;
  bool system_chat_ = false;
  bool english_ = true;
  float viewport_ = 0;
  // A jump or the way down to the newest row is under way: nothing read is counted this frame.
  bool skip_receipts_ = false;
  bool go_latest_frame_ = false;
  bool user_scrolled_ = false;
  std::vector<std::pair<int64_t, float>> pinned_rows_; // (id, bubble top) of the rows drawn
};

void Timeline::watch_older_history(TimelineResult &result) {
  if (state_.heights.total() <= viewport_ + 1.0f) return;
  // Following the newest (a chat just opened, a message just sent, the way down from "Go to
  // latest message") is never a reach for the top.
  const bool pending_bottom =
      app_.keep_messages_at_newest || go_latest_frame_ || state_.glide.has_value();
  if (state_.offset > kOlderArmDistance) {
    state_.older_armed = true;
    return;
  }
  if (!state_.older_armed || pending_bottom || app_.selection_mode ||
      state_.offset > kOlderFireDistance)
    return;
  state_.older_armed = false;
  result.older_wanted = true;
}

void Timeline::paint_loading_history() {
  auto label = ui_.child_ui(Rect{{frame_.rect.min.x, frame_.rect.min.y + 8.0f}, frame_.rect.max},
                            ui::toolkit::Layout::top_down(ui::toolkit::Align::center),
                            ui_.id().with("timeline-loading-history"));
  const Rect shown = message_metadata::system_message_label(
      label, app_.tr("Загружаем историю...", "Loading history..."));
  ui::probe::record(ctx_, "timeline-loading-history", label.id(), shown, true, false);
}

void Timeline::paint_no_messages() {
  const Rect panel = Rect::from_center_size(frame_.rect.center(), {320.0f, 96.0f});
  ui::toolkit::Painter &painter = ui_.painter();
  painter.rect_filled(panel, ui::toolkit::CornerRadius::same(12.0f),
                      Color32::from_rgba_premultiplied(255, 255, 255, 180));
  const std::string text = app_.tr("Сообщений пока нет", "No messages yet");
  painter.text(panel.center(), {0.5f, 0.5f}, text, FontId{18.0f, FontFamily::proportional()},
               Color32::from_rgb(16, 22, 31));
  ui::probe::record(ctx_, "timeline-no-messages", ui_.id().with("timeline-no-messages"), panel,
                    true, false);
}

// Rebuilds the height index when the list changed, keeping the rows in view where they were.
void Timeline::follow_list() {
  const auto &list = frame_.lent;
  // A discussion root stands in front every frame: the list's own first row comes after it.
  const std::size_t first_real = frame_.root_in_front ? 1 : 0;
  const int64_t front = list.size() > first_real ? list[first_real].id : 0;
  const int64_t back = list.empty() ? 0 : list.back().id;
  if (state_.chat != app_.current_chat_id) {
    state_ = TimelineState{};
    app_.voice_playbacks.clear();
    state_.chat = app_.current_chat_id;
    state_.opened_at = ctx_.input().time;
    // A chat opened with unread messages shows the first of them near the top.
    if (!app_.keep_messages_at_newest && frame_.first_unread_id &&
        !app_.chat_overlays.scroll_to_message_id) {
      app_.chat_overlays.scroll_to_message_id = frame_.first_unread_id;
      state_.jump_on_open = true;
    }
  }
  if (state_.revision == app_.messages_revision && state_.count == list.size() &&
      state_.front == front && state_.back == back && state_.width == width_)
    return;
  // A view that stood at the end of the list follows what comes in after it.
  if (state_.count > 0 && back != state_.back && viewport_ > 0 &&
      state_.offset >= state_.heights.total() - viewport_ - 1.0f)
    app_.keep_messages_at_newest = true;
  // Rows put in front of the old first row (an older page) must not move what is shown.
  std::optional<std::size_t> old_front_at;
  if (state_.count > first_real && list.size() > state_.count) {
    const std::size_t k = first_real + list.size() - state_.count;
    if (list[k].id == state_.front) old_front_at = k;
  }
  state_.live.clear();
  for (const Message &m : list)
    state_.live.insert(m.id);
  std::vector<float> heights(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto cached = state_.rows.find(list[i].id);
    // A row laid out before keeps its height until it is drawn again, even when its content
    // changed (a receipt, an edit): a rough estimate would move the rows in view.
    heights[i] = cached != state_.rows.end() && cached->second.width == width_
                     ? cached->second.height + (has_day_divider(i) ? kDividerRow : 0.0f) +
                           (frame_.first_unread_id == list[i].id ? kDividerRow : 0.0f) + kRowGap
                     : estimate(list[i], width_);
  }
  state_.heights.assign(std::move(heights));
  if (old_front_at) {
    state_.offset += state_.heights.offset_of(*old_front_at) - state_.heights.offset_of(first_real);
    // The old first row loses its day divider when the older page ends on the same day.
    const auto cached = state_.rows.find(list[*old_front_at].id);
    if (cached != state_.rows.end() && cached->second.day && !has_day_divider(*old_front_at)) {
      state_.offset -= kDividerRow;
      cached->second.day.reset();
    }
  }
  state_.revision = app_.messages_revision;
  state_.count = list.size();
  state_.front = front;
  state_.back = back;
  state_.width = width_;
}

void Timeline::scroll() {
  const float max_offset = std::max(state_.heights.total() - viewport_, 0.0f);
  if (frame_.pointer_over) {
    float &delta = ctx_.input_mut().scroll_delta.y;
    if (delta != 0.0f) {
      state_.glide.reset();
      user_scrolled_ = true;
      state_.offset = std::clamp(state_.offset - delta, 0.0f, max_offset);
      delta = 0.0f;
      app_.keep_messages_at_newest = state_.offset >= max_offset - 1.0f;
    }
  }
  if (const auto target = std::exchange(app_.chat_overlays.scroll_to_message_id, std::nullopt)) {
    // A jump to a loaded message puts it a little below the top of the view; one that is not
    // loaded moves nothing.
    for (std::size_t i = 0; i < frame_.lent.size(); ++i) {
      if (frame_.lent[i].id != *target) continue;
      app_.keep_messages_at_newest = false;
      // The rows around the target measured first, so it lands where asked: the few just above
      // it, and those below it that fill the view (they bound how far down the view may go).
      for (std::size_t k = i + 1; k > 0 && i + 1 - k < 4; --k)
        measure(k - 1);
      float below = 0;
      for (std::size_t k = i; k < state_.heights.size() && below < viewport_; ++k)
        below += measure(k).height;
      const float bottom = std::max(state_.heights.total() - viewport_, 0.0f);
      state_.offset = std::clamp(state_.heights.offset_of(i) - kJumpMargin, 0.0f, bottom);
      // Opened at its first unread message, a chat whose unread part ends in view follows the
      // newest from there, as after a turn of the wheel to the end.
      if (std::exchange(state_.jump_on_open, false))
        app_.keep_messages_at_newest = state_.offset >= bottom - 1.0f;
      else
        ctx_.insert_temp(
            ui::toolkit::Id::from_text("message-jump").with(static_cast<std::uint64_t>(*target)),
            ctx_.input().time);
      break;
    }
  }
  if (std::exchange(state_.go_latest, false)) {
    go_latest_frame_ = true;
    state_.glide.reset();
    const double seconds =
        glide_seconds(max_offset - state_.offset, effects::animations_enabled(ctx_));
    if (seconds <= 0.0)
      app_.keep_messages_at_newest = true;
    else
      state_.glide = TimelineState::Glide{state_.offset, ctx_.input().time, seconds};
  }
  if (state_.glide) {
    // Eased towards the newest row, which may still move as the rows on the way are measured.
    const double t = (ctx_.input().time - state_.glide->start) / state_.glide->seconds;
    if (t >= 1.0) {
      state_.glide.reset();
      app_.keep_messages_at_newest = true;
    } else {
      float filled = 0;
      for (std::size_t i = state_.heights.size(); i > 0 && filled < viewport_; --i)
        filled += measure(i - 1).height;
      const float bottom = std::max(state_.heights.total() - viewport_, 0.0f);
      const auto eased = static_cast<float>(1.0 - std::pow(1.0 - std::clamp(t, 0.0, 1.0), 3.0));
      state_.offset = state_.glide->from + (bottom - state_.glide->from) * eased;
      ctx_.request_repaint_after(0.016);
    }
  }
  if (app_.keep_messages_at_newest) {
    // Measure from the newest row up until the view is full, so the bottom lines up now.
    float filled = 0;
    for (std::size_t i = state_.heights.size(); i > 0 && filled < viewport_; --i)
      filled += measure(i - 1).height;
    state_.offset = std::max(state_.heights.total() - viewport_, 0.0f);
  }
  state_.offset =
      std::clamp(state_.offset, 0.0f, std::max(state_.heights.total() - viewport_, 0.0f));
}

bool Timeline::has_day_divider(std::size_t i) const {
  // A discussion's root in front stands apart from the days of its comments.
  const std::size_t first_real = frame_.root_in_front ? 1 : 0;
  return i <= first_real ||
         !message_metadata::same_local_day(message(i - 1).sent_at, message(i).sent_at);
}

std::optional<std::string> Timeline::day_label(std::size_t i) const {
  if (!has_day_divider(i)) return std::nullopt;
  return message_metadata::message_date_label(message(i).sent_at, english_);
}

const std::string *Timeline::snippet_of(const client_core::models::Attachment &a) {
  auto &cache = app_.media_jobs.text_snippets;
  auto found = cache.find(a.id);
  if (found == cache.end()) {
    if (!attachment_text_previews::local_text_preview_for_attachment(cache, a)) return nullptr;
    found = cache.find(a.id);
  }
  return found != cache.end() ? &found->second : nullptr;
}

RowCache &Timeline::measure(std::size_t i) {
  const Message &m = message(i);
  RowCache &row = state_.rows[m.id];
  const std::uint64_t print = fingerprint(m);
  const bool unread = frame_.first_unread_id == m.id;
  const bool revealed = message_bubble::spoilers_revealed(ctx_, 0, m.chat_id, m.id);
  const float selection = app_.selection_mode ? 1.0f : 0.0f;
  if (row.first_shown < 0) {
    row.first_shown = ctx_.input().time;
    // Only a message that comes in at the end while the chat is open arrives animated; rows
    // scrolled into view do not.
    row.arrives = i + 1 == frame_.lent.size() && row.first_shown > state_.opened_at + 0.5;
  }
  row.day = day_label(i);
  // The tiles' pictures (a picture's file, a video's latest frame) and text snippets: a row is
  // laid out again when one arrives or changes size; a new texture of the same size (a video's
  // next frame) only takes the old one's place.
  std::vector<std::pair<int64_t, avatars::SizedTexture>> &pictures = state_.scratch_pictures;
  pictures.clear();
  std::uint64_t media = 0;
  if (!m.deleted_at)
    for (const auto &a : m.attachments) {
      const std::optional<avatars::SizedTexture> picture = attachment_bubbles::bubble_thumbnail(
          ctx_, a, app_.media_jobs.inline_video_textures, app_.avatar_cache);
      if (picture) {
        pictures.emplace_back(a.id, *picture);
        media = media * 1315423911u + static_cast<std::uint64_t>(a.id) * 31u +
                static_cast<std::uint64_t>(picture->width) * 7u +
                static_cast<std::uint64_t>(picture->height);
      }
      if (const std::string *snippet = snippet_of(a))
        media = media * 1315423911u + snippet->size() + 1u;
    }
  const std::uint64_t document =
      message_bubble::document_generation(ctx_, message_bubble::document_salt(m.chat_id, m.id));
  if (row.width != width_ || row.fingerprint != print || row.revealed != revealed ||
      row.selection != selection || row.media != media || row.document != document ||
      row.layout.document_animating) {
    row.document = document;
    row.width = width_;
    row.fingerprint = print;
    row.revealed = revealed;
    row.selection = selection;
    row.media = media;
    row.reply = message_bubble::reply_preview_for_message(m, frame_.lent, app_.username_paints,
                                                          app_.active_profile, english_);
    message_bubble::BubbleInputs in;
    in.max_width = width_;
    in.available_width = width_;
    in.clip_width = width_;
    in.selection_offset = selection;
    in.english = english_;
    in.system_chat = system_chat_;
    in.revealed = revealed;
    if (!m.deleted_at)
      if (auto card = message_payloads::ContactCardPayload::decode(m.body);
          card && card->profile_background_photo)
        if (auto photo = ui::image_textures::background_texture_from_cache(
                app_.avatar_cache, ctx_, card->profile_background_photo);
            photo && photo->height > 0)
          in.card_photo_aspect =
              static_cast<float>(photo->width) / static_cast<float>(photo->height);
    in.inline_videos = &app_.media_jobs.inline_video_textures;
    in.textures = &app_.avatar_cache;
    in.snippets = &app_.media_jobs.text_snippets;
    row.layout = message_bubble::layout_bubble(ctx_, m, row.reply, in);
    row.height = row.layout.height;
  } else {
    for (auto &tile : row.layout.tile_layouts) {
      if (!tile.texture) continue;
      for (const auto &[id, picture] : pictures)
        if (id == tile.attachment.id) tile.texture->id = picture.id;
    }
  }
  if (row.layout.kind == message_bubble::BubbleKind::poll)
    if (const auto poll = shared::polls::PollDefinition::decode(m.body))
      row.height = poll_ui::card_height(ctx_, m, poll->options.size());
  if (row.layout.kind == message_bubble::BubbleKind::voice) {
    // The transcript panel opens smoothly, so the row's height follows it frame by frame.
    const auto entry = app_.voice_playbacks.find(m.id);
    row.height = message_bubble::voice_row_height(
        ctx_, m, row.layout, entry != app_.voice_playbacks.end() && entry->second.transcript_open);
  }
  // A channel post's comment button sits below its bubble, inside the row, and the reaction
  // chips below that (hidden while selecting).
  const float comments =
      discussions_ui::has_comment_button(app_, m) ? discussions_ui::comment_button_height : 0.0f;
  row.reactions_height = app_.selection_mode
                             ? 0.0f
                             : app_.reactions.row_height(ctx_, m, reactions_width_for(row, width_), english_);
  const float height = row.height + comments + row.reactions_height +
                       (row.day ? kDividerRow : 0.0f) +
                       (unread ? kDividerRow : 0.0f) + kRowGap;
  const float old = state_.heights.height(i);
  if (old != height) {
    // A row that starts above the view grows or shrinks upwards.
    if (!app_.keep_messages_at_newest && state_.heights.offset_of(i) < state_.offset)
      state_.offset += height - old;
    state_.heights.set(i, height);
  }
  return row;
}

void Timeline::paint_row(std::size_t i, float top, TimelineResult &result) {
  const Message &m = message(i);
  // A discussion's root is the channel's post: never read, selected or given a menu here.
  const bool root = frame_.root_in_front && i == 0;
  const bool selectable = !root && m.kind != MessageKind::system;
  RowCache &row = measure(i);
  ui::toolkit::Painter &painter = ui_.painter();
  const Rect area = frame_.rect;
  float y = top;
  const auto divider_area = [&](float left, float right, std::string_view salt) {
    return ui_.child_ui(Rect{{left, y}, {right, y + kDividerRow}}, ui::toolkit::Layout::top_down(),
                        ui::toolkit::Id::from_text(salt).with(static_cast<std::uint64_t>(m.id)));
  };
  if (row.day) {
    ui::toolkit::Ui divider = divider_area(area.min.x, area.max.x, "message-day-divider");
    message_metadata::date_divider_label(divider, *row.day);
    y += kDividerRow;
  }
  if (frame_.first_unread_id == m.id) {
    ui::toolkit::Ui divider =
        divider_area(area.min.x + 18.0f, area.max.x - 18.0f, "message-unread-divider");
    message_metadata::unread_divider_label(divider,
                                           app_.tr("Непрочитанные сообщения", "Unread messages"));
    y += kDividerRow;
  }
  message_bubble::BubbleFrame bf;
  bf.time = ctx_.input().time;
  bf.arrival_age = row.arrives ? ctx_.input().time - row.first_shown : 10.0;
  // The chat panel styles carry no accent of their own yet: the name pills take the dark chip
  // colour of the reply preview, under which every name colour stays readable.
  bf.accent = ui::toolkit::Color32::from_rgb(32, 41, 52);
  bf.english = english_;
  bf.selection_offset = row.selection;
  bf.reply = row.reply;
  // The quote wears its author's message style, read each frame so a fetched style shows at once.
  if (bf.reply) {
    const auto style = app_.message_styles.for_username(bf.reply->name);
    const auto opaque = [](const message_style_types::Rgb &c) {
      return ui::toolkit::Color32::from_rgb(c[0], c[1], c[2]);
    };
    bf.reply->accent = opaque(style.selection_border);
    bf.reply->light = opaque(style.selection_fill);
    bf.reply->dark = opaque(style.username_background);
  }
  if (const auto *bounds = ctx_.get_temp<Rect>(ui::toolkit::Id::from_text("message-hover-bounds")
                                                   .with(static_cast<std::uint64_t>(m.chat_id))))
    bf.hover_bounds = *bounds;
  bf.avatars = &app_.avatar_cache;
  bf.backgrounds = &app_.avatar_cache;
  bf.voice = &app_.voice_playbacks;
  bf.video_textures = &app_.media_jobs.inline_video_textures;
  bf.audible_video = &app_.media_jobs.inline_video_audio_id;
  bf.prepare_voice = [this](screens::media_player_jobs::InlineVoicePlayback &entry,
                            const client_core::models::Attachment &attachment) {
    static const std::optional<common::channel::Sender<screens::media_player_jobs::MediaPrepareJob>>
        none;
    entry.preparing = screens::media_player_jobs::open_prepared_media_player_async(
        attachment, true, screens::account_guard::target_of(app_),
        app_.media_prepare_worker ? app_.media_prepare_worker->sender() : none);
  };
  if (const auto paint = app_.username_paints.find(username_paint_key(m.author_name));
      paint != app_.username_paints.end())
    bf.author_paint = paint->second;
  if (m.forwarded_from && m.forwarded_from->username)
    if (const auto paint =
            app_.username_paints.find(username_paint_key(*m.forwarded_from->username));
        paint != app_.username_paints.end())
      bf.origin_paint = paint->second;
  if (row.layout.kind == message_bubble::BubbleKind::poll)
    bf.poll_card = [this, &m, &bf](ui::toolkit::Ui &ui, Rect bubble,
                                   message_bubble::MessageBubbleResponse &out) {
      if (const auto poll = shared::polls::PollDefinition::decode(m.body))
        poll_ui::bubble(ui, app_, m, *poll, english_, app_.polls, {bubble.width(), 4000.0f}, bf,
                        bubble, out);
    };
  const Rect bubble_row{{area.min.x, y}, {area.max.x - 6.0f, y + row.height}};
  auto out = message_bubble::message_bubble(ui_, m, row.layout, bubble_row, bf);
  for (auto &video : out.visible_videos)
    visible_videos_.push_back(std::move(video));
  const Rect bubble = out.response.rect;
  app_.comment_button(ui_, m, bubble, y + row.height);
  if (!app_.selection_mode && m.server_message_id &&
      app_.reactions.cards.contains(*m.server_message_id)) {
    // Under the bubble (and its comment button), from its left edge.
    const float top =
        y + row.height +
        (discussions_ui::has_comment_button(app_, m) ? discussions_ui::comment_button_height : 0.0f);
    const float width = reactions_width_for(row, width_);
    const float left = std::max(m.outgoing ? bubble.max.x - width : bubble.min.x, area.min.x);
    ui::toolkit::Ui chips = ui_.child_ui(
        Rect{{left, top}, {left + width, top + std::max(row.reactions_height, 1.0f)}},
        ui::toolkit::Layout::top_down(),
        ui::toolkit::Id::from_text("message-reactions").with(static_cast<std::uint64_t>(m.id)));
    app_.reactions.show_row(chips, m, english_, ctx_.input().time);
  }
  if (m.is_pinned && !m.deleted_at) pinned_rows_.emplace_back(m.id, bubble.min.y);
  // A shown incoming message waits for its read receipt, once seen in a focused window.
  if (!root && !skip_receipts_ && !frame_.covered && overlaps_strictly(bubble, frame_.rect) &&
      overlaps_strictly(bubble, ui_.clip_rect()) && read_receipts::visible_for_read(ctx_))
    read_receipts::state(ctx_).note_shown(m);
  if (effects::animations_enabled(ctx_) && bubble.intersects(frame_.rect) &&
      bubble.intersects(ctx_.screen_rect()))
    effects::observe_message(ctx_, effects_key_, m, m.status == MessageStatus::read,
                             m.deleted_at.has_value(), ctx_.input().time, bubble,
                             ctx_.cumulative_pass_nr());
  paint_jump_highlight(m, bubble);
  if (selectable && app_.selected_message_ids.contains(m.id)) {
    const auto style = app_.message_styles.for_username(
        m.outgoing && app_.active_profile ? std::string_view(app_.active_profile->username)
                                          : std::string_view(m.author_name));
    const auto rgb = [](const auto &c, std::uint8_t alpha) {
      return ui::toolkit::Color32::from_rgba_unmultiplied(c[0], c[1], c[2], alpha);
    };
    painter.rect_filled(bubble, ui::toolkit::CornerRadius::same(12.0f),
                        rgb(style.selection_fill, 28));
    painter.rect_stroke(bubble, ui::toolkit::CornerRadius::same(12.0f),
                        {2.0f, rgb(style.selection_border, 255)});
  }
  const auto &response = out.response;
  if (ui::probe::recording(ctx_))
    ui::probe::record(ctx_, "timeline-message#" + std::to_string(m.id), response);
  // The check box slides in with selection mode and out again after it.
  const auto appear_id = ui::toolkit::Id::from_text("message-selection-rows")
                             .with(static_cast<std::uint64_t>(m.chat_id));
  const float appear = ctx_.animate_bool_with_time(appear_id, app_.selection_mode, 0.18f);
  bool marker_clicked = false;
  if (appear > 0.0f && selectable) {
    const auto marker = screens::selection_marker::message_selection_marker(
        ui_, bubble_row, out.row_rect, m.id, app_.selected_message_ids.contains(m.id), appear);
    if (ui::probe::recording(ctx_))
      ui::probe::record(ctx_, "selection-marker#" + std::to_string(m.id), marker);
    marker_clicked = marker.clicked;
  }
  // Ctrl+click asks for the menu too, but on a link it opens the link.
  const bool menu = out.context_menu_at || screens::context_menu::context_menu_requested(response);
  if (app_.selection_mode) {
    // Every click on a message picks it or lets it go; none of its actions run.
    if (!selectable) return;
    if (menu && !out.open_link) {
      result.context_menu = std::pair{
          m.id, out.context_menu_at ? *out.context_menu_at
                                    : screens::context_menu::context_menu_position(response)};
    } else if (marker_clicked || out.open_link || out.write_to_user || out.forward_origin ||
               out.reply_clicked || out.revoke_session || out.transcribe_message ||
               out.open_attachment || response.clicked) {
      result.clicked_message_id = m.id;
    }
    return;
  }
  if (out.open_link) {
    result.link = out.open_link;
  } else if (menu && selectable) {
    result.context_menu = std::pair{
        m.id, out.context_menu_at ? *out.context_menu_at
                                  : screens::context_menu::context_menu_position(response)};
  } else if (out.write_to_user) {
    result.contact_user_id = out.write_to_user;
  } else if (out.forward_origin) {
    result.forward_origin = out.forward_origin;
  } else if (out.reply_clicked && m.reply_to_message_id) {
    app_.chat_overlays.scroll_to_message_id = m.reply_to_message_id;
  } else if (out.revoke_session) {
    result.revoke_session = out.revoke_session;
    result.revoke_label = row.layout.action_label;
  } else if (out.transcribe_message) {
    result.transcribe_message = out.transcribe_message;
  } else if (out.open_attachment) {
    // A covered tile opens its spoiler from the click; the viewer takes the others.
    const auto &attachment = *out.open_attachment;
    const auto spoiler = attachment_bubbles::spoiler_id(attachment);
    if (attachment.spoiler && !effects::spoiler_open(ctx_, spoiler)) {
      effects::set_spoiler_open(ctx_, spoiler, true, ctx_.input().pointer);
      ctx_.request_repaint();
    } else {
      app_.open_attachment_viewer(ctx_, attachment, ctx_.input().time);
    }
  } else if (response.clicked && !ctx_.input().modifiers.ctrl) {
    result.clicked_message_id = m.id;
  }
}

void Timeline::paint_jump_highlight(const Message &m, Rect bubble) {
  const auto id = ui::toolkit::Id::from_text("message-jump").with(static_cast<std::uint64_t>(m.id));
  const double *started = ctx_.get_temp<double>(id);
  if (started == nullptr) return;
  const auto shown = jump_highlight(ctx_.input().time - *started);
  if (!shown) {
    ctx_.remove_temp<double>(id);
    return;
  }
  constexpr Color32 accent = Color32::from_rgb(42, 139, 224);
  const auto alpha = [](float a) { return static_cast<std::uint8_t>(std::clamp(a, 0.0f, 255.0f)); };
  ui::toolkit::Painter &painter = ui_.painter();
  painter.rect_filled(
      bubble, ui::toolkit::CornerRadius::same(12.0f),
      Color32::from_rgba_unmultiplied(accent.r, accent.g, accent.b, alpha(shown->fill_alpha)));
  painter.rect_stroke(bubble.expanded(shown->grow), ui::toolkit::CornerRadius::same(14.0f),
                      {2.5f, Color32::from_rgba_unmultiplied(accent.r, accent.g, accent.b,
                                                             alpha(shown->outline_alpha))});
  ctx_.request_repaint_after(0.016);
}

bool Timeline::paint_go_latest() {
  const float total = state_.heights.total();
  const float from_bottom = total - viewport_ - state_.offset;
  const bool target = from_bottom > kGoLatestDistance && total > viewport_ + 1.0f;
  const auto chat = static_cast<std::uint64_t>(app_.current_chat_id.value_or(0));
  const auto button_id = ui::toolkit::Id::from_text("message-go-latest").with(chat);
  const float a = ctx_.animate_bool_with_time(button_id.with("fade"), target,
                                              effects::animations_enabled(ctx_) ? 0.18f : 0.0f);
  if (a <= 0.0f) return false;
  const Vec2 centre{frame_.rect.max.x - 36.0f, frame_.rect.max.y - 28.0f + 8.0f * (1.0f - a)};
  const Rect square = Rect::from_center_size(centre, Vec2{2.0f, 2.0f} * kGoLatestRadius);
  auto response = ui_.interact(
      square, button_id, target ? ui::toolkit::Sense::click_only() : ui::toolkit::Sense::hover());
  response.on_hover_text(app_.tr("К последнему сообщению", "Go to latest message"));
  if (ui::probe::recording(ctx_)) ui::probe::record(ctx_, "timeline-go-latest", response);
  const bool lit = response.hovered && target;
  constexpr Color32 accent = Color32::from_rgb(42, 139, 224);
  const Color32 ground =
      app_.dark_mode ? Color32::from_rgb(20, 27, 36) : Color32::from_rgb(248, 252, 255);
  ui::toolkit::Painter &painter = ui_.painter();
  painter.circle_filled(centre, kGoLatestRadius, (lit ? accent : ground).gamma_multiply(a));
  painter.circle_stroke(centre, kGoLatestRadius, {1.5f, accent.gamma_multiply(a)});
  const ui::toolkit::Stroke arrow{2.2f, (lit ? ui::toolkit::kWhite : accent).gamma_multiply(a)};
  painter.line_segment(centre + Vec2{0, -9}, centre + Vec2{0, 9}, arrow);
  painter.line_segment(centre + Vec2{-7, 2}, centre + Vec2{0, 9}, arrow);
  painter.line_segment(centre + Vec2{7, 2}, centre + Vec2{0, 9}, arrow);
  if (target && response.clicked) {
    app_.chat_overlays.scroll_to_message_id.reset();
    state_.older_armed = false;
    state_.go_latest = true;
    ctx_.request_repaint();
    return true;
  }
  return false;
}

void Timeline::follow_pins() {
  if (!app_.current_chat_id) return;
  const auto found = app_.chat_overlays.pin_navigation.find(*app_.current_chat_id);
  if (found == app_.chat_overlays.pin_navigation.end()) return;
  auto &navigation = found->second;
  navigation.follow = navigation.follow || user_scrolled_ || go_latest_frame_;
  if (!navigation.follow || pinned_rows_.empty()) return;
  // The last pinned row at or above the view's top, else the first one drawn.
  int64_t shown = pinned_rows_.front().first;
  for (auto row = pinned_rows_.rbegin(); row != pinned_rows_.rend(); ++row)
    if (row->second <= frame_.rect.min.y) {
      shown = row->first;
      break;
    }
  const auto at = std::ranges::find(navigation.ids, shown);
  if (at != navigation.ids.end())
    navigation.index = static_cast<std::size_t>(at - navigation.ids.begin());
}

TimelineResult Timeline::run() {
  TimelineResult result;
  width_ = frame_.rect.width() - 6.0f; // the scroll bar's strip
  english_ = app_.english();
  const auto chat = std::ranges::find(app_.chats, app_.current_chat_id,
                                      [](const auto &c) { return std::optional(c.id); });
  system_chat_ = chat != app_.chats.end() && chat->is_system;
  viewport_ = std::max(frame_.rect.height(), 0.0f);
  follow_list();
  // A jump (a chat opened at its first unread message among them) or the way down asked for
  // moves the view this frame: what passes by is not read.
  skip_receipts_ = app_.chat_overlays.scroll_to_message_id.has_value() || state_.go_latest;
  user_scrolled_ =
      frame_.pointer_over && (ctx_.input().scroll_delta.y != 0.0f ||
                              (frame_.scrolling && ctx_.input().pointer_delta.y != 0.0f));
  scroll();
  effects_key_ = effects::conversation_key(
      app_.active_profile ? std::optional<int64_t>(app_.active_profile->id) : std::nullopt,
      app_.current_chat_id);
  if (frame_.lent.empty()) {
    if (app_.current_chat_id) paint_no_messages();
    app_.refresh_inline_video_previews(ctx_, visible_videos_, ctx_.input().time);
    return result;
  }
  watch_older_history(result);
  const Rect old_clip = ui_.clip_rect();
  ui_.set_clip_rect(old_clip.intersected(frame_.rect));
  for (std::size_t i = state_.heights.index_at(state_.offset); i < state_.heights.size(); ++i) {
    // Measured first: a row above the view that changes its height moves the offset with it.
    measure(i);
    const float top = frame_.rect.min.y + state_.heights.offset_of(i) - state_.offset;
    if (top >= frame_.rect.max.y) break;
    paint_row(i, top, result);
  }
  if (app_.media_jobs.older_page_loading) paint_loading_history();
  follow_pins();
  // Deleted, vanished and newly read messages: their bursts over the rows.
  const auto bursts = effects::finish_messages(ctx_, effects_key_, state_.live,
                                               ctx_.cumulative_pass_nr(), ctx_.input().time);
  effects::paint_bursts(ui_.painter(), bursts, ctx_.input().time);
  // A click on "Go to latest message" wins over a reach for the top in the same frame.
  if (paint_go_latest()) result.older_wanted = false;
  ui_.set_clip_rect(old_clip);
  app_.refresh_inline_video_previews(ctx_, visible_videos_, ctx_.input().time);
  // A thin bar shows where the view is in the loaded history.
  const float total = state_.heights.total();
  if (total > viewport_ && viewport_ > 0) {
    const float h = std::max(viewport_ * viewport_ / total, 24.0f);
    const float y = frame_.rect.min.y + (viewport_ - h) * (state_.offset / (total - viewport_));
    ui_.painter().rect_filled(Rect{{frame_.rect.max.x - 6, y}, {frame_.rect.max.x - 3, y + h}},
                              ui::toolkit::CornerRadius::same(2.0f),
                              Color32::from_rgba_unmultiplied(120, 130, 140, 120));
  }
  return result;
}

} // namespace

namespace {

// A security notice's session waiting for the user's word before it is ended.
struct PendingRevoke {
  std::optional<std::string> session_id;
  std::optional<int64_t> chat_id;
  std::string action; // the notice's own button label
};

// The confirmation of a notice's button: the session is ended only when it is one of the loaded
// list (the list is loaded first when it is not) and the user confirms.
void revoke_confirmation(app::MessengerApp &app, ui::toolkit::Context &ctx, PendingRevoke &p) {
  namespace auth = screens::auth;
  if (!p.session_id) return;
  if (p.chat_id != app.current_chat_id) {
    p = {};
    return;
  }
  if (!app.active_sessions_loaded) app.load_active_sessions_when_due(ctx, ctx.input().time);
  const auto listed = std::ranges::find(app.active_sessions, *p.session_id,
                                        [](const auto &session) { return session.id; });
  const bool known = app.active_sessions_loaded && listed != app.active_sessions.end();
  bool cancel = false, confirm = false;
  const auto shown = ui::system_windows::show_system(
      ui::toolkit::Modal(ui::toolkit::Id::from_text("session-revoke-confirmation")), ctx,
      [&](ui::toolkit::Ui &modal) {
        constexpr float width = 360.0f;
        ui::toolkit::Ui body = modal.child_ui(
            Rect::from_min_size(modal.cursor().min, {width, 1e6f}), ui::toolkit::Layout::top_down(),
            ui::toolkit::Id::from_text("session-revoke-body"));
        auth::text_line(body, app.tr("Завершить этот сеанс?", "End this session?"), 18.0f,
                        auth::ink);
        body.add_space(8.0f);
        const std::string detail =
            known ? chat_rows::one_line_text(listed->device_name + " · " + listed->device_os, 60)
            : app.active_sessions_loaded
                ? app.tr("Этого сеанса уже нет.", "This session has already ended.")
                : app.tr("Загрузка сеансов…", "Loading the sessions…");
        auth::text_line(body, detail, 14.0f, auth::muted);
        body.add_space(16.0f);
        body.horizontal([&](ui::toolkit::Ui &row) {
          cancel =
              buttons::text_button(row, app.tr("Отмена", "Cancel"), true, "session-revoke-cancel")
                  .clicked;
          row.add_space(8.0f);
          confirm = buttons::text_button(row, p.action, known, "session-revoke-confirm").clicked;
        });
        modal.allocate_space({width, body.min_rect().height()});
      });
  if (cancel || shown.should_close) {
    p = {};
    ctx.request_repaint();
    return;
  }
  if (!confirm || !known) return;
  app.revoke_active_session(*p.session_id);
  p = {};
  ctx.request_repaint();
}

} // namespace

TimelineResult messages(app::MessengerApp &app, ui::toolkit::Ui &ui, TimelineFrame frame) {
  auto &state =
      ui.ctx().get_temp_or_default<TimelineState>(ui::toolkit::Id::from_text("message-timeline"));
  TimelineResult result = Timeline(app, ui, frame, state).run();
  auto &pending = ui.ctx().get_temp_or_default<PendingRevoke>(
      ui::toolkit::Id::from_text("session-revoke-pending"));
  if (result.revoke_session) {
    pending.session_id = result.revoke_session;
    pending.chat_id = app.current_chat_id;
    pending.action = result.revoke_label.value_or(app.tr("Завершить сеанс", "End session"));
  }
  revoke_confirmation(app, ui.ctx(), pending);
  // Give the list back; a discussion root is never stored.
  if (frame.root_in_front && !frame.lent.empty()) frame.lent.erase(frame.lent.begin());
  app.messages = std::move(frame.lent);
  return result;
}

} // namespace screens::timeline
