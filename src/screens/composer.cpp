/*
 * Turns the current draft and chat state into the message panel at the bottom of a chat, and turns
 * what the user does there into sends, recordings and typing notices. The first half holds small
 * functions that take their state as arguments: row counts, geometry, media and rights checks,
 * typing text. MessengerApp::composer ties them together once a frame. It lays out the panel,
 * gives way to a recording strip if one is running, runs the text field and its popups, then the
 * buttons. Enter must be taken before the field sees it, and sending is decided last, after the
 * field and popups have changed the draft.
 */
#include "screens/composer.hpp"

#include "app/messenger_app.hpp"
#include "client_core/service/sending.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/chat_area.hpp"
#include "screens/composer_menu.hpp"
#include "screens/emoji_picker.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_panel_styles.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/spelling.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/toolkit/utf8_walk.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace screens::composer {

// ---- rows of a draft ---------------------------------------------------------------------------

std::size_t composer_content_rows(std::string_view text, float width) {
  // The row count is an estimate at 8 points a cluster, not a measurement of the font: a width of
  // 400 gives 50 clusters a row. A width under 8, or one that is not finite, falls back to one
  // cluster a row, which keeps the division below from zero and the cast within range.
  const float per_row_f = std::floor(width / 8.0f);
  const std::size_t per_row =
      std::isfinite(per_row_f) && per_row_f >= 1.0f ? static_cast<std::size_t>(per_row_f) : 1;
  if (text.empty()) return 1;
  std::size_t rows = 0;
  std::size_t line = 0; // clusters of the current line
  // Rounds a line up to whole rows, and counts an empty line as one. With 50 clusters a row, a
  // line of 51 gives (51 + 49) / 50 = 2 rows and an empty one gives (1 + 49) / 50 = 1.
  const auto end_line = [&] { rows += (std::max<std::size_t>(line, 1) + per_row - 1) / per_row; };

  // One pass over the clusters: a draft of many lines costs no more than one long line. The
  // boundaries' buffer is kept, so a frame with a long draft allocates nothing.
  thread_local std::vector<std::uint32_t> bounds;
  ui::toolkit::grapheme_starts(text, bounds);
  for (std::size_t i = 1; i < bounds.size(); ++i) {
    // The cluster being looked at runs from the previous boundary up to this one, so its last byte
    // is at boundary - 1. That byte alone tells a line break, since the byte of '\n' never occurs
    // inside a longer UTF-8 sequence.
    const std::size_t boundary = bounds[i];
    if (text[boundary - 1] == '\n') {
      // "\r\n" is one cluster; its "\r" stays on the line.
      if (boundary - bounds[i - 1] > 1) ++line;
      end_line();
      line = 0;
    } else {
      ++line;
    }
  }
  // The last line has no break after it and is closed here. "ab\n" therefore takes two rows: one
  // for "ab" and one for the empty line on which the caret stands.
  end_line();
  return rows;
}

// Takes the panel's width, not the input's, and sets 248 points aside for what is not text. A
// panel of 800 leaves 552 points, or 69 clusters a row; a very narrow one is held at 40 points, or
// 5 clusters.
float composer_text_width(float row_width) { return std::max(row_width - 248.0f, 40.0f); }

// One row, or zero counted as one, gives 24 points because 22 is below the minimum; three rows
// give 66.
float input_field_height(std::size_t rows) {
  return std::max(22.0f * static_cast<float>(std::max<std::size_t>(rows, 1)), 24.0f);
}

// Works out rectangles only and paints nothing, so the same panel and text give the same layout.
// The buttons are placed from the outer edges inwards and the input takes what is left between
// them.
PanelLayout panel_layout(ui::toolkit::Rect panel, std::string_view text) {
  using ui::toolkit::Rect;
  PanelLayout out;
  // The input stops growing at three rows; a longer draft scrolls inside it. Its height below is
  // then 32, 54 or 76 points.
  out.rows =
      std::min<std::size_t>(composer_content_rows(text, composer_text_width(panel.width())), 3);
  const float mid = (panel.min.y + panel.max.y) * 0.5f;
  const float half = button_side * 0.5f;
  const auto at = [&](float left) {
    return Rect{{left, mid - half}, {left + button_side, mid + half}};
  };
  out.attach = at(panel.min.x + 16);
  out.send = at(panel.max.x - 16 - button_side);
  // Each position depends on the one before: record is measured from send, and emoji from record,
  // with gaps of 10 points. The order of these lines matters.
  out.record = at(out.send.min.x - 10 - button_side);
  out.emoji = at(out.record.min.x - 10 - button_side);
  const float input_h = 32.0f + 22.0f * static_cast<float>(out.rows - 1);
  const float left = out.attach.max.x + 10;
  // On a panel too narrow for all the buttons the input keeps a width of one point, so its right
  // edge never falls left of its left edge.
  const float right = std::max(out.emoji.min.x - 10, left + 1);
  out.input = Rect{{left, mid - input_h * 0.5f}, {right, mid + input_h * 0.5f}};
  return out;
}

