/*
 * Places and draws the open chat's screen, one frame at a time. `chat_template` gathers what is
 * shown now (draft rows, typing, pin, call, preview, selection) into `LayoutInputs`, and the pure
 * `layout` turns that into rectangles and the timeline's insets. The background is painted first,
 * then `host_timeline` lends the loaded messages to the timeline and acts on what it asks for, and
 * the glass overlays go on top. The bottom row comes last and is a subscribe button, a notice or
 * the composer. The overlays share one wallpaper, so their glass matches the picture behind the
 * messages.
 */
#include "screens/chat_area.hpp"

#include "app/messenger_app.hpp"
#include "screens/chat_overlays.hpp"
#include "screens/composer.hpp"
#include "screens/discussions_ui.hpp"
#include "screens/message_actions.hpp"
#include "screens/timeline.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_panel_styles.hpp"
#include "ui/chat_rows.hpp"
#include "ui/glass.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/transitions.hpp"

#include <algorithm>
#include <cmath>

namespace screens::chat_area {

using ui::toolkit::Rect;
using ui::toolkit::Vec2;

// A 45 point high pill gives 22.5, which rounds to 23. The lower bound keeps a collapsed rectangle
// from getting a zero radius.
ui::toolkit::CornerRadius pill_radius(const Rect &r) {
  return ui::toolkit::CornerRadius::same(std::clamp(std::round(r.height() * 0.5f), 1.0f, 255.0f));
}

// A width of 203 at 7 points each gives 29 characters. A negative width counts as zero and still
// gives 8, so a very narrow row shows a little text rather than none; `per_char` must be above
// zero.
std::size_t shown_chars(float width, float per_char) {
  return std::max<std::size_t>(
      static_cast<std::size_t>(std::floor(std::max(width, 0.0f) / per_char)), 8);
}

// Rows past the third add no height. The check for zero rows matters because `rows - 1` is
// unsigned and would wrap to a huge number, giving an empty draft the tallest composer.
float composer_height(std::size_t rows) {
  const std::size_t extra = std::min<std::size_t>(rows > 0 ? rows - 1 : 0, 2);
  return 66.0f + 22.0f * static_cast<float>(extra);
}

// Works from both edges towards the middle: the header, pin, call strip and selection bar stack
// down from the top, the composer, preview and typing row stack up from the bottom, and the
// timeline gets its insets from where the two stacks end. The order of the blocks matters, as
// later ones read rectangles set by earlier ones.
Layout layout(const LayoutInputs &in) {
  const float x0 = in.area.min.x, y0 = in.area.min.y, x1 = in.area.max.x, y1 = in.area.max.y;
  Layout out;
  // 14 points are left free on each side. The floor of 1 keeps the width positive in a tiny
  // window.
  const float w = std::max(x1 - x0 - 28.0f, 1.0f);
  out.content_left = x0 + 14.0f;
  out.content_width = w;
  out.header = {{x0 + 14, y0 + 8}, {x0 + 14 + w, y0 + 82}};
  if (in.pinned) out.pinned_slot = Rect{{x0 + 14, y0 + 90}, {x0 + 14 + w, y0 + 118}};
  if (in.call_strip) {
    // The strip takes the pin's place when there is no pin, otherwise it sits 8 points under it:
    // the pin ends at 118, so the strip starts at 126.
    const float top = in.pinned ? y0 + 126 : y0 + 90;
    out.call_strip = Rect{{x0 + 14, top}, {x0 + 14 + w, top + 44}};
  }
  out.composer_text_width = screens::composer::composer_text_width(w);
  const float composer_h = composer_height(in.composer_rows);
  out.composer = {{x0 + 14, y1 - 10 - composer_h}, {x0 + 14 + w, y1 - 10}};
  // Outside edit mode the panel is inset 58 points on both sides of the content. For an area 800
  // wide, `w` is 772 and the panel 656, running from 72 to 728 while the content runs from 14 to
  // 786. Below a content width of 296 the floor of 180 takes over.
  out.panel_width = in.editing ? w : std::max(w - 116.0f, 180.0f);
  out.panel_left = in.editing ? x0 + 14 : x0 + 72;
  // Tracks the top edge of the highest overlay in the bottom stack; the bottom inset is measured
  // from it.
  float above = out.composer.min.y;
  if (in.preview_panel) {
    const float h = 46.0f + in.preview_extra;
    const float bottom = out.composer.min.y - 8;
    out.preview_panel =
        Rect{{out.panel_left, bottom - h}, {out.panel_left + out.panel_width, bottom}};
    above = bottom - h;
  }
  if (in.typing) {
    // The gap is 6 points over a preview panel but 8 over the composer itself.
    const float bottom = out.preview_panel ? out.preview_panel->min.y - 6 : out.composer.min.y - 8;
    // In edit mode the row follows the panel, so it never reaches past the chat area.
    out.typing_row =
        Rect{{out.panel_left, bottom - 34}, {out.panel_left + out.panel_width, bottom}};
    above = bottom - 34;
  }
  const float selection_h = 46.0f * std::clamp(in.selection, 0.0f, 1.0f);
  // The bar grows with the animation up to 46 points. Under about 2 % it would be thinner than a
  // point, so it is left out entirely.
  if (selection_h > 1.0f) {
    // The bar goes under whatever is lowest of the strip, the pin and the header. With both pin
    // and strip, the strip ends at 170 and the bar starts at 178.
    const float top = out.call_strip ? out.call_strip->max.y + 8 : in.pinned ? y0 + 126 : y0 + 90;
    out.selection_bar = Rect{{x0 + 14, top}, {x0 + 14 + w, top + selection_h}};
  }
  float lowest = out.header.max.y;
  if (out.pinned_slot) lowest = std::max(lowest, out.pinned_slot->max.y);
  if (out.call_strip) lowest = std::max(lowest, out.call_strip->max.y);
  // The messages start under the selection bar, so a click on its buttons reaches no bubble.
  if (out.selection_bar) lowest = std::max(lowest, out.selection_bar->max.y);
  // With the header alone the lowest edge is at 82, so the inset is 100; a pin moves it to 136.
  out.top_inset = lowest - y0 + 18;
  // A one-row composer starts 76 points above the bottom edge, which gives an inset of 94. A
  // typing row over it raises that to 136.
  out.bottom_inset = y1 - above + 18;
  const float top = y0 + std::max(out.top_inset, 0.0f);
  // In a window too short for both stacks the bottom is held at `top`, so the timeline becomes
  // empty instead of a rectangle turned upside down.
  out.timeline = {{x0, top}, {x1, std::max(y1 - std::max(out.bottom_inset, 0.0f), top)}};
  return out;
}

} // namespace screens::chat_area

