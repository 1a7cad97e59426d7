#include "screens/timeline.hpp"

#include "app/messenger_app.hpp"
#include "app/platform_adapter.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/message_payloads.hpp"
#include "screens/read_receipts.hpp"
#include "ui/chat_rows.hpp"
#include "ui/link_text.hpp"
#include "ui/links.hpp"
#include "ui/probe.hpp"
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
                                            std::uint64_t revision) {
  const auto list =
      std::tuple{revision, messages.size(), messages.empty() ? 0 : messages.back().id};
  if (anchor.chat_id != open_chat) {
    anchor = {open_chat, first_unread(messages), list};
  } else if (!anchor.message_id && anchor.scanned != list) {
    anchor.message_id = first_unread(messages);
    anchor.scanned = list;
  }
  return anchor.message_id;
}

void apply_timeline_result(app::MessengerApp &app, const TimelineResult &result) {
  if (result.link)
    if (auto opened = platform_adapter::open_web_link(*result.link, "open the link"); !opened)
      app.status = std::move(opened.error());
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
  if (!result.contact_user_id) return;
  const int64_t user = *result.contact_user_id;
  for (const auto &chat : app.chats) {
    if (chat.kind != client_core::models::ChatKind::direct) continue;
    const auto members = app.members_by_chat.find(chat.id);
    if (members == app.members_by_chat.end()) continue;
    if (std::ranges::any_of(members->second,
                            [&](const ChatMember &m) { return m.public_user_id == user; })) {
      app.select_chat(chat.id);
      return;
    }
  }
  for (const Message &m : app.messages) {
    auto card = message_payloads::ContactCardPayload::decode(m.body);
    if (!card || card->public_user_id != user) continue;
    client_core::models::UserSearchResult found;
    found.public_user_id = card->public_user_id;
    found.username = card->username;
    found.avatar_path = card->avatar_path;
    found.phone = card->phone;
    found.username_color = card->username_color;
    found.profile_background = card->profile_background;
    found.profile_background_photo = card->profile_background_photo;
    const auto space = card->display_name.find(' ');
    found.first_name = card->display_name.substr(0, space);
    if (space != std::string::npos) found.last_name = card->display_name.substr(space + 1);
    app.new_chat_results = {std::move(found)};
    app.new_chat_type = client_core::models::ChatKind::direct;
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

constexpr float kSideMargin = 24.0f;
constexpr float kPadX = 12.0f;
constexpr float kPadY = 8.0f;
constexpr float kNameHeight = 18.0f;
constexpr float kMetaHeight = 16.0f;
constexpr float kUnreadDivider = 28.0f;
const FontId kBodyFont{14.5f, FontFamily::proportional()};
const FontId kNameFont{13.0f, FontFamily::proportional()};
const FontId kMetaFont{11.0f, FontFamily::proportional()};

// What a row shows, worked out once per message, content and width.
struct RowCache {
  float width = -1;
  std::uint64_t fingerprint = 0;
  float height = 0;
  std::string body; // as shown
  std::optional<int64_t> contact_user;
  // The body laid out with its links, in the colour it was laid out in.
  std::shared_ptr<const ui::toolkit::Galley> body_galley;
  Color32 body_colour;
  std::optional<std::string> link; // the first link, opened by Ctrl+click
};

struct TimelineState {
  std::optional<int64_t> chat;
  std::uint64_t revision = ~std::uint64_t{0};
  std::size_t count = 0;
  int64_t front = 0;
  int64_t back = 0;
  float width = -1;
  RowHeights heights;
  std::unordered_map<int64_t, RowCache> rows;
  float offset = 0;
  std::optional<int64_t> older_asked_for; // the front message an older page was asked before
};

std::uint64_t fingerprint(const Message &m) {
  std::uint64_t h = m.body.size();
  h = h * 1315423911u + static_cast<std::uint64_t>(m.edited_at.value_or(0));
  h = h * 1315423911u + static_cast<std::uint64_t>(m.deleted_at.value_or(0));
  h = h * 1315423911u + m.attachments.size();
  h = h * 1315423911u + static_cast<std::uint64_t>(m.kind);
  return h;
}

float bubble_max_width(float width) {
  return std::max(std::min(width * 0.72f, 560.0f), std::min(120.0f, width));
}

bool shows_name(const Message &m) { return !m.outgoing && m.kind != MessageKind::system; }

// A height from the body's length alone, for rows not yet shown.
float estimate(const Message &m, float width) {
  const float per_line = std::max((bubble_max_width(width) - 2 * kPadX) / 7.5f, 8.0f);
  const float chars =
      static_cast<float>(std::min<std::size_t>(m.body.size(), 4 * kMaxShownBodyChars));
  const float lines = std::max(1.0f, std::ceil(chars / per_line));
  return 2 * kPadY + (shows_name(m) ? kNameHeight : 0.0f) + lines * kBodyLineHeight + 4 +
         kMetaHeight + kRowGap;
}

std::string shown_body(const app::MessengerApp &app, const Message &m) {
  if (m.deleted_at) return app.tr("Сообщение удалено", "Message deleted");
  if (auto card = message_payloads::ContactCardPayload::decode(m.body))
    return app.tr("Контакт: ", "Contact: ") + chat_rows::one_line_text(card->display_name, 60) +
           " @" + chat_rows::one_line_text(card->username, 40);
  std::string body = chat_rows::display_body(m.body, kMaxShownBodyChars);
  if (body.empty() && !m.attachments.empty())
    body = chat_rows::one_line_text(m.attachments.front().file_name, 80);
  return body;
}

std::string time_text(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", local.tm_hour % 100, local.tm_min % 100);
  return buffer;
}

std::string_view status_mark(MessageStatus status) {
  switch (status) {
  case MessageStatus::draft:
  case MessageStatus::sent_local:
    return "\xE2\x97\x8B"; // ○
  case MessageStatus::synced:
    return "\xE2\x9C\x93"; // ✓
  case MessageStatus::delivered:
  case MessageStatus::read:
    return "\xE2\x9C\x93\xE2\x9C\x93";
  case MessageStatus::failed:
    return "!";
  }
  return {};
}

struct Palette {
  Color32 incoming, outgoing, text, weak, name, accent;
};

Palette palette(bool dark) {
  if (dark)
    return {Color32::from_rgba_unmultiplied(36, 44, 56, 236),
            Color32::from_rgb(42, 86, 140),
            Color32::from_rgb(232, 240, 248),
            Color32::from_rgb(158, 173, 188),
            Color32::from_rgb(243, 173, 77),
            Color32::from_rgb(112, 198, 255)};
  return {Color32::from_rgba_unmultiplied(255, 255, 255, 236),
          Color32::from_rgb(214, 234, 255),
          Color32::from_rgb(16, 22, 31),
          Color32::from_rgb(108, 119, 132),
          Color32::from_rgb(35, 99, 164),
          Color32::from_rgb(42, 139, 224)};
}

class Timeline {
public:
  Timeline(app::MessengerApp &app, ui::toolkit::Ui &ui, TimelineFrame &frame, TimelineState &state)
      : app_(app), ui_(ui), ctx_(ui.ctx()), frame_(frame), state_(state),
        colours_(palette(app.dark_mode)) {}

  TimelineResult run();

private:
  const Message &message(std::size_t i) const { return frame_.lent[i]; }
  void load_older_page();
  void follow_list();
  void scroll();
  RowCache &measure(std::size_t i);
  const std::shared_ptr<const ui::toolkit::Galley> &body_galley(RowCache &row, bool linkified);
  void paint_row(std::size_t i, float top, TimelineResult &result);

  app::MessengerApp &app_;
  ui::toolkit::Ui &ui_;
  ui::toolkit::Context &ctx_;
  TimelineFrame &frame_;
  TimelineState &state_;
  Palette colours_;
  float width_ = 0;
  float viewport_ = 0;
};

void Timeline::load_older_page() {
  if (!app_.core || !app_.current_chat_id || !app_.older_history_available) return;
  const std::size_t first_real = frame_.root_in_front ? 1 : 0;
  if (frame_.lent.size() <= first_real) return;
  const Message &front = frame_.lent[first_real];
  if (state_.older_asked_for == front.id) return;
  state_.older_asked_for = front.id;
  const std::size_t loaded = frame_.lent.size() - first_real;
  auto page = app_.core->messages_page_from(*app_.current_chat_id, loaded + kOlderPageSize,
                                            std::pair{front.sent_at, front.id});
  if (!page) {
    app_.status = page.error().to_string();
    return;
  }
  if (page->size() <= loaded) {
    app_.older_history_available = false;
    return;
  }
  if (frame_.root_in_front) page->insert(page->begin(), std::move(frame_.lent.front()));
  frame_.lent = std::move(*page);
  ++app_.messages_revision;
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
    state_.chat = app_.current_chat_id;
  }
  if (state_.revision == app_.messages_revision && state_.count == list.size() &&
      state_.front == front && state_.back == back && state_.width == width_)
    return;
  // Rows put in front of the old first row (an older page) must not move what is shown.
  std::optional<std::size_t> old_front_at;
  if (state_.count > first_real && list.size() > state_.count) {
    const std::size_t k = first_real + list.size() - state_.count;
    if (list[k].id == state_.front) old_front_at = k;
  }
  std::vector<float> heights(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto cached = state_.rows.find(list[i].id);
    heights[i] = cached != state_.rows.end() && cached->second.width == width_ &&
                         cached->second.fingerprint == fingerprint(list[i])
                     ? cached->second.height
                     : estimate(list[i], width_);
  }
  state_.heights.assign(std::move(heights));
  if (old_front_at)
    state_.offset += state_.heights.offset_of(*old_front_at) - state_.heights.offset_of(first_real);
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
      state_.offset = std::clamp(state_.heights.offset_of(i) - kJumpMargin, 0.0f, max_offset);
      break;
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

RowCache &Timeline::measure(std::size_t i) {
  const Message &m = message(i);
  RowCache &row = state_.rows[m.id];
  const std::uint64_t print = fingerprint(m);
  const bool unread = frame_.first_unread_id == m.id;
  if (row.width != width_ || row.fingerprint != print) {
    row.width = width_;
    row.fingerprint = print;
    row.body = shown_body(app_, m);
    row.contact_user.reset();
    if (!m.deleted_at)
      if (auto card = message_payloads::ContactCardPayload::decode(m.body))
        row.contact_user = card->public_user_id;
    // Links only in plain text: a contact card's summary or a deleted message has none.
    const bool plain = !row.contact_user && !m.deleted_at && m.kind != MessageKind::system;
    row.link = plain ? ui::links::first_url(row.body) : std::nullopt;
    row.body_galley.reset();
    const float body_h = std::max(body_galley(row, plain)->size().y, kBodyLineHeight);
    row.height = m.kind == MessageKind::system ? body_h + 2 * kPadY + kRowGap
                                               : 2 * kPadY + (shows_name(m) ? kNameHeight : 0.0f) +
                                                     body_h + 4 + kMetaHeight + kRowGap;
  }
  const float height = row.height + (unread ? kUnreadDivider : 0.0f);
  const float old = state_.heights.height(i);
  if (old != height) {
    // A row that starts above the view grows or shrinks upwards.
    if (!app_.keep_messages_at_newest && state_.heights.offset_of(i) < state_.offset)
      state_.offset += height - old;
    state_.heights.set(i, height);
  }
  return row;
}

const std::shared_ptr<const ui::toolkit::Galley> &Timeline::body_galley(RowCache &row,
                                                                        bool linkified) {
  if (!row.body_galley || row.body_colour != colours_.text) {
    const float inner = bubble_max_width(width_) - 2 * kPadX;
    row.body_colour = colours_.text;
    row.body_galley =
        linkified ? ctx_.fonts().layout_job(ui::link_text::linkified_text_job(row.body, kBodyFont,
                                                                              colours_.text, inner))
                  : ctx_.fonts().layout_text(row.body, kBodyFont, colours_.text, inner);
  }
  return row.body_galley;
}

void Timeline::paint_row(std::size_t i, float top, TimelineResult &result) {
  const Message &m = message(i);
  // A shown incoming message waits for its read receipt (a discussion's root is the channel's).
  if (!(frame_.root_in_front && i == 0)) read_receipts::state(ctx_).note_shown(m);
  RowCache &row = measure(i);
  ui::toolkit::Painter &painter = ui_.painter();
  const Rect area = frame_.rect;
  float y = top;
  if (frame_.first_unread_id == m.id) {
    const Rect band{{area.min.x + kSideMargin, y + 4},
                    {area.max.x - kSideMargin, y + kUnreadDivider - 4}};
    painter.rect_filled(band, ui::toolkit::CornerRadius::same(10.0f),
                        Color32::from_rgba_unmultiplied(255, 255, 255, app_.dark_mode ? 30 : 150));
    auto label = ctx_.fonts().layout_text(app_.tr("Непрочитанные сообщения", "Unread messages"),
                                          kMetaFont, colours_.weak);
    painter.galley(band.center() - label->size() * 0.5f, label, colours_.weak);
    y += kUnreadDivider;
  }
  const float inner = bubble_max_width(width_) - 2 * kPadX;
  const auto body = body_galley(row, row.link.has_value());
  const bool selected = app_.selected_message_ids.contains(m.id);

  Rect bubble;
  if (m.kind == MessageKind::system) {
    const float w = std::min(body->size().x + 2 * kPadX, area.width() - 2 * kSideMargin);
    bubble = Rect::from_min_size({area.center().x - w * 0.5f, y}, {w, row.height - kRowGap});
    painter.rect_filled(bubble, ui::toolkit::CornerRadius::same(12.0f),
                        Color32::from_rgba_unmultiplied(20, 28, 38, 90));
    painter.galley({bubble.min.x + kPadX, bubble.min.y + kPadY}, body, ui::toolkit::kWhite);
  } else {
    std::string name;
    std::shared_ptr<const ui::toolkit::Galley> name_galley;
    if (shows_name(m)) {
      name = chat_rows::one_line_text(m.author_name.empty() ? "?" : m.author_name, 40);
      name_galley = ctx_.fonts().layout_text(name, kNameFont, colours_.name);
    }
    const std::string meta = m.outgoing
                                 ? time_text(m.sent_at) + " " + std::string(status_mark(m.status))
                                 : time_text(m.sent_at);
    // The galley keeps the colour it is laid out in: the read mark's accent is given here.
    const Color32 meta_colour = m.status == MessageStatus::failed ? Color32::from_rgb(214, 64, 64)
                                : m.outgoing && m.status == MessageStatus::read ? colours_.accent
                                                                                : colours_.weak;
    auto meta_galley = ctx_.fonts().layout_text(meta, kMetaFont, meta_colour);
    float content_w = std::max(body->size().x, meta_galley->size().x);
    if (name_galley) content_w = std::max(content_w, name_galley->size().x);
    const float w = std::min(content_w, inner) + 2 * kPadX;
    const float left = m.outgoing ? area.max.x - kSideMargin - w : area.min.x + kSideMargin;
    bubble = Rect::from_min_size({left, y}, {w, row.height - kRowGap});
    painter.rect_filled(bubble, ui::toolkit::CornerRadius::same(14.0f),
                        m.outgoing ? colours_.outgoing : colours_.incoming);
    if (selected)
      painter.rect_stroke(bubble, ui::toolkit::CornerRadius::same(14.0f), {2.0f, colours_.accent});
    float cy = bubble.min.y + kPadY;
    if (name_galley) {
      const auto paint = app_.username_paints.find(username_paint_key(m.author_name));
      if (paint != app_.username_paints.end())
        paint_gradient_text(painter, name, kNameFont, paint->second, bubble.min.x + kPadX, cy);
      else
        painter.galley({bubble.min.x + kPadX, cy}, name_galley, colours_.name);
      cy += kNameHeight;
    }
    painter.galley({bubble.min.x + kPadX, cy}, body, colours_.text);
    painter.galley(
        {bubble.max.x - kPadX - meta_galley->size().x, bubble.max.y - kPadY - kMetaHeight + 2},
        meta_galley, meta_colour);
  }
  const auto response =
      ui_.interact(bubble, ui_.id().with("message").with(static_cast<std::uint64_t>(m.id)),
                   ui::toolkit::Sense::click_only());
  if (ui::probe::recording(ctx_))
    ui::probe::record(ctx_, "timeline-message#" + std::to_string(m.id), response);
  if (response.clicked && row.link && ctx_.input().modifiers.ctrl) {
    result.link = row.link;
  } else if (response.clicked) {
    result.clicked_message_id = m.id;
    if (row.contact_user) result.contact_user_id = row.contact_user;
  }
}

TimelineResult Timeline::run() {
  TimelineResult result;
  width_ = frame_.rect.width();
  viewport_ = std::max(frame_.rect.height(), 0.0f);
  follow_list();
  if (!app_.keep_messages_at_newest && state_.offset <= 1.0f && !frame_.lent.empty()) {
    load_older_page();
    follow_list();
  }
  scroll();
  if (frame_.lent.empty()) return result;
  const Rect old_clip = ui_.clip_rect();
  ui_.set_clip_rect(old_clip.intersected(frame_.rect));
  for (std::size_t i = state_.heights.index_at(state_.offset); i < state_.heights.size(); ++i) {
    // Measured first: a row above the view that changes its height moves the offset with it.
    measure(i);
    const float top = frame_.rect.min.y + state_.heights.offset_of(i) - state_.offset;
    if (top >= frame_.rect.max.y) break;
    paint_row(i, top, result);
  }
  ui_.set_clip_rect(old_clip);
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

TimelineResult messages(app::MessengerApp &app, ui::toolkit::Ui &ui, TimelineFrame frame) {
  auto &state =
      ui.ctx().get_temp_or_default<TimelineState>(ui::toolkit::Id::from_text("message-timeline"));
  TimelineResult result = Timeline(app, ui, frame, state).run();
  // Give the list back; a discussion root is never stored.
  if (frame.root_in_front && !frame.lent.empty()) frame.lent.erase(frame.lent.begin());
  app.messages = std::move(frame.lent);
  return result;
}

} // namespace screens::timeline