// Only a discussion that allows exactly one of the two kinds decides the mode. When both or
// neither are allowed, the user's choice stays as it was.
bool forced_video_mode(bool video_mode, const MediaRules &rules) {
  if (rules.video && !rules.voice) return true;
  if (rules.voice && !rules.video) return false;
  return video_mode;
}

// Meant to be called each frame with the point where the press began. The press is cleared on
// release and on a swipe, so one press gives at most one start or one change of mode, and letting
// go after a swipe starts no recording.
RecordStep record_press_step(std::optional<ui::toolkit::Vec2> &press, bool primary_down,
                             std::optional<ui::toolkit::Vec2> pointer, bool on_button,
                             bool possible, const MediaRules &rules) {
  if (!press) return RecordStep::none;
  // Release is judged before the swipe: a pointer already far above the button when it lets go
  // gives `released`, not a change of mode. Recording starts only if the release is on the button
  // and recording is still possible.
  if (!primary_down) {
    press.reset();
    return on_button && possible ? RecordStep::start : RecordStep::released;
  }
  // Y grows downwards, so a positive difference means the pointer moved up: a press at 500 with
  // the pointer now at 470 has travelled 30 points. The swipe counts only when both kinds are
  // allowed, as otherwise there is no other mode to change to.
  if (rules.voice && rules.video && pointer && press->y - pointer->y >= record_swipe_distance) {
    press.reset();
    return RecordStep::toggle_mode;
  }
  return RecordStep::none;
}

// The discussion's rules come before the composer's own state, so a user who is editing where GIFs
// are forbidden is not told to finish the edit first.
GifRefusal gif_refusal(const MediaRules &rules, bool editing, bool forwarding) {
  if (!rules.gifs) return GifRefusal::rules;
  if (editing || forwarding) return GifRefusal::busy;
  return GifRefusal::none;
}

// ---- outgoing typing notices -------------------------------------------------------------------

std::vector<TypingSend> OutgoingTyping::changed(std::optional<std::string_view> chat, bool blank,
                                                double now) {
  // The notices to send are returned in order, and the caller delivers them. Moving from one chat
  // to another with text in the field can give two: a stop for the old chat, then a start for the
  // new one.
  std::vector<TypingSend> sent;
  // `target` is the chat that was last told of typing. The stop goes to that chat rather than to
  // the one now open, and also goes out when no chat is open any more.
  if (target && (!chat || *target != *chat)) {
    sent.push_back({std::move(*target), false});
    // Moving the string out leaves the optional engaged with a moved-from value, so it has to be
    // reset, or the next call would compare against that leftover.
    target.reset();
    last_sent = 0;
    idle = true;
  }
  if (!chat) {
    idle = true;
    return sent;
  }
  // An emptied draft ends the typing at once, but a stop is sent only if typing was under way.
  // Opening a chat with an empty field thus sends nothing to it.
  if (blank) {
    if (!idle) sent.push_back({std::string(*chat), false});
    target.reset();
    last_sent = 0;
    idle = true;
    return sent;
  }
  // The first text after a pause is announced at once; after that a notice is repeated only when
  // typing_resend_seconds have passed since the last one. Keystrokes in between send nothing, and
  // the time of the last notice stays unchanged.
  if (idle || now - last_sent >= typing_resend_seconds) {
    sent.push_back({std::string(*chat), true});
    target = std::string(*chat);
    last_sent = now;
  }
  idle = false;
  return sent;
}

// Returns the stop owed to the chat that was told of typing, or nothing if none was. A second call
// in a row returns nothing, so it can be called without checking first.
std::optional<TypingSend> OutgoingTyping::stop() {
  std::optional<TypingSend> sent;
  if (target) sent = TypingSend{std::move(*target), false};
  target.reset();
  last_sent = 0;
  idle = true;
  return sent;
}

// The pointer leads into the caller's vector and holds only until that vector is changed. No id
// and an id that is not listed both give null.
const client_core::models::Chat *listed_chat(const std::vector<client_core::models::Chat> &chats,
                                             std::optional<int64_t> id) {
  if (!id) return nullptr;
  const auto found = std::ranges::find_if(chats, [&](const auto &c) { return c.id == *id; });
  return found == chats.end() ? nullptr : &*found;
}

// Asks the sending service's own refusal check instead of repeating its conditions, so the
// interface and that check cannot drift apart.
bool can_write_chat(const client_core::models::Chat &chat) {
  return !client_core::service::sending::write_refusal(chat).has_value();
}