namespace app {
namespace {

using client_core::models::Chat;
using client_core::models::ChatKind;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

using screens::chat_area::kAccentBlue;
using screens::chat_area::kTitleWhite;
using screens::chat_area::pill_radius;

// The discussion's back-to-channel button and its gap above the list.
constexpr float kBackRow = 46.0f;

// At night the pale app background and wallpapers would leave the night's light texts on a light
// ground.
constexpr Color32 kNightVeil = Color32::from_rgba_unmultiplied(4, 8, 13, 142);

// The picture behind the messages: the chosen chat wallpaper, else the background.
const std::optional<ui::glass::Wallpaper> &shown_wallpaper(const MessengerApp &app) {
  // Returns a reference to the app's own field. It is empty when neither picture is set, and then
  // `paint_background` draws the app background instead.
  return app.chat_wallpaper_texture ? app.chat_wallpaper_texture : app.background_texture;
}

void paint_background(MessengerApp &app, ui::toolkit::Ui &ui, Rect area, double now) {
  // Only the visible part is painted, and the wallpaper's texture coordinates are worked out for
  // that same part.
  const Rect shown = area.intersected(ui.clip_rect());
  const auto &wallpaper = shown_wallpaper(app);
  if (!wallpaper) {
    paint_app_background(ui, shown, now);
  } else {
    ui::toolkit::RectShape shape = ui::toolkit::RectShape::filled(shown, {}, ui::toolkit::kWhite);
    shape.fill_texture = wallpaper->texture;
    shape.uv = ui::glass::wallpaper_uv(wallpaper->size, shown);
    ui.painter().rect(std::move(shape));
  }
  if (app.dark_mode) ui.painter().rect_filled(shown, {}, kNightVeil);
}

// The timeline host: what the timeline needs this frame, the timeline, and its requests.
void host_timeline(MessengerApp &app, ui::toolkit::Ui &ui, const screens::chat_area::Layout &layout,
                   Rect area, double now) {
  const auto chat_id = app.current_chat_id;
  // Read with the page; a copy, as the timeline takes the messages for the frame.
  std::optional<client_core::models::Message> root;
  if (chat_id && app.discussion_root_post && app.discussion_root_post->first == *chat_id)
    root = app.discussion_root_post->second;
  // Rebuilt each frame before the timeline runs, so bubbles and poll cards use the same set.
  app.username_paints = screens::timeline::username_paints(app.active_profile, app.members_by_chat);
  // The voters' names in poll cards take the same paints.
  app.polls.voter_paints = app.username_paints;
  screens::timeline::TimelineFrame frame;
  // Has to read `app.messages` here, before they are moved into the frame below. Without a profile
  // no own id is passed.
  frame.first_unread_id = screens::timeline::update_unread_anchor(
      app.unread_anchor, chat_id, app.messages, app.messages_revision,
      app.active_profile ? std::optional<int64_t>(app.active_profile->id) : std::nullopt);
  // A discussion's way back to its channel heads the list.
  const discussions_ui::discussion_types::DiscussionInfo *discussion =
      chat_id ? app.discussion_info(*chat_id) : nullptr;
  Rect timeline_rect = layout.timeline;
  // The list gives up its top 46 points to the back button; the limit keeps the rectangle from
  // turning over when less height is left.
  if (discussion)
    timeline_rect.min.y = std::min(timeline_rect.min.y + kBackRow, timeline_rect.max.y);
  frame.chat_area = area;
  frame.rect = timeline_rect;
  frame.top_inset = layout.top_inset;
  frame.bottom_inset = layout.bottom_inset;
  // The messages are moved, not copied, so nothing may rely on `app.messages` until the timeline
  // has run. The clear makes the moved-from list surely empty.
  frame.lent = std::move(app.messages);
  app.messages.clear();
  // The root post is put in front only after the unread anchor was worked out, so it plays no part
  // in that. The flag tells the timeline that the first entry is not from the loaded page.
  if (root) {
    frame.lent.insert(frame.lent.begin(), std::move(*root));
    frame.root_in_front = true;
  }
  const auto &input = ui.ctx().input();
  // A window over the timeline keeps its wheel and presses for itself.
  frame.pointer_over = input.pointer && timeline_rect.contains(*input.pointer) &&
                       ui.ctx().layer_at(*input.pointer) == ui.layer();
  // A held button counts as scrolling as well as the wheel, but only with the pointer over the
  // timeline and no other layer on top.
  frame.scrolling =
      frame.pointer_over && (input.scroll_delta.y != 0 || input.scroll_delta.x != 0 ||
                             input.button_down(ui::toolkit::PointerButton::primary) ||
                             input.button_down(ui::toolkit::PointerButton::secondary));
  frame.covered = app.surfaces.profile_window || app.surfaces.settings_window ||
                  app.profile_windows.profile_customization_open;
  // Kept under an id made from the chat's id, so the bounds of different chats do not overwrite
  // each other.
  if (chat_id)
    ui.ctx().insert_temp(ui::toolkit::Id::from_text("message-hover-bounds")
                             .with(static_cast<std::uint64_t>(*chat_id)),
                         timeline_rect);
  auto child =
      ui.child_ui(timeline_rect, ui::toolkit::Layout::top_down(), ui.id().with("timeline"));
  const auto result = screens::timeline::messages(app, child, std::move(frame));
  screens::timeline::apply_timeline_result(app, result);
  if (discussion) {
    // Sits in the strip freed above the list: 36 points high, leaving 10 of the 46 as the gap.
    const Rect row{{layout.timeline.min.x + 14.0f, layout.timeline.min.y},
                   {layout.timeline.max.x - 14.0f, layout.timeline.min.y + kBackRow - 10.0f}};
    auto back = ui.child_ui(row, ui::toolkit::Layout::left_to_right(), ui.id().with("discussion-back"));
    const std::string label = "\u2039  " + app.tr("К каналу", "Back to channel");
    if (buttons::text_button(back, label, true, "discussion-back").clicked)
      discussions_ui::state(ui.ctx()).discussions.select_remote_chat = discussion->channel_id;
  }
  // Requests are carried out only now, when the timeline has finished with the lent messages,
  // because they may read or change the app's list.
  if (result.older_wanted) app.request_older_messages();
  if (result.forward_origin)
    screens::message_actions::open_forward_origin(app, ui.ctx(), *result.forward_origin);
  if (result.transcribe_message)
    if (const auto m = std::ranges::find(app.messages, *result.transcribe_message,
                                         &client_core::models::Message::id);
        m != app.messages.end())
      app.start_voice_transcription(*m, now);
  if (result.context_menu) {
    // One menu at a time: the chat menus give way to the message's.
    app.close_chat_menus();
    app.window_layer.context_menu_message_id = result.context_menu->first;
    app.window_layer.message_context_menu_anchor = result.context_menu->second;
    app.window_layer.menu_opened_at = now;
    app.surfaces.message_context_menu = true;
  }
}

// Someone typing: a glass pill with three pulsing dots and the line.
void paint_typing_row(ui::toolkit::Ui &ui, Rect row, Rect area,
                      const std::optional<ui::glass::Wallpaper> &backdrop, std::string_view text,
                      float panel_width, double now) {
  ui::toolkit::Painter &painter = ui.painter();
  ui::glass::paint_legacy_glass_backdrop_blur(painter, row, area, CornerRadius::same(17.0f),
                                              backdrop, now);
  painter.rect_stroke(row, CornerRadius::same(17.0f),
                      {1.0f, Color32::from_rgba_premultiplied(104, 104, 104, 104)});
  const float mid = (row.min.y + row.max.y) * 0.5f;
  constexpr float phase[] = {0.0f, 0.7f, 1.4f};
  for (int i = 0; i < 3; ++i) {
    // `p` swings between 0 and 1 about every 1.6 seconds, and the phases make the dots follow one
    // another. Alpha runs from 145 to 217 and the radius from 2.3 to 3.3, so a dot never
    // disappears.
    const float p = 0.5f + 0.5f * std::sin(4.0f * static_cast<float>(now) + phase[i]);
    const auto alpha = static_cast<std::uint8_t>(std::clamp(72.0f * p + 145.0f, 0.0f, 255.0f));
    painter.circle_filled({row.min.x + 20 + 8.0f * static_cast<float>(i), mid}, 2.3f + p,
                          kAccentBlue.gamma_multiply(static_cast<float>(alpha) / 255.0f));
  }
  // The 70 points are the 52 before the text and 18 after it. A panel of 656 leaves 586, room for
  // 83 characters at 7 points each.
  const auto chars = screens::chat_area::shown_chars(panel_width - 70.0f, 7.0f);
  painter.text({row.min.x + 52, mid}, {0.0f, 0.5f}, screens::chat_rows::one_line_text(text, chars),
               FontId{13.0f, FontFamily::proportional()}, kTitleWhite);
  // The dots move while the row is shown.
  ui.ctx().request_repaint_after(1.0 / 30.0);
}

// Where the user may not post: the panel's glass with who may.
void paint_posting_rights_notice(MessengerApp &app, ui::toolkit::Ui &ui, Rect rect,
                                 const chat_panel_styles::Surface &surface, double now) {
  ui::toolkit::Painter &painter = ui.painter();
  surface.paint(painter, rect, pill_radius(rect), ui::materials::GlassLayer::Chrome, now);
  painter.text(rect.center(), {0.5f, 0.5f},
               app.tr("Публиковать могут владельцы, администраторы и модераторы",
                      "Owners, administrators and moderators can post"),
               FontId{13.0f, FontFamily::proportional()},
               surface.foreground ? chat_panel_styles::opaque(*surface.foreground) : kTitleWhite);
}

} // namespace

// The order is fixed by need: inputs come before the layout, the layout before any drawing, and
// the timeline before the overlays that must cover it.
void MessengerApp::chat_template(ui::toolkit::Ui &ui, double now, float composer_entrance) {
  poll_discussions(ui, now);
  // Another chat fades the whole area in from 35 %.
  ui::transitions::section_progress(ui, "chat-transition", current_chat_id);
  const Rect area = ui.max_rect();
  paint_background(*this, ui, area, now);

  // A copy: the header and the pinned bar may reload `chats` while the frame goes on.
  std::optional<Chat> open_chat;
  if (current_chat_id)
    for (const Chat &c : chats)
      if (c.id == *current_chat_id) open_chat = c;
  // Points at the local copy, so it stays good for the whole frame; null when no chat is open or
  // the open one is not in the list.
  const Chat *chat = open_chat ? &*open_chat : nullptr;
  screens::chat_area::LayoutInputs inputs;
  inputs.area = area;
  inputs.editing = editing_message_id.has_value();
  const float content_width = std::max(area.width() - 28.0f, 1.0f);
  // Counted before the layout, since the composer's height moves everything stacked above it.
  inputs.composer_rows = screens::composer::composer_content_rows(
      composer_text, std::max(content_width - 248.0f, 40.0f));
  const std::optional<std::string> typing = active_typing_text(now);
  inputs.typing = typing.has_value();
  const auto pin = screens::chat_overlays::shown_pin(*this);
  inputs.pinned = pin.has_value();
  const calls_ui::Call *group_call = screens::chat_overlays::open_group_call(*this, chat);
  inputs.call_strip = group_call != nullptr;
  const auto preview = screens::composer::composer_mode_preview(*this);
  inputs.preview_panel = preview.has_value();
  if (preview) {
    // Must stay the same formula as `panel_width` in `layout`: the preview's extra height is
    // measured at this width before the layout exists, and a mismatch would give the panel the
    // wrong height.
    const float panel_width =
        inputs.editing ? content_width : std::max(content_width - 116.0f, 180.0f);
    inputs.preview_extra = screens::chat_overlays::preview_extra_height(*this, panel_width);
  }
  // The animation is keyed by chat, so switching chats does not carry over a half-open bar. It
  // also keeps the bar in the layout while it closes after selection mode ends.
  inputs.selection =
      ui.ctx().animate_bool(ui::toolkit::Id::from_text("message-selection-actions")
                                .with(static_cast<std::uint64_t>(current_chat_id.value_or(0))),
                            selection_mode);
  const auto layout = screens::chat_area::layout(inputs);

  host_timeline(*this, ui, layout, area, now);

  const chat_panel_styles::Profile &profile = current_chat_panel_profile();
  const std::optional<ui::glass::Wallpaper> backdrop = shown_wallpaper(*this);
  const std::optional<ui::toolkit::TextureId> backdrop_id =
      backdrop ? std::optional(backdrop->texture) : std::nullopt;
  const auto header = profile.top.adapted(ui.ctx(), layout.header, area, backdrop_id);
  // Buttons drawn over the chat area from here on paint the header buttons' glass over the
  // wallpaper; the composer opens its own scope.
  const chat_panel_styles::ButtonScope button_scope(
      ui.ctx(), profile.top_buttons.adapted(ui.ctx(), layout.header, area, backdrop_id), backdrop,
      area);
  const screens::chat_overlays::FrameParts parts{chat, area, &layout, &header, &profile};
  screens::chat_overlays::paint_header(*this, ui, parts, now);
  if (group_call && layout.call_strip)
    screens::chat_overlays::paint_call_strip(*this, ui, parts, *group_call, now);
  if (pin && layout.pinned_slot)
    screens::chat_overlays::paint_pinned_bar(*this, ui, parts, *pin, now);

  if (layout.selection_bar) {
    ui::glass::paint_legacy_glass_backdrop_blur(ui.painter(), *layout.selection_bar, area,
                                                CornerRadius::same(13.0f), backdrop, now);
    ui.painter().rect_filled(*layout.selection_bar, CornerRadius::same(13.0f),
                             Color32::from_rgba_premultiplied(246, 250, 255, 224));
    ui.painter().rect_stroke(layout.selection_bar->shrunk(0.5f), CornerRadius::same(13.0f),
                             {1.0f, Color32::from_rgba_premultiplied(150, 150, 150, 150)});
    const Rect content = layout.selection_bar->expanded2({-12.0f, -6.0f});
    auto bar = ui.child_ui(content, ui::toolkit::Layout::left_to_right(),
                           ui.id().with("message-selection-actions"));
    // While it slides in or out the buttons stay inside the glass.
    bar.set_clip_rect(layout.selection_bar->intersected(ui.clip_rect()));
    message_selection_actions_bar(bar, selected_message_ids.size());
  }

  if (typing && layout.typing_row)
    paint_typing_row(ui, *layout.typing_row, area, backdrop, *typing, layout.panel_width, now);
  if (preview && layout.preview_panel)
    screens::chat_overlays::paint_preview_panel(*this, ui, parts, preview->title, preview->body,
                                                now);

  // The bottom row: a channel guest gets the subscribe button, a chat the user may not post in
  // gets the notice, everyone else the composer.
  const bool guest = chat != nullptr && chat->kind == ChatKind::channel && chat->role == "guest";
  if (guest) {
    composer_focused = false;
    // An edit in progress keeps the composer even where new posts are not allowed. With no open
    // chat the composer is drawn too.
    channel_subscription_panel(ui, layout.composer, now);
  } else if (!editing_message_id && chat != nullptr && !screens::composer::can_write_chat(*chat)) {
    composer_focused = false;
    paint_posting_rights_notice(
        *this, ui, layout.composer,
        profile.bottom.adapted(ui.ctx(), layout.composer, area, backdrop_id), now);
  } else {
    composer(ui, layout.composer, area, now, composer_entrance);
  }
  // Comes last, after `host_timeline` may have asked for the channel through `select_remote_chat`
  // in this same frame.
  finish_discussion_navigation(ui);
}

// Takes the composer's rectangle and the bottom panel's glass, so the row keeps its place and look
// when the composer is replaced.
void MessengerApp::channel_subscription_panel(ui::toolkit::Ui &ui, Rect composer, double now) {
  if (!current_chat_id) return;
  const Rect area = ui.max_rect();
  const std::optional<ui::glass::Wallpaper> &backdrop = shown_wallpaper(*this);
  const std::optional<ui::toolkit::TextureId> backdrop_id =
      backdrop ? std::optional(backdrop->texture) : std::nullopt;
  const auto surface =
      current_chat_panel_profile().bottom.adapted(ui.ctx(), composer, area, backdrop_id);
  surface.paint(ui.painter(), composer, pill_radius(composer), ui::materials::GlassLayer::Chrome,
                now);
  discussions_ui::subscribe_button(*this, ui, composer, *current_chat_id);
}

} // namespace app