// The role matters only in a channel; in the other kinds of chat this check lets everyone pin.
bool can_pin_message(const client_core::models::Chat &chat) {
  if (chat.kind != client_core::models::ChatKind::channel) return true;
  return chat.role == "moderator" || chat.role == "owner" || chat.role == "admin";
}

// One's own message passes whatever the chat or role. For someone else's, only groups and channels
// have roles that count, so in other kinds of chat the answer is no even if the role string says
// "admin".
bool can_delete_globally(client_core::models::ChatKind kind, std::string_view role, bool own) {
  if (own) return true;
  if (kind != client_core::models::ChatKind::group &&
      kind != client_core::models::ChatKind::channel)
    return false;
  return role == "moderator" || role == "owner" || role == "admin";
}

// ---- the typing line ---------------------------------------------------------------------------

std::vector<std::string> typing_names(const TypingNotices &notices, std::string_view chat_id,
                                      double now) {
  struct Entry {
    std::string key;
    const TypingNotice *notice;
  };
  // The entries point at notices inside the caller's map, which is not changed while they are in
  // use. A notice whose expiry equals `now` already counts as over.
  std::vector<Entry> typing;
  for (const auto &[key, notice] : notices)
    if (notice.chat_id == chat_id && notice.expires_at > now)
      typing.push_back({common::text_case::to_lower(notice.display_name), &notice});
  // Sorting by the lower-case name puts "anna" before "Boris", which plain byte order would not.
  // Equal names are ordered by user id and then username, so the line does not swap names from
  // frame to frame.
  std::ranges::stable_sort(typing, [](const Entry &a, const Entry &b) {
    return std::tie(a.key, a.notice->user_id, a.notice->username) <
           std::tie(b.key, b.notice->user_id, b.notice->username);
  });
  std::vector<std::string> names;
  names.reserve(typing.size());
  for (const Entry &e : typing)
    names.push_back(e.notice->display_name);
  return names;
}

// One name gives "Anna is typing...", two give "Anna and Boris are typing...", and three or more
// give "Anna, Boris and others are typing...". The last phrase comes whole from `and_others`, verb
// included.
std::optional<std::string> typing_line(const TypingNotices &notices, std::string_view chat_id,
                                       double now, const TypingWords &words) {
  const std::vector<std::string> typing = typing_names(notices, chat_id, now);
  if (typing.empty()) return std::nullopt;
  const std::string &first = typing[0];
  if (typing.size() == 1) return first + " " + words.is_typing;
  const std::string &second = typing[1];
  if (typing.size() == 2)
    return first + " " + words.and_word + " " + second + " " + words.are_typing;
  return first + ", " + second + " " + words.and_others;
}

// Editing is shown before a reply, and a reply before a forward. An edited or quoted message that
// is not among the loaded ones has no text to show, so the next mode in that order is tried.
std::optional<ModePreview> composer_mode_preview(const app::MessengerApp &app) {
  const auto loaded = [&](std::optional<int64_t> id) -> const client_core::models::Message * {
    if (!id) return nullptr;
    for (const auto &m : app.messages)
      if (m.id == *id) return &m;
    return nullptr;
  };
  if (const auto *edited = loaded(app.editing_message_id))
    return ModePreview{app.tr("Редактирование", "Editing"), edited->display_text()};
  if (const auto *quoted = loaded(app.reply_to_message_id))
    return ModePreview{app.tr("В ответ", "Replying"), quoted->display_text()};
  const auto &forward = app.window_layer.pending_forward_ids;
  if (!forward.empty()) {
    // The count is added only for more than one message: three give "Forwarding messages: 3".
    std::string title = forward.size() == 1 ? app.tr("Пересылка сообщения", "Forwarding message")
                                            : app.tr("Пересылка сообщений", "Forwarding messages") +
                                                  ": " + std::to_string(forward.size());
    return ModePreview{std::move(title), app.window_layer.pending_forward_preview};
  }
  return std::nullopt;
}

// A disabled button still takes the pointer, shows its tip and can report a click; `enabled`
// changes only the look and the probe's record. The caller has to test its own condition together
// with `clicked`.
ui::toolkit::Response send_button(ui::toolkit::Ui &ui, ui::toolkit::Rect rect, ui::toolkit::Id id,
                                  bool enabled, std::string_view label,
                                  std::string_view probe_name) {
  using ui::toolkit::Color32;
  using ui::toolkit::Rect;
  auto &ctx = ui.ctx();
  ui::toolkit::Response response = ui.interact(rect, id, ui::toolkit::Sense::click_only());
  response.on_hover_text(std::string(label));
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, probe_name, response.id, rect, enabled, response.hovered);
  auto &painter = ui.painter();
  const float hover = ctx.animate_bool(id.with("hover"), enabled && response.hovered);
  painter.circle_filled(rect.center(), rect.width() * 0.5f + hover,
                        enabled ? screens::chat_area::kAccentBlue
                                : Color32::from_rgba_premultiplied(120, 130, 142, 150));
  const Color32 ink =
      enabled ? ui::toolkit::kWhite : Color32::from_rgba_premultiplied(220, 226, 232, 200);
  ui::icons::paint_app_icon(painter, Rect::from_center_size(rect.center(), {20, 20}),
                            ui::icons::AppIcon::to_send, ink);
  return response;
}

} // namespace screens::composer

namespace app {
namespace {

using client_core::models::Chat;
using ui::icons::AppIcon;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Response;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

using screens::chat_area::kAccentBlue;
using screens::chat_area::kTitleWhite;
using screens::chat_area::pill_radius;
const FontId kInputFont{15.5f, FontFamily::proportional()};
// The hint on the night glass, whose text is white.
constexpr Color32 kInputHint = Color32::from_rgba_premultiplied(220, 232, 244, 210);

// Enter alone is taken out of the pass's input (it sends); Shift+Enter and Ctrl+Enter lose their
// modifiers, so the field adds a line. True when a fresh Enter was taken: the repeats of a held
// key go too, but send nothing more.
bool consume_composer_enter(ui::toolkit::Context &ctx) {
  // Works on the pass's event list itself, so it has to run before the text field is shown;
  // afterwards the field would already have put a line break into the draft.
  auto &events = ctx.input_mut().events_mut();
  bool fresh = false;
  bool taken = false;
  for (auto &e : events) {
    if (e.kind != ui::toolkit::EventKind::key || e.key.key != ui::toolkit::Key::enter ||
        !e.key.pressed)
      continue;
    const auto m = e.key.modifiers;
    // Alt+Enter is left as it came, neither sending nor rewritten.
    if (m.alt) continue;
    if (m.shift || m.ctrl) {
      e.key.modifiers = {};
    } else {
      taken = true;
      // One fresh press among several events is enough. When a held key brings only repeats, they
      // are still removed, so they add no lines after the message has gone.
      fresh = fresh || !e.key.repeat;
    }
  }
  if (!taken) return false;
  std::erase_if(events, [](const ui::toolkit::Event &e) {
    return e.kind == ui::toolkit::EventKind::key && e.key.key == ui::toolkit::Key::enter &&
           e.key.pressed && e.key.modifiers == ui::toolkit::Modifiers{};
  });
  (void)ctx.input_mut().consume_key(ui::toolkit::Key::enter);
  return fresh;
}

screens::composer::MediaRules media_rules(MessengerApp &app) {
  screens::composer::MediaRules rules;
  if (!app.current_chat_id) return rules;
  // Unreadable rules count as none: the core checks them again when it sends.
  const auto *info = app.discussion_info(*app.current_chat_id);
  if (info == nullptr) return rules;
  const auto &r = info->rules;
  return {r.files, r.voice, r.video};
}

// A styled button's own foreground wins over the hover blend. Otherwise the colour goes at most
// 35% of the way from near black to blue: full hover gives (25, 62, 98).
Color32 icon_colour(ui::toolkit::Context &ctx, float hover) {
  if (const auto *surface = chat_panel_styles::button_style(ctx))
    if (const auto &fg = surface->foreground) return chat_panel_styles::opaque(*fg);
  const float h = std::min(1.0f, 0.35f * hover);
  return Color32::from_rgb(static_cast<std::uint8_t>(16 + h * 26),
                           static_cast<std::uint8_t>(22 + h * 117),
                           static_cast<std::uint8_t>(31 + h * 193));
}

} // namespace

// Notices are matched by the chat's remote id, not by the local id that selects it, so a chat
// without a remote id has no typing line.
std::optional<std::string> MessengerApp::active_typing_text(double now) const {
  const Chat *chat = screens::composer::listed_chat(chats, current_chat_id);
  if (chat == nullptr || !chat->remote_id) return std::nullopt;
  const screens::composer::TypingWords words{
      tr("печатает...", "is typing..."), tr("печатают...", "are typing..."), tr("и", "and"),
      tr("и другие печатают...", "and others are typing...")};
  return screens::composer::typing_line(typing_notices, *chat->remote_id, now, words);
}

void MessengerApp::composer(ui::toolkit::Ui &ui, Rect rect, Rect area, double now, float entrance) {
  auto &ctx = ui.ctx();
  // Most of the ids below are built on this key, which keeps the caret, focus and animations of
  // one chat apart from those of another. Zero stands for no open chat.
  const auto chat_key = static_cast<std::uint64_t>(current_chat_id.value_or(0));
  const chat_panel_styles::Profile &profile = current_chat_panel_profile();
  const auto &backdrop = chat_wallpaper_texture ? chat_wallpaper_texture : background_texture;
  const std::optional<ui::toolkit::TextureId> backdrop_id =
      backdrop ? std::optional(backdrop->texture) : std::nullopt;
  const auto panel = profile.bottom.adapted(ctx, rect, area, backdrop_id);
  // The composer's buttons paint the bottom buttons' glass.
  const chat_panel_styles::ButtonScope button_scope(
      ctx, profile.bottom_buttons.adapted(ctx, rect, area, backdrop_id), backdrop, area);
  auto &painter = ui.painter();

  // Pointer input on the panel never reaches the timeline behind it.
  ui.interact(rect, Id::from_text("composer-panel-occlusion").with(chat_key),
              ui::toolkit::Sense::click_and_drag());
  panel.paint(painter, rect, pill_radius(rect), ui::materials::GlassLayer::Chrome, now);
  painter.rect_stroke(rect.shrunk(0.5f), pill_radius(rect),
                      {1.0f, Color32::from_rgba_premultiplied(118, 118, 118, 118)});

  // Computed before the recording strips because both of them need the send button's place. While
  // either strip is shown, the function ends there and neither the field nor the other buttons are
  // run.
  const auto layout = screens::composer::panel_layout(rect, composer_text);
  if (window_layer.video_note.active) {
    video_recording_strip(ui, rect, layout.send, now);
    return;
  }
  if (window_layer.voice_note_recording) {
    voice_recording_strip(ui, rect, layout.send, now);
    return;
  }
  const Rect input = layout.input;
  const Id input_id = Id::from_text("composer-input").with(chat_key);
  const float hover = ctx.animate_bool(Id::from_text("composer-input-glass"),
                                       ctx.input().pointer && input.contains(*ctx.input().pointer));
  // The entrance lights the glass to at most 0.18, and hover takes over once it is brighter. At an
  // entrance of 0.5 without hover the glow is 0.09.
  const float glow = std::max(hover, 0.18f * std::clamp(entrance, 0.0f, 1.0f));
  const auto input_surface = profile.input.adapted(ctx, input, area, backdrop_id);
  input_surface.paint_input(painter, input, CornerRadius::same(12.0f), now, glow);
  painter.rect_stroke(input, CornerRadius::same(10.0f),
                      {1.0f, Color32::from_rgba_premultiplied(165, 165, 165, 165)});

  // From the events: the context takes the key press itself when Escape closes a popup, and
  // Escape in the emoji popup gives the keyboard back to the field.
  const bool escape = std::ranges::any_of(ctx.input().events(), [](const ui::toolkit::Event &e) {
    return e.kind == ui::toolkit::EventKind::key && e.key.key == ui::toolkit::Key::escape &&
           e.key.pressed;
  });

  // ---- the text field: it grows 22 points a row inside a scroll area as high as the input's
  // text area, each chat with its own scroll position ----
  const Rect text_area = input.expanded2({-12.0f, -4.0f});
  // Counted without the cap of three that the layout applies. At four rows the field is 88 points
  // high inside a text area of 68, and the scroll area shows the part that fits.
  const std::size_t rows = screens::composer::composer_content_rows(
      composer_text, screens::composer::composer_text_width(rect.width()));
  const float field_h = screens::composer::input_field_height(rows);
  const float row_h = ctx.fonts().font(kInputFont).metrics().row_height;
  // The text stands centred in the field's rows.
  const float pad = std::max((field_h - static_cast<float>(rows) * row_h) * 0.5f, 0.0f);
  // A field lower than the text area is centred in it: two rows take 44 of 46 points and start one
  // point down. A higher one starts at the top edge and scrolls.
  const float top = text_area.min.y + std::max((text_area.height() - field_h) * 0.5f, 0.0f);
  const Rect area_rect{{text_area.min.x, top}, text_area.max};
  // Focus is tested first, so an Enter meant for another widget stays in the input.
  const bool enter = ctx.has_focus(input_id) && consume_composer_enter(ctx);
  // The request waits until a chat is open, and is then cleared so that it does not pull the focus
  // back on later frames.
  if (focus_composer && current_chat_id) {
    ctx.request_focus(input_id);
    focus_composer = false;
  }
  bool changed = false;
  std::optional<Response> field;
  {
    auto child = ui.child_ui(area_rect, ui::toolkit::Layout::top_down(),
                             ui.id().with("composer-input-area"));
    child.set_clip_rect(text_area.expanded(1.0f).intersected(ui.clip_rect()));
    // The text and caret as they were before the field handles this pass's input. They are
    // compared afterwards to tell an edit or a moved caret from a pass in which nothing happened.
    const std::string before = composer_text;
    const auto cursor_before = [&]() -> std::optional<ui::toolkit::CCursorRange> {
      const auto state = ui::toolkit::TextEditState::load(ctx, input_id);
      return state ? state->cursor_range : std::nullopt;
    }();
    // The styled input's ink; its hint is that ink at half strength on a light glass, and the
    // pale hint on a dark one, where half of a light ink would read as the text itself.
    const Color32 text_colour = input_surface.foreground
                                    ? chat_panel_styles::opaque(*input_surface.foreground)
                                    : kTitleWhite;
    // Weighs the ink's channels by how bright the eye finds them. An ink of (30, 30, 30) comes to
    // 30, below 128, and counts as dark; with no styled ink the text is white and the pale hint is
    // used.
    const bool dark_ink =
        input_surface.foreground &&
        0.299f * text_colour.r + 0.587f * text_colour.g + 0.114f * text_colour.b < 128.0f;
    const Color32 hint_colour = dark_ink ? text_colour.gamma_multiply(0.5f) : kInputHint;
    // The caret that moved out of view last pass is brought back into it.
    const Id follow_id = input_id.with("scroll-follow");
    auto scroll = ui::toolkit::ScrollArea::vertical()
                      .id_salt("composer-input-scroll-" + std::to_string(chat_key))
                      .max_height(text_area.height())
                      .edge_fade(false); // the glass shows through; a fade would paint over it
    // A field that grew this pass is only as tall as its old rows: the offset is clamped to
    // those, so the caret is looked at again on the pass after.
    struct Follow {
      float offset = 0;
      int passes = 0; // a caret that cannot be reached is left after a few
    };
    std::optional<Follow> following;
    // A stored offset is applied once and removed. If it stayed, it would set the scroll position
    // on each pass and the user could not scroll away from the caret.
    if (const Follow *follow = ctx.get_temp<Follow>(follow_id)) {
      following = *follow;
      scroll.scroll_offset({0.0f, follow->offset});
      ctx.remove_temp<Follow>(follow_id);
    }
    std::optional<ui::toolkit::TextEditOutput> out;
    // Checked against the text before this pass's input. If the field then changes the draft, the
    // errors are dropped below, since their positions belong to the old text.
    std::vector<ui::spelling::SpellError> errors = ui::spelling::check(ctx, input_id, before);
    const auto shown = scroll.show(child, [&](Ui &content) {
      ui::grapheme_edit::GraphemeBuffer buffer(composer_text);
      const std::string hint = editing_message_id ? tr("Редактировать сообщение", "Edit message")
                                                  : tr("Сообщение", "Message");
      out = ui::toolkit::TextEdit::multi_line(buffer)
                .id(input_id)
                .hint_text(hint)
                .hint_color(hint_colour)
                .font(kInputFont)
                .text_color(text_colour)
                .frame(false)
                .margin({0.0f, 0.0f, pad, pad})
                .min_height(field_h)
                .desired_width(text_area.width())
                .desired_rows(static_cast<int>(rows))
                .lock_focus(true) // Tab indents the draft
                .show(content);
      if (composer_text != before) errors.clear();
      ui::spelling::decorate(content, *out, std::move(errors));
    });
    ui::grapheme_edit::normalize_cursor(ctx, input_id, composer_text);
    const bool caret_moved = out->cursor_range != cursor_before || composer_text != before;
    // A moved caret starts the count at 0, and a pass that continues a correction adds one. Three
    // means no following, which is also the value when nothing moved, so turning the wheel does
    // not snap the view back to the caret.
    const int passes = caret_moved ? 0 : following ? following->passes + 1 : 3;
    if (ctx.has_focus(input_id) && passes < 3 && out->cursor_range) {
      const Rect caret = out->galley->point_from_cursor(out->cursor_range->primary.index)
                             .translated(out->galley_pos);
      const Rect view = shown.inner_rect;
      float offset = shown.offset.y;
      // The padding is included so that the caret's row is not left tight against the edge. With a
      // view from 100 to 124 and a caret whose padded bottom is at 146, the offset grows by 22.
      if (caret.min.y - pad < view.min.y) offset -= view.min.y - (caret.min.y - pad);
      if (caret.max.y + pad > view.max.y) offset += caret.max.y + pad - view.max.y;
      offset = std::max(offset, 0.0f);
      // A difference of half a point or less is left alone, so rounding does not ask for one
      // repaint after another.
      if (std::abs(offset - shown.offset.y) > 0.5f) {
        ctx.insert_temp(follow_id, Follow{offset, passes});
        ctx.request_repaint();
      }
    }
    // The wheel over the field never scrolls the timeline behind it.
    if (ctx.input().pointer && shown.inner_rect.contains(*ctx.input().pointer))
      ctx.input_mut().scroll_delta.y = 0.0f;
    // The popups stand by what shows of the field: a long draft's field is taller than the input.
    Response shown_field = out->response;
    shown_field.rect = shown_field.rect.intersected(shown.inner_rect);
    // Taken after the field but before the menus, which edit the same string. The comparison below
    // thus also counts a pasted, corrected or completed text as a change, though the field itself
    // reported none.
    const std::string edited = composer_text;
    composer_menu::edit_menu(child, shown_field, composer_text, english());
    // A chat's members are read once, when a mention may be typed.
    if (current_chat_id && core && composer_text.find('@') != std::string::npos &&
        !members_by_chat.contains(*current_chat_id))
      if (auto stored = core->store().chat_members(*current_chat_id); stored && !stored->empty())
        members_by_chat[*current_chat_id] = std::move(*stored);
    if (current_chat_id)
      if (const auto members = members_by_chat.find(*current_chat_id);
          members != members_by_chat.end())
        composer_menu::mention_picker(child, shown_field, composer_text, members->second,
                                      english());
    changed = out->response.changed || composer_text != edited || composer_text != before;
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "composer-input", shown_field);
    field = shown_field;
  }
  // Read after the field and its popups have run, so it reflects a focus that they gave or took in
  // this frame. The send step at the end relies on that.
  composer_focused = ctx.has_focus(input_id);

  const auto rules = media_rules(*this);
  const bool forwarding = !window_layer.pending_forward_ids.empty();

  // ---- attach ----
  {
    Response attach = ui.interact(layout.attach, input_id.with("attach-button"),
                                  ui::toolkit::Sense::click_only());
    attach = buttons::paint_icon_button_response(ui, layout.attach, attach, AppIcon::attach,
                                                 tr("Прикрепить файл", "Attach file"),
                                                 surfaces.attachment_menu);
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "composer-attach", attach);
    if (attach.clicked) {
      surfaces.attachment_menu = !surfaces.attachment_menu;
      // The time is noted only when the menu opens; the click that closes it leaves the old value.
      if (surfaces.attachment_menu) attachment_menu_opened_at = now;
    }
  }

  // ---- emoji and GIFs ----
  {
    const Id emoji_id = input_id.with("emoji-button");
    Response emoji = ui.interact(layout.emoji, emoji_id, ui::toolkit::Sense::click_only());
    const bool open = ctx.is_popup_open(emoji_picker::popup_id(emoji_id));
    emoji = buttons::paint_icon_button_response(ui, layout.emoji, emoji, AppIcon::emoji,
                                                tr("Emoji и GIF", "Emoji and GIFs"), open);
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "composer-emoji", emoji);
    const auto owner = active_profile ? std::optional<int64_t>(active_profile->id) : std::nullopt;
    bind_gif_account();
    const auto picked = emoji_picker.show_composer(ui, emoji, gif_picker, owner, english(),
                                                   client_preferences.preferences.emoji);
    // The emoji goes into the draft after `changed` was worked out, so the typing state is updated
    // here; the step at the end would not notice it.
    if (picked.emoji) {
      ui::grapheme_edit::insert(ctx, input_id, composer_text, *picked.emoji);
      focus_composer = true;
      update_outgoing_typing_state(now);
    }
    if (picked.gif && current_chat_id) {
      switch (screens::composer::gif_refusal(rules, editing_message_id.has_value(), forwarding)) {
      case screens::composer::GifRefusal::rules:
        status = tr("GIF запрещены правилами обсуждения", "GIFs are disabled in this discussion");
        break;
      case screens::composer::GifRefusal::busy:
        status = tr("Завершите редактирование или пересылку перед отправкой GIF",
                    "Finish editing or forwarding before sending a GIF");
        break;
      case screens::composer::GifRefusal::none:
        // The reply is taken out of the composer as it is handed over, so the next message does
        // not quote the same one again.
        send_picked_gif(*current_chat_id, std::exchange(reply_to_message_id, std::nullopt),
                        std::move(*picked.gif));
        keep_messages_at_newest = true;
        status = tr("GIF отправляется…", "Sending GIF…");
        break;
      }
    }
    // Escape may have closed the popup before this frame drew it: the last frame's state counts.
    const Id was_open_id = emoji_id.with("was-open");
    // Escape counts if the popup was open in this frame before drawing or at the end of the last
    // one. The state is stored again below, after the picker has had its chance to open or close
    // it.
    const bool was_open = ctx.get_temp_or_default<bool>(was_open_id);
    if ((open || was_open) && escape) focus_composer = true;
    ctx.insert_temp(was_open_id, ctx.is_popup_open(emoji_picker::popup_id(emoji_id)));
  }

  // ---- record ----
  {
    // Applied on each frame, because another chat or changed rules may forbid the mode chosen
    // earlier. With both kinds forbidden the mode stays, and `possible` below turns recording off.
    composer_video_mode = screens::composer::forced_video_mode(composer_video_mode, rules);
    const bool possible = current_chat_id && !editing_message_id && !forwarding &&
                          (composer_video_mode ? rules.video : rules.voice);
    const Id record_id = input_id.with("record-button");
    Response record = ui.interact(layout.record, record_id, ui::toolkit::Sense::click_only());
    const float t = ctx.animate_bool_with_time(Id::from_text("voice-video-mode").with(chat_key),
                                               composer_video_mode, 0.24f);
    const float h = ctx.animate_bool(Id::from_text("record-hover").with(chat_key), record.hovered);
    Rect button = layout.record;
    if (chat_panel_styles::button_style(ctx) == nullptr)
      button = buttons::lifted(button, std::max(1.0f + 0.006f * h, 0.01f), 0.6f * h);
    chat_panel_styles::paint_button(ui, button, false, h);
    constexpr float pi = 3.14159265f;
    // Zero at both ends of the change and one in the middle: at t = 0.5 the icon shrinks from 18
    // to 14.76 points and stands 3 points higher, which makes the swap look like a small hop.
    const float s = std::sin(pi * t);
    const float box = 18.0f * (1.0f - 0.18f * s);
    const Vec2 c{button.center().x, button.center().y - (3.0f * s + 1.0f)};
    const Color32 ink = icon_colour(ctx, h);
    const auto faded = [](Color32 colour, float a) {
      return Color32::from_rgba_unmultiplied(
          colour.r, colour.g, colour.b, static_cast<std::uint8_t>(std::clamp(a, 0.0f, 1.0f) * 255));
    };
    // The two icons cross: the microphone rises 10 points as it fades, and the webcam comes up
    // from 10 points below. At t = 0.25 they have 75% and 25% opacity. At either end only one is
    // drawn.
    if (t < 0.999f)
      ui::icons::paint_app_icon(painter, Rect::from_center_size({c.x, c.y - 10.0f * t}, {box, box}),
                                AppIcon::microphone, faded(ink, 1.0f - t));
    if (t > 0.001f)
      ui::icons::paint_app_icon(painter,
                                Rect::from_center_size({c.x, c.y + 10.0f * (1.0f - t)}, {box, box}),
                                AppIcon::webcam, faded(ink, t));
    const std::string tip =
        !rules.voice && !rules.video
            ? tr("Голосовые и видеосообщения запрещены в обсуждении",
                 "Voice and video messages are disabled in this discussion")
        : composer_video_mode
            ? tr("Видеосообщение · свайп вверх: голосовое", "Video message · swipe up: voice")
            : tr("Голосовое сообщение · свайп вверх: видео", "Voice message · swipe up: video");
    record.on_hover_text(tip);
    if (ui::probe::recording(ctx))
      ui::probe::record(ctx, "composer-record", record.id, layout.record, possible, record.hovered);
    const auto &in = ctx.input();
    // The press must begin on the button, but from then on it is followed by its starting point
    // and not by hover, so an upward swipe may leave the button and still count.
    if (possible && record.hovered && in.button_pressed(ui::toolkit::PointerButton::primary))
      record_press = in.pointer;
    switch (screens::composer::record_press_step(
        record_press, in.button_down(ui::toolkit::PointerButton::primary), in.pointer,
        in.pointer && layout.record.contains(*in.pointer), possible, rules)) {
    case screens::composer::RecordStep::start:
      // The other side is told that typing has stopped before the camera or microphone is asked
      // for, since the user is now recording instead.
      stop_outgoing_typing();
      if (composer_video_mode)
        request_camera_access(now);
      else
        request_microphone_access(now, MicrophoneAction::VoiceMessage);
      break;
    case screens::composer::RecordStep::toggle_mode:
      // Reached only when both kinds are allowed, so forced_video_mode does not undo the change on
      // the next frame.
      composer_video_mode = !composer_video_mode;
      ctx.request_repaint();
      break;
    case screens::composer::RecordStep::none:
    case screens::composer::RecordStep::released:
      break;
    }
  }

  // ---- send ----
  const bool can_send = current_chat_id && (!common::utf8::is_blank(composer_text) || forwarding);
  const Response send = screens::composer::send_button(
      ui, layout.send, input_id.with("send-button"), can_send,
      editing_message_id ? tr("Сохранить", "Save") : tr("Отправить", "Send"), "composer-send");
  // Enter was taken before the field ran, and the focus is tested again as it stands after it, so
  // an Enter in a frame where the field lost the focus sends nothing. A frame that sends skips the
  // typing update for the edited draft.
  if ((can_send && send.clicked) || (enter && composer_focused)) {
    send_current_message();
  } else if (changed) {
    update_outgoing_typing_state(now);
  }
}

} // namespace app
