// The chat info panel on screen: its docked and floating forms, the content both draw (banner,
// action tiles, sections with the participants' map), the members section with its rows, game
// cards and the member management popup, the member widgets every member list shares
// (member_widgets.hpp), and the role and removal operations behind them. Interface thread only.
#include <algorithm>
#include <array>
#include <cmath>

#include "app/messenger_app.hpp"
#include "app/platform_adapter.hpp"
#include "app/worker_start.hpp"
#include "common/utf8.hpp"
#include "game_activity/game_card.hpp"
#include "screens/account_guard.hpp"
#include "screens/chat_deletion.hpp"
#include "screens/chat_info.hpp"
#include "screens/context_menu.hpp"
#include "screens/member_widgets.hpp"
#include "screens/moving_window.hpp"
#include "screens/secondary_windows.hpp"
#include "ui/avatars.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/form_fields.hpp"
#include "ui/icons.hpp"
#include "ui/image_textures.hpp"
#include "ui/link_text.hpp"
#include "ui/links.hpp"
#include "ui/materials.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/probe.hpp"
#include "ui/profile_background.hpp"
#include "ui/settings_rows.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"

namespace {

namespace ci = screens::chat_info;
namespace mw = screens::member_widgets;
namespace sw = screens::secondary_windows;
using app::MessengerApp;
using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::ChatMember;
using ui::icons::AppIcon;
using ui::toolkit::Color32;
using ui::toolkit::Context;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Response;
using ui::toolkit::Sense;
using ui::toolkit::Stroke;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

// Wanted content size of the floating form. chat_info_floating_window passes it through
// bounded_content_size together with the context, so the size shown comes from that call and not
// from these numbers directly.
constexpr Vec2 floating_size{410.0f, 620.0f};
constexpr Color32 kAccent = Color32::from_rgb(42, 139, 224);
constexpr Color32 kMuted = Color32::from_rgb(108, 119, 132);
constexpr Color32 kDestructive = Color32::from_rgb(214, 64, 69);

FontId font(float size) { return FontId{size, FontFamily::proportional()}; }

// Ids are signed while widget ids are salted with unsigned values. The cast maps different ids to
// different keys, negative ones included, so two chats or members can't end up with the same salt.
std::uint64_t key(int64_t id) { return static_cast<std::uint64_t>(id); }

// Replaces the first "{}" only and inserts the value as it stands, so a "{}" inside the value
// isn't expanded again. A text without the placeholder comes back unchanged. The text is taken by
// value because it is edited in place.
std::string format_one(std::string text, std::string_view value) {
  if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

void probe_record(Context &ctx, std::string_view id, const Response &response) {
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, id, response);
}

// Leaves the cursor alone when the widget isn't hovered, so one frame can call this for many
// widgets without the later ones resetting what the hovered one chose.
void pointing_hand(Context &ctx, const Response &response, bool enabled = true) {
  if (response.hovered)
    ctx.set_cursor_icon(enabled ? ui::toolkit::CursorIcon::pointing_hand
                                : ui::toolkit::CursorIcon::not_allowed);
}

// The search text of a chat's member search, kept in the toolkit's memory.
Id member_search_id(int64_t chat_id) {
  // The chat id is part of the id, so a search typed in one chat doesn't filter another. The
  // members section uses this function both to store the text and to read it back, and the two
  // must agree.
  Id id = Id::from_text("chat-member-search").with(key(chat_id));
  // Id value 0 is kept out of use here: a hash that lands on it is moved to 1. The member button's
  // id below gets the same treatment.
  return id == Id::from_value(0) ? Id::from_value(1) : id;
}

// ---- banner ------------------------------------------------------------------------------------

struct Gathered {
  // The chat and the member list are held by reference, so this lives no longer than the frame
  // that built it. The list can belong to members_by_chat, which a reload may replace.
  const Chat &chat;
  const std::vector<ChatMember> &members;
  std::optional<int64_t> own_id;
  ci::Rights rights;
};

// Draws back to front: background, border, halo and glass strips, avatar, captions, then the
// docked form's close button. Heights are fractions of the banner: avatar centre at 0.33, title at
// 0.58, counts at 0.75. A 200 point banner puts them at 66, 116 and 150 points from its top.
void paint_banner(MessengerApp &app, Ui &ui, const Gathered &g, Rect banner, bool docked) {
  Context &ctx = ui.ctx();
  ui::toolkit::Painter p = ui.painter().with_clip_rect(banner.intersected(ui.clip_rect()));
  const Chat &chat = g.chat;
  std::optional<screens::avatars::SizedTexture> photo;
  // A blank path counts as no photo. Then the gradient or colour from profile_background stands
  // alone and the darkening layer further down is skipped.
  if (chat.profile_background_photo && !common::utf8::is_blank(*chat.profile_background_photo))
    photo = ui::image_textures::background_texture_from_cache(
        app.avatar_cache, ctx, common::utf8::trimmed(*chat.profile_background_photo));
  ui::profile_background::paint_profile_background(
      p, banner, ui::profile_background::profile_background_from_value(chat.profile_background),
      photo, CornerRadius::same(std::uint8_t{18}));
  p.rect_stroke(banner, CornerRadius::same(std::uint8_t{18}),
                Stroke{1.0f, Color32::from_rgba_unmultiplied(255, 255, 255, 78)});
  if (photo) // a photo under light text keeps it readable
    p.rect_filled(banner, CornerRadius::same(std::uint8_t{18}), Color32::from_black_alpha(70));

  const float h = banner.height();
  // The ease moves the avatar and its glow together. At 0 the centre sits 9 points low with a
  // radius of 30 * 0.88 = 26.4 points; at 1 it is in place with the full 30.
  const float e = ci::banner_ease(
      ctx.animate_bool(Id::from_text("chat-info-profile-header").with(key(chat.id)), true));
  // Seconds drive two slow sine waves: the halo radius swings by 2 points about every 7 seconds,
  // and the strip below drifts with a period of about 26 seconds. They advance only when a frame
  // is drawn, and this function asks for one only while the header animation runs.
  const float s = static_cast<float>(ctx.input().time);
  const Vec2 centre{banner.center().x, banner.min.y + 0.33f * h + 9.0f * (1.0f - e)};
  const float radius = 30.0f * (0.88f + 0.12f * e);
  p.circle_filled(
      centre, 19.0f + radius + 2.0f * std::sin(0.9f * s),
      Color32::from_white_alpha(static_cast<std::uint8_t>(std::min(255.0f, 38.0f * e))));
  p.circle_filled(centre + Vec2{0.0f, 4.0f}, 23.0f + radius,
                  Color32::from_rgba_unmultiplied(
                      42, 139, 224, static_cast<std::uint8_t>(std::min(255.0f, 28.0f * e))));
  // The factor runs from -0.02 to 0.22 of the banner width, so on a 400 point banner the strip's
  // left edge wanders between -8 and 88 points. The painter is clipped to the banner, which hides
  // the part that starts left of it.
  const float drift = (0.1f + 0.12f * std::sin(0.24f * s)) * banner.width();
  p.rect_stroke(Rect{{banner.min.x + drift, banner.min.y + 10.0f},
                     {banner.max.x - 28.0f, banner.min.y + 34.0f}},
                CornerRadius::same(std::uint8_t{18}),
                Stroke{1.4f, Color32::from_rgba_unmultiplied(255, 255, 255, 70)});
  p.rect_filled(Rect{{banner.min.x + 22.0f, banner.min.y + 7.0f},
                     {banner.max.x - 22.0f, banner.min.y + 22.0f}},
                CornerRadius::same(std::uint8_t{8}),
                Color32::from_rgba_unmultiplied(255, 255, 255, 24));
  const auto texture =
      screens::avatars::avatar_texture_from_cache(app.avatar_cache, ctx, chat.avatar_path);
  screens::avatars::paint_avatar_with_texture(
      p, chat.title, texture, screens::chat_rows::direct_chat_online(&g.members, g.own_id, chat),
      centre, radius);

  const float w = banner.width();
  name_effect_ui::UsernamePaint title_paint;
  title_paint.start = Color32::from_rgb(255, 255, 255);
  // Only the effect part of the stored background value is applied to the title. Its colour stays
  // white, because it lies on the picture and not on a window surface.
  title_paint.effect = shared::name_effects::split(chat.profile_background).effect;
  const std::string title =
      screens::chat_rows::one_line_text(chat.title, ci::banner_title_chars(w));
  // A soft shadow keeps white captions readable on a light photo or gradient.
  name_effect_ui::UsernamePaint shadow;
  shadow.start = Color32::from_black_alpha(90);
  const name_effect_ui::Anchor centred{name_effect_ui::Align::center,
                                       name_effect_ui::Align::center};
  // Each caption is drawn twice, the shadow first and one point lower, so that the light text
  // lands on top of it. Swapping the calls would darken the text.
  name_effect_ui::banner_caption(p, centred, title, font(16.0f), shadow, banner.center().x,
                                 banner.min.y + 0.58f * h + 1.0f);
  name_effect_ui::banner_caption(p, centred, title, font(16.0f), title_paint, banner.center().x,
                                 banner.min.y + 0.58f * h);
  // Both numbers are counted from the member list passed in. When no list is held for the chat,
  // that list is empty and both counts are made from zero members.
  const std::string size_line =
      screens::chat_rows::chat_member_count_text(app.english(), chat.kind, g.members.size()) +
      ", " +
      format_one(app.tr("{} онлайн", "{} online"), std::to_string(ci::online_count(g.members)));
  name_effect_ui::UsernamePaint size_paint;
  size_paint.start = Color32::from_rgba_unmultiplied(255, 255, 255, 215);
  const std::string size_text = screens::chat_rows::one_line_text(size_line, 60);
  name_effect_ui::banner_caption(p, centred, size_text, font(12.5f), shadow, banner.center().x,
                                 banner.min.y + 0.75f * h + 1.0f);
  name_effect_ui::banner_caption(p, centred, size_text, font(12.5f), size_paint, banner.center().x,
                                 banner.min.y + 0.75f * h);
  // Asks for another frame until the header animation reaches 1. Without it the avatar could stop
  // halfway until some other event causes a redraw.
  if (ctx.animate_bool(Id::from_text("chat-info-profile-header").with(key(chat.id)), true) < 1.0f)
    ctx.request_repaint();

  if (docked) {
    // Only the docked form needs its own close button; the floating window reports closing through
    // show_moving_layer_window. The square starts 38 points from the right edge and is 28 wide,
    // which leaves a 10 point margin.
    const Rect close = Rect::from_min_size({banner.max.x - 38.0f, banner.min.y}, {28.0f, 28.0f});
    auto response = ui.interact(close, Id::from_text("chat-info-close"), Sense::click_only());
    response = buttons::paint_icon_button_response(ui, close, response, AppIcon::close,
                                                   app.tr("Закрыть", "Close"), false);
    probe_record(ctx, "chat-info-close", response);
    // The panel state changes at once, but the caller isn't told, so the tiles and sections below
    // are still drawn for the rest of this frame.
    if (response.clicked) app.change_chat_info(ctx, ci::Change::close);
  }
}

} // namespace

namespace screens::member_widgets {

using app::MessengerApp;

// ---- member rows and buttons ----------------------------------------------------------------

MemberRow chat_member_info_row(MessengerApp &app, Ui &ui, const ChatMember &member,
                               std::optional<std::uint64_t> texture, std::string_view presence,
                               bool is_owner, bool show_button) {
  Context &ctx = ui.ctx();
  // The row height of 58 points is repeated as row_height in chat_info_members_section, which
  // works out from it which rows are in view. Change both together, or the rows drawn drift away
  // from the scroll position.
  const Response row =
      ui.allocate_response({std::max(ui.available_size().x, 1.0f), 58.0f}, Sense::click_only());
  const Rect r = row.rect;
  ui::toolkit::Painter p = ui.painter().with_clip_rect(r.intersected(ui.clip_rect()));
  if (row.hovered)
    p.rect_filled(r, CornerRadius::same(std::uint8_t{10}),
                  ui.visuals().widgets.hovered.weak_bg_fill);
  const float mid = r.center().y;
  const std::string name = member.display_name();
  // A span of one member goes through the same online_count as the banner, so the dot on the
  // avatar and the banner's total follow one rule.
  screens::avatars::paint_avatar_with_texture(p, name, texture, ci::online_count({&member, 1}) == 1,
                                              {r.min.x + 22.0f, mid}, 21.0f);
  const bool has_presence = !common::utf8::is_blank(presence);
  // Room kept for the menu button. Its centre is 17 points from the right edge and it is 28 wide,
  // so it reaches 31 points in; 38 leaves 7 points between it and the text.
  const float button_reserve = show_button ? 38.0f : 0.0f;
  const Color32 accent =
      ui.visuals().dark_mode ? Color32::from_rgb(151, 193, 241) : Color32::from_rgb(35, 99, 164);
  // Empty for a member without a name style; then the plain colours are used. When it is set, it
  // decides how both the name and the username line are drawn, and the base colour given to
  // paint_text is ignored.
  const auto paint = name_effect_ui::member_username_paint(member);
  const auto paint_text = [&](std::string_view text, float size, float x, float y, Color32 base) {
    if (paint)
      name_effect_ui::paint_name_on_surface(p, text, font(size), *paint, std::nullopt, x, y);
    else
      p.text({x, y}, {0.0f, 0.0f}, text, font(size), base);
  };
  // Width left for the username when no role is shown. A 370 point row with presence and button
  // leaves 370 - 76 - 92 - 38 = 164 points, which at 6.8 points a character gives 24 characters.
  const float w =
      std::max(0.0f, r.width() - 76.0f - (has_presence ? 92.0f : 0.0f) - button_reserve);
  paint_text(screens::chat_rows::one_line_text(
                 name, ci::member_name_chars(r.width(), has_presence, show_button)),
             13.5f, r.min.x + 52.0f, r.min.y + 10.0f, ui.visuals().text_color());
  float x = r.min.x + 52.0f;
  float line_width = w;
  std::string role;
  // An ordinary member leaves the role empty, so no label is drawn and the username starts
  // directly under the name.
  switch (ci::row_role(member, is_owner)) {
  case ci::RowRole::owner:
    role = app.tr("владелец", "owner");
    break;
  case ci::RowRole::admin:
    role = app.tr("администратор", "admin");
    break;
  case ci::RowRole::moderator:
    role = app.tr("модератор", "moderator");
    break;
  case ci::RowRole::none:
    break;
  }
  if (!role.empty()) {
    // The painter returns the area the label took, and the username starts 8 points after it. This
    // way the line follows the real width of the translated role instead of an estimate.
    const Rect label = p.text({x, r.min.y + 32.0f}, {0.0f, 0.0f}, role, font(12.0f), accent);
    x = label.max.x + 8.0f;
    line_width = std::max(0.0f, r.max.x - x - 12.0f - button_reserve);
  }
  std::string_view username = member.username;
  // Strips every leading "@", since one is put back when the line is drawn: "@@user" and "user"
  // both show as "@user".
  while (username.starts_with('@'))
    username.remove_prefix(1);
  // At least 8 characters are kept on a narrow row: 40 points would give 5, which becomes 8. The
  // floor also keeps the value positive before the cast to an unsigned type.
  const auto username_chars =
      static_cast<std::size_t>(std::max(8.0f, std::floor(line_width / 6.8f)));
  if (paint) {
    // A changed copy, so the name's own style stays as it was. The username keeps the effect but
    // starts from the weak text colour and drops the second colour, which leaves it quieter than
    // the name.
    name_effect_ui::UsernamePaint weak_paint = *paint;
    weak_paint.start = ui.visuals().weak_text();
    weak_paint.end.reset();
    name_effect_ui::paint_name_on_surface(
        p, screens::chat_rows::one_line_text("@" + std::string(username), username_chars),
        font(12.0f), weak_paint, std::nullopt, x, r.min.y + 32.0f);
  } else {
    p.text({x, r.min.y + 32.0f}, {0.0f, 0.0f},
           screens::chat_rows::one_line_text("@" + std::string(username), username_chars),
           font(12.0f), ui.visuals().weak_text());
  }
  if (has_presence) {
    const bool online = ci::online_count({&member, 1}) == 1;
    p.text({r.max.x - 8.0f - button_reserve, mid}, {1.0f, 0.5f},
           screens::chat_rows::one_line_text(presence, 14), font(11.5f),
           online ? accent : ui.visuals().weak_text());
  }
  // The button stays empty when show_button is false. chat_member_context_menu and the click
  // handling in the members section test for that before they look at it.
  MemberRow out{row, std::nullopt};
  if (show_button) {
    // Keyed by the member and not by the row's position, so hover state stays with the same person
    // when the list is filtered or scrolled.
    Id id = Id::from_text("chat-member-management-fallback").with(key(member.public_user_id));
    if (id == Id::from_value(0)) id = Id::from_value(1);
    const Rect square = Rect::from_center_size({r.max.x - 17.0f, mid}, {28.0f, 28.0f});
    // The button lies on top of a row that senses clicks itself. Callers therefore check
    // button->contains_pointer before they treat a row click as meant for the row.
    Response button = ui.interact(square, id, Sense::click_only());
    // Keyboard focus raises the button just as hovering does. At full strength it grows by 1.8
    // percent and lifts 1.5 points.
    const float t =
        ctx.animate_bool_with_time(id.with("hover"), button.hovered || button.has_focus, 0.12f);
    const Rect shown = buttons::lifted(square, std::max(0.01f, 1.0f + 0.018f * t), 1.5f * t);
    const auto v = buttons::selectable_visuals(ui, button, false);
    p.rect_filled(shown, v.corner_radius, v.weak_bg_fill);
    ui::icons::paint_app_icon(p, shown.shrunk(5.0f), AppIcon::more, v.fg_stroke.color);
    button.on_hover_text(app.tr("Управление участником", "Member management"));
    pointing_hand(ctx, button);
    probe_record(ctx, "chat-member-menu#" + std::to_string(member.public_user_id), button);
    out.button = button;
  }
  pointing_hand(ctx, row);
  probe_record(ctx, "chat-member-row#" + std::to_string(member.public_user_id), row);
  return out;
}

// Width of a chip for this text, which member_chip_button also uses for itself, so a caller that
// measures first gets the same number. The 50 extra points hold the 14 point left inset and the 30
// points kept clear for the cross.
float member_chip_width(Ui &ui, std::string_view text) {
  auto galley = ui.ctx().fonts().layout_text(text, font(13.5f), Color32::from_rgb(255, 255, 255));
  // The minimum is applied first and the available width last, so a column narrower than 86 points
  // wins over the minimum. A text 30 points wide gives 80, raised to 86; one of 60 gives 110.
  return std::min(std::max(galley->size().x + 50.0f, 86.0f), std::max(ui.available_size().x, 1.0f));
}

Response member_chip_button(Ui &ui, std::string_view text) {
  Context &ctx = ui.ctx();
  const Color32 white = Color32::from_rgb(255, 255, 255);
  auto galley = ctx.fonts().layout_text(text, font(13.5f), white);
  const Vec2 size{member_chip_width(ui, text), std::max(galley->size().y + 14.0f, 34.0f)};
  // The whole chip is one click target. The cross is only painted and has no response of its own,
  // so a click anywhere on the chip reports the same thing.
  const Response response = ui.allocate_response(size, Sense::click_only());
  const float t = ctx.animate_bool(response.id.with("member-chip-hover"), response.hovered);
  const Rect r = buttons::lifted(response.rect, std::max(0.01f, 1.0f + 0.01f * t), 1.2f * t);
  ui::toolkit::Painter p = ui.painter().with_clip_rect(ui.clip_rect());
  ui::materials::paint_button_decoration(p, r, CornerRadius::same(std::uint8_t{11}), false,
                                         std::nullopt, t);
  // The alpha goes from 178 at rest to 212 when hovered. The clamp keeps the value within a byte
  // before the cast.
  p.rect_filled(
      r, CornerRadius::same(std::uint8_t{11}),
      Color32::from_rgba_unmultiplied(
          42, 139, 224, static_cast<std::uint8_t>(std::clamp(178.0f + 34.0f * t, 0.0f, 255.0f))));
  // The text keeps clear of the "×".
  ui::toolkit::Painter text_painter = p.with_clip_rect(
      Rect{{r.min.x, r.min.y}, {r.max.x - 30.0f, r.max.y}}.intersected(p.clip_rect()));
  text_painter.galley({r.min.x + 14.0f, r.center().y - galley->size().y / 2.0f}, galley, white);
  p.text({r.max.x - 14.0f, r.center().y}, {1.0f, 0.5f}, "\xC3\x97", font(17.0f),
         Color32::from_rgba_unmultiplied(255, 255, 255, 235));
  pointing_hand(ctx, response);
  return response;
}

// A full-width button, 37 points high, used in the member popup. The caller supplies the id
// through salt, and it must differ between buttons and rows or they would share hover state and
// clicks. The returned response is the only result; nothing is carried out here.
Response member_management_button(Ui &ui, AppIcon icon, std::string_view label, bool selected,
                                  bool enabled, bool destructive, Id salt,
                                  std::string_view probe_id) {
  Context &ctx = ui.ctx();
  const float width = std::max(ui.available_size().x, 1.0f);
  const Rect rect = ui.allocate_space({width, 37.0f});
  // A disabled button senses only hovering, so it reports no click, yet it still shows the "not
  // allowed" cursor. Callers can test clicked without checking enabled again.
  const Response response = ui.interact(rect, salt, enabled ? Sense::click_only() : Sense::hover());
  const float t = enabled ? ctx.animate_bool_with_time(
                                salt.with("hover"), response.hovered || response.has_focus, 0.13f)
                          : 0.0f;
  const Rect r = buttons::lifted(rect, std::max(0.01f, 1.0f + 0.018f * t), 1.5f * t);
  ui::toolkit::Painter &p = ui.painter();
  const auto v = buttons::selectable_visuals(ui, response, selected);
  // A disabled button keeps the resting fill even under the pointer. A selected one keeps its
  // selected fill although disabled, so the member's present role stays marked when it can't be
  // chosen.
  const Color32 fill =
      enabled || selected ? v.weak_bg_fill : ui.visuals().widgets.inactive.weak_bg_fill;
  p.rect_filled(r, CornerRadius::same(std::uint8_t{10}), fill);
  // The first match wins: red needs the button to be enabled, so a disabled destructive button is
  // greyed like any other. Selected text is full strength whether or not the button is enabled.
  const Color32 content = enabled && destructive  ? kDestructive
                          : !enabled && !selected ? ui.visuals().weak_text()
                          : selected              ? ui.visuals().text_color()
                                                  : v.fg_stroke.color;
  ui::icons::paint_app_icon(p, Rect::from_center_size({r.min.x + 19.0f, r.center().y}, {18, 18}),
                            icon, content);
  // The icon and margins take 48 points and a character is reckoned at 6.9. A button 238 points
  // wide has room for 190 / 6.9, which is 27 whole characters.
  const auto chars =
      static_cast<std::size_t>(std::max(8.0f, std::floor((r.width() - 48.0f) / 6.9f)));
  p.text({r.min.x + 34.0f, r.center().y}, {0.0f, 0.5f},
         screens::chat_rows::trim_for_row(label, chars), font(12.5f), content);
  pointing_hand(ctx, response, enabled);
  // Recorded through the longer overload so that the enabled state goes along; probe_record has no
  // way to pass it.
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, probe_id, response.id, response.rect, enabled, response.hovered);
  return response;
}

void member_role_heading(Ui &ui, bool english, std::string_view role_label, Id salt) {
  ui.horizontal([&](Ui &row) {
    const Color32 ink = row.visuals().text_color();
    auto heading = row.ctx().fonts().layout_text(english ? "Member role" : "Роль участника",
                                                 FontId{12.5f, FontFamily::proportional()}, ink);
    const Rect at = row.allocate_space({heading->size().x + 4.0f, 23.0f});
    row.painter().galley({at.min.x, at.center().y - heading->size().y / 2.0f}, heading, ink);
    // Counts characters, not bytes, because Cyrillic letters take two bytes each in UTF-8.
    // "Модератор" is 9 characters and gives 9 * 7 + 20 = 83 points; its 18 bytes would give 146
    // and hit the upper limit of 126.
    const auto chars = static_cast<float>(common::utf8::char_count(role_label));
    const Rect chip = row.allocate_space({std::clamp(chars * 7.0f + 20.0f, 58.0f, 126.0f), 23.0f});
    // The label is part of the animation id, so a changed role has an animation state of its own
    // and doesn't share the old label's.
    const float t = row.ctx().animate_bool(salt.with(role_label), true);
    const float u = t - 1.0f;
    // An ease that overshoots: 0 at t = 0, about 1.1 shortly after the middle, and 1 at the end.
    // The chip thus scales from 0.92 to just over 1.008 and settles at 1, and the border alpha
    // below ends at 154.
    const float e = 1.0f + 2.70158f * u * u * u + 1.70158f * u * u;
    const Rect shown = buttons::lifted(chip, std::max(0.01f, 0.92f + 0.08f * e), 0.0f);
    ui::toolkit::Painter &p = row.painter();
    p.rect_filled(shown, CornerRadius::same(std::uint8_t{11}),
                  row.visuals().widgets.inactive.weak_bg_fill);
    p.rect_stroke(
        shown.shrunk(0.5f), CornerRadius::same(std::uint8_t{11}),
        Stroke{1.0f, Color32::from_rgba_unmultiplied(
                         151, 193, 241,
                         static_cast<std::uint8_t>(std::clamp(92.0f + 62.0f * e, 0.0f, 255.0f)))});
    p.text(shown.center(), {0.5f, 0.5f}, role_label, font(11.5f), row.visuals().text_color());
  });
}

MemberManagementAction chat_member_context_menu(MessengerApp &app, Context &ctx,
                                                const MemberRow &row, const ChatMember &member,
                                                bool is_owner, const ci::MemberSwitches &switches) {
  // The popup id comes from the row's id, so each row has its own popup. It is drawn only while
  // this function is called for the row, which the members section does just for rows in view.
  const Id id = row.row.id.with("member-management-popup");
  // A click on the button, or a context menu request elsewhere on the row, opens the popup; a
  // plain click on the rest of the row closes it. The button is tested first, so its click can't
  // reach the closing branch.
  const bool button_clicked = row.button && row.button->clicked;
  const bool on_button = row.button && row.button->contains_pointer;
  if (button_clicked || (!on_button && screens::context_menu::context_menu_requested(row.row)))
    ctx.open_popup(id);
  else if (row.row.clicked && !on_button)
    ctx.close_popup(id);
  if (!ctx.is_popup_open(id)) return MemberManagementAction::none;

  MemberManagementAction action = MemberManagementAction::none;
  const bool english = app.english();
  // Only the top-left corner of this rectangle is used. The height passed in is an estimate,
  // halved for the owner, and the start position lines the 246 point width up with the row's right
  // edge.
  const Vec2 at = screens::context_menu::popup_rect(
                      ctx.screen_rect(), {row.row.rect.max.x - 246.0f, row.row.rect.max.y}, 246.0f,
                      is_owner ? 120.0f : 240.0f, 1.0f)
                      .min;
  // The content runs within this call and writes the choice to action by reference, which is why
  // action can be read right after it.
  ui::system_windows::show_system(ui::toolkit::Popup(id).at(at).width(238.0f), ctx, [&](Ui &inner) {
    ui::system_windows::content_style(inner);
    const Color32 heading_colour = Color32::from_rgb(16, 22, 31);
    auto heading =
        ctx.fonts().layout_text(app.tr("Управление участником", "Member management"),
                                FontId{14.0f, FontFamily::proportional()}, heading_colour);
    const Rect at = inner.allocate_space({238.0f, heading->size().y});
    inner.painter().galley(at.min, heading, heading_colour);
    inner.add_space(6.0f);
    if (member_management_button(inner, AppIcon::user, app.tr("Открыть профиль", "Open profile"),
                                 false, true, false, row.row.id.with("open-profile"),
                                 "member-open-profile")
            .clicked)
      action = MemberManagementAction::open_profile;
    inner.add_space(7.0f);
    std::string label;
    switch (ci::popup_role(member, is_owner)) {
    case ci::PopupRole::owner:
      label = app.tr("Владелец", "Owner");
      break;
    case ci::PopupRole::administrator:
      label = app.tr("Администратор", "Administrator");
      break;
    case ci::PopupRole::moderator:
      label = app.tr("Модератор", "Moderator");
      break;
    case ci::PopupRole::user:
      label = app.tr("Пользователь", "User");
      break;
    }
    member_role_heading(inner, english, label, row.row.id.with("current-role"));
    // popup_rows settles which buttons appear, which are marked and which respond; the drawing
    // below only follows it. A rule about who may change whom belongs there and not in this
    // layout.
    const ci::PopupRows rows = ci::popup_rows(member, is_owner, switches);
    // Leaves only the popup's content, not the function. A click on the profile button above is
    // already in action and still gets returned.
    if (!rows.role_buttons) return;
    inner.add_space(6.0f);
    const float half = std::max((inner.available_size().x - 6.0f) / 2.0f, 1.0f);
    // The two role buttons sit side by side in child areas at fixed places. With 238 points
    // available, each is (238 - 6) / 2 = 116 wide and the second starts at 122.
    const Vec2 start = inner.cursor().min;
    {
      Ui left = inner.child_ui(Rect::from_min_size(start, {half, 37.0f}),
                               ui::toolkit::Layout::top_down());
      if (member_management_button(left, AppIcon::user, app.tr("Пользователь", "User"),
                                   rows.member_selected, rows.member_enabled, false,
                                   row.row.id.with("role-member"), "member-role-member")
              .clicked)
        action = MemberManagementAction::set_member;
      Ui right =
          inner.child_ui(Rect::from_min_size({start.x + half + 6.0f, start.y}, {half, 37.0f}),
                         ui::toolkit::Layout::top_down());
      if (member_management_button(right, AppIcon::users, app.tr("Модератор", "Moderator"),
                                   rows.moderator_selected, rows.moderator_enabled, false,
                                   row.row.id.with("role-moderator"), "member-role-moderator")
              .clicked)
        action = MemberManagementAction::set_moderator;
    }
    // The child areas don't move this layout's cursor, so the space they cover is claimed here.
    // Without it the remove button would be laid over them.
    inner.allocate_space({half * 2.0f + 6.0f, 37.0f});
    inner.add_space(7.0f);
    if (member_management_button(
            inner, AppIcon::trash, app.tr("Исключить из чата", "Remove from chat"), false,
            rows.remove_enabled, true, row.row.id.with("remove-member"), "member-remove")
            .clicked)
      action = MemberManagementAction::remove;
    if (rows.hint) {
      inner.add_space(5.0f);
      const Response hint =
          inner.colored_label(kMuted, app.tr("Доступно администраторам и модераторам",
                                             "Available to admins and moderators"));
      probe_record(ctx, "member-role-hint", hint);
    }
  });
  // Any choice closes the popup. The action itself is left to the caller, since a role change or
  // removal reloads lists that are still in use while the rows are drawn.
  if (action != MemberManagementAction::none) ctx.close_popup(id);
  return action;
}

} // namespace screens::member_widgets

namespace app {

// ---- frame and docking -------------------------------------------------------------------------

void MessengerApp::change_chat_info(Context &ctx, screens::chat_info::Change change) {
  // apply_change updates the open flag and the panel state together and says whether the window
  // has to grow. The resize step runs after each change; with any answer but widen it is called
  // with widen false, and dock_resize decides whether there is a size to apply.
  const auto resize = ci::apply_change(surfaces.chat_info, chat_info, change);
  resize_for_chat_info_dock(ctx, resize == ci::Resize::widen);
}

void MessengerApp::resize_for_chat_info_dock(Context &ctx, bool widen) {
  // Rounded to the nearest whole point: 1279.6 counts as 1280, where a plain cast would give 1279
  // and the size would be off by one.
  const Rect screen = ctx.screen_rect();
  const std::array<int, 2> inner{static_cast<int>(std::lround(screen.width())),
                                 static_cast<int>(std::lround(screen.height()))};
  // The new size is queued as a viewport command and not applied here, so the rest of this frame
  // is still laid out with the old screen size.
  if (const auto size = ci::dock_resize(chat_info, inner, widen))
    chat_overlays.viewport_commands.emplace_back(command::InnerSize{(*size)[0], (*size)[1]});
}

void MessengerApp::chat_info_side_panel(Ui &ui, Rect rect, double) {
  // A panel narrower or lower than one point draws nothing. Shrinking it by 10 points on each side
  // would otherwise leave a rectangle turned inside out.
  if (rect.width() < 1.0f || rect.height() < 1.0f) return;
  const ui::toolkit::Frame frame = ui::system_windows::frame(ui.ctx());
  ui::toolkit::Painter &p = ui.painter();
  p.rect_filled(rect, frame.corner_radius, frame.fill);
  p.rect_stroke(rect, frame.corner_radius, frame.stroke);
  Ui inner = ui.child_ui(rect.shrunk(10.0f), ui::toolkit::Layout::top_down(),
                         Id::from_text("chat-info-docked"));
  // The content is laid out 10 points inside the frame but clipped at the frame itself, so
  // something that paints slightly beyond its own area isn't cut at the margin.
  inner.set_clip_rect(rect.intersected(ui.clip_rect()));
  ui::system_windows::content_builder().show(inner, [&](Ui &content) {
    ui::system_windows::content_style(content);
    chat_info_content(content, true);
  });
}

void MessengerApp::chat_info_floating_window(Ui &ui, bool chat_info_docked_shown, double) {
  Context &ctx = ui.ctx();
  // Comes before the early return on purpose: the panel state is told the window width each time
  // this function runs, also while the panel is closed or docked.
  ci::observe_width(chat_info, static_cast<int>(std::lround(ctx.screen_rect().width())));
  // The last condition holds the window back when the docked form is reported as shown, even if
  // docked has just turned false, as a click on the dock tile does while the panel is being drawn.
  // One frame then doesn't draw the content twice.
  if (!surfaces.chat_info || chat_info.docked || chat_info_docked_shown) return;
  const Vec2 size = ui::system_windows::bounded_content_size(ctx, floating_size.x, floating_size.y);
  const Rect screen = ctx.screen_rect();
  // The starting place is 34 points from the right edge and centred vertically. On a 1280 by 800
  // screen at full size that is x = 1280 - 34 - 410 = 836 and y = 400 - 310 = 90.
  const Vec2 pos{screen.max.x - 34.0f - size.x, screen.center().y - size.y / 2};
  const std::string title = tr("Информация о чате", "Chat info");
  const bool open = screens::window_layer::show_moving_layer_window(
      ctx,
      {.id = Id::from_text("chat-info-floating"),
       .probe_key = "chat-info-floating",
       .title = title,
       .size = size,
       .default_pos = pos},
      [&](Ui &inner) { chat_info_content(inner, false); });
  if (!open) change_chat_info(ctx, ci::Change::close);
}

// ---- content -----------------------------------------------------------------------------------

void MessengerApp::chat_info_content(Ui &ui, bool docked) { chat_info_content_v2(ui, docked); }

// Draws the banner and tiles at a fixed place and the sections in a scroll area below them.
// Opening a section or switching the form happens at the click, while the sound change and the
// invitation are only noted and carried out at the end. Content drawn after a switch still uses
// the docked value passed in.
void MessengerApp::chat_info_content_v2(Ui &ui, bool docked) {
  Context &ctx = ui.ctx();
  const Chat *found = nullptr;
  // Two cases lead to the same hint: no chat is selected, or the selected id isn't in the chat
  // list.
  if (current_chat_id)
    if (const auto at = std::ranges::find(chats, *current_chat_id, &Chat::id); at != chats.end())
      found = &*at;
  if (found == nullptr) {
    const Rect area = ui.max_rect();
    ui.painter().text(area.center(), {0.5f, 0.5f},
                      tr("Сначала выберите чат", "Choose a chat first"), font(14.0f),
                      ui.visuals().weak_text());
    ui.allocate_space(area.size());
    return;
  }
  // Copied, because a role change or removal in the members section calls reload_chats, and the
  // chat is still read afterwards by the management section and by the calls at the end.
  const Chat chat = *found;
  // Static, so the reference below has an object to bind to when the chat has no list yet. A
  // temporary wouldn't live long enough here.
  static const std::vector<ChatMember> no_members;
  const auto held = members_by_chat.find(chat.id);
  // Held, not copied: a long list costs nothing per frame. Whatever reloads the lists (a role
  // change, a removal) runs after the sections, once nothing refers to them any more.
  const std::vector<ChatMember> &members =
      held == members_by_chat.end() ? no_members : held->second;
  const std::optional<int64_t> own_id =
      active_profile ? active_profile->public_user_id : std::nullopt;
  const ci::Rights rights = ci::rights(chat, own_id);
  // The discussion chats are known from the last chat list load, so nothing is read per frame.
  const bool discussion = discussion_chat_ids.contains(chat.id);
  const bool show_participants = chat_info.shows_participants(chat.id);
  const Gathered gathered{chat, members, own_id, rights};

  // Banner and tiles.
  const float width = std::max(ui.available_size().x, 1.0f);
  const float h = ci::banner_height(width);
  // The 72 points under the banner belong to the tiles. Their centre is 33 points below it and
  // they are 50.6 high, so they cover 7.7 to 58.3, and 13.7 points remain before the sections.
  const Rect reserved = ui.allocate_space({width, h + 72.0f});
  const Rect banner = Rect::from_min_size(reserved.min, {width, h});
  paint_banner(*this, ui, gathered, banner, docked);

  const float row_width = std::min(width, 332.0f);
  const Vec2 row_centre{banner.center().x, banner.max.y + 33.0f};
  constexpr float tile_w = 61.6f, tile_h = 50.6f;
  // Five tiles take 308 points, so the full 332 leaves 24, or 6 for each of the four gaps. On a
  // narrower panel the gap stops at 0 instead of making the tiles overlap.
  const float gap = std::max(0.0f, (row_width - 5.0f * tile_w) / 4.0f);
  float x = row_centre.x - row_width / 2.0f;
  const auto tile = [&](AppIcon icon, const std::string &label, bool selected,
                        std::string_view id) {
    Ui cell = ui.child_ui(Rect::from_min_size({x, row_centre.y - tile_h / 2.0f}, {tile_w, tile_h}),
                          ui::toolkit::Layout::top_down(), Id::from_text(id));
    // Each call moves x along, so the order of the calls is the order on screen, from left to
    // right. A tile skipped under some condition would shift those after it.
    x += tile_w + gap;
    return settings_rows::info_action_tile(cell, icon, label, selected, id, true).clicked;
  };
  const bool muted = chat.is_muted;
  // Carried out after the sections: it reloads the lists they draw from.
  const bool toggle_sound =
      tile(AppIcon::sound, muted ? tr("Включить", "Enable") : tr("Звук", "Sound"), muted,
           "chat-info-tile-sound");
  if (tile(AppIcon::users, tr("Добавить", "Add"), chat_info.add_members_open && rights.can_invite,
           "chat-info-tile-add")) {
    if (rights.can_invite) {
      chat_info.add_members_open = !chat_info.add_members_open;
      // Set only on opening; closing leaves the scroll position alone. The target is taken up
      // further down, so the jump happens in this same frame, using the offsets noted in the
      // previous one.
      if (chat_info.add_members_open) chat_info.scroll_target = ci::scroll_to_add_members;
    } else {
      status = "Only admins or moderators can invite members.";
    }
  }
  if (tile(AppIcon::gear, tr("Управление", "Management"),
           chat_info.manage_open && rights.can_manage, "chat-info-tile-manage")) {
    // A chat in discussion_chat_ids opens this section even for someone without the right to
    // manage. The section receives both facts and decides what to show.
    if (rights.can_manage || discussion) {
      chat_info.manage_open = !chat_info.manage_open;
      if (chat_info.manage_open) chat_info.scroll_target = ci::scroll_to_management;
    } else {
      status = "Only admins or moderators can manage this chat.";
    }
  }
  if (tile(docked ? AppIcon::additional_window : AppIcon::panel,
           docked ? tr("Окно", "Window") : tr("Справа", "Right side"), docked,
           "chat-info-tile-dock"))
    change_chat_info(ctx, docked ? ci::Change::switch_to_floating : ci::Change::switch_to_docked);
  const bool leave = tile(rights.is_owner ? AppIcon::trash : AppIcon::exit,
                          rights.is_owner ? tr("Удалить", "Delete") : tr("Покинуть", "Leave"),
                          false, "chat-info-tile-leave");
  if (leave) {
    // The owner of a group or channel goes to the destructive deletion. Everyone else, and the
    // owner of a direct chat, goes through ask, which is handed the chat and the action.
    if (rights.is_owner && chat.kind != ChatKind::direct) {
      screens::chat_deletion::start_destructive_chat_delete(*this, ctx, chat.id);
    } else {
      screens::chat_deletion::state(ctx).ask(chat.id,
                                             screens::chat_deletion::ChatAction::delete_or_leave);
      close_chat_menus();
    }
    // Skips the sections for this frame, so nothing below reads the member list, a reference into
    // members_by_chat, after the deletion has been started.
    return;
  }

  // Sections.
  const std::uint8_t target = std::exchange(chat_info.scroll_target, ci::no_scroll_target);
  // The two forms can differ in width, and so in text wrapping and section heights. Each therefore
  // keeps offsets of its own.
  const Id marks_id = Id::from_text(docked ? "chat-info-marks-docked" : "chat-info-marks-floating");
  // Where sections 3 and 8 began last frame, from the content's top.
  const std::array<float, 2> marks = ctx.get_temp_or_default<std::array<float, 2>>(marks_id);
  auto scroll = ui::toolkit::ScrollArea::vertical()
                    .id_salt(docked ? "chat-info-docked-scroll" : "chat-info-floating-scroll")
                    .auto_shrink(false)
                    .max_height(std::max(ui.available_size().y, 120.0f));
  if (target == ci::scroll_to_add_members) scroll.scroll_offset({0.0f, marks[0]});
  if (target == ci::scroll_to_management) scroll.scroll_offset({0.0f, marks[1]});
  std::array<float, 2> new_marks = marks;
  bool invite = false;
  scroll.show(ui, [&](Ui &list) {
    // The offsets are taken relative to this cursor position, which moves with the content.
    // Scrolling cancels out, and the numbers are in the terms scroll_offset expects.
    const float top = list.cursor().min.y;
    if (!chat.is_system && chat.kind != ChatKind::channel && show_participants) {
      settings_rows::info_section(list, [&](Ui &section) {
        section.allocate_space({std::max(section.available_size().x, 1.0f), 0.0f});
        // Returns a message only on failure, and that goes to the status line. The wake callback
        // owns a copy of the waker, so it doesn't depend on this frame's objects when it is called
        // later.
        if (auto failed = location.chat_info_map.show(
                section, chat.id, true, active_profile.has_value(),
                screens::account_guard::target_of(*this), english(), counted_starter(*this),
                [wake = waker] { wake.request(); }))
          status = std::move(*failed);
      });
      list.add_space(8.0f);
    }
    if (!chat.is_system && chat.kind != ChatKind::channel) {
      settings_rows::info_section(list, [&](Ui &section) {
        auto_delete_controls(section, chat.id, !section.visuals().dark_mode);
      });
    }
    list.add_space(8.0f);
    // Noted whether or not the add-members section is open. When a click opens it, the place to
    // scroll to is therefore already known from the frame before.
    new_marks[0] = list.cursor().min.y - top;
    if (chat_info.add_members_open && rights.can_invite)
      invite = chat_info_add_members_section(list, chat, members);

    if (ci::link_section_shown(chat, rights)) {
      // The link is read without a check of its own, so this relies on link_section_shown being
      // true only for a chat that has one.
      const std::string link = *chat.public_link();
      settings_rows::info_section(list, [&](Ui &section) {
        const Rect row =
            section.allocate_space({std::max(section.available_size().x, 1.0f), 52.0f});
        ui::toolkit::Painter &p = section.painter();
        ui::icons::paint_app_icon(
            p, Rect::from_min_size({row.min.x, row.center().y - 12.0f}, {24, 24}), AppIcon::links,
            kAccent);
        p.text({row.min.x + 42.0f, row.min.y + 13.0f}, {0.0f, 0.5f},
               tr("Ссылка на чат", "Chat link"), font(12.0f), kMuted);
        // 150 points are kept for the icon and the two buttons. A 350 point row leaves 200, and at
        // 7.1 points a character that is 28 characters before the link is shortened.
        const auto chars =
            static_cast<std::size_t>(std::max(8.0f, std::floor((row.width() - 150.0f) / 7.1f)));
        p.text({row.min.x + 42.0f, row.max.y - 13.0f}, {0.0f, 0.5f},
               screens::chat_rows::trim_for_row(link, chars), font(13.0f),
               section.visuals().dark_mode ? Color32::from_rgb(226, 232, 240)
                                           : Color32::from_rgb(16, 22, 31));
        // Draws one 34 point icon button, placed by its right edge, and returns whether it was
        // clicked. The link is part of both ids, so another chat's button doesn't take over the
        // hover fade.
        const auto square = [&](float right_edge, std::string_view id, AppIcon icon,
                                std::string_view hover_text) {
          const Rect r =
              Rect::from_min_size({right_edge - 34.0f, row.center().y - 17.0f}, {34, 34});
          Response response =
              section.interact(r, Id::from_text(id).with(link), Sense::click_only());
          const float t = ctx.animate_bool(Id::from_text(std::string(id) + "-hover").with(link),
                                           response.hovered);
          p.rect_filled(
              r, CornerRadius::same(std::uint8_t{11}),
              Color32::from_rgba_unmultiplied(42, 139, 224, static_cast<std::uint8_t>(40.0f * t)));
          ui::icons::paint_app_icon(p, r.shrunk(7.0f), icon,
                                    response.hovered ? kAccent : Color32::from_rgb(55, 92, 120));
          response.on_hover_text(hover_text);
          pointing_hand(ctx, response);
          probe_record(ctx, id, response);
          return response.clicked;
        };
        const float copy_right = row.max.x - 8.0f;
        if (square(copy_right, "public-link-copy", AppIcon::copy,
                   tr("Копировать ссылку", "Copy chat link"))) {
          if (auto copied = screens::context_menu::copy_text_to_system_clipboard(ctx, link);
              !copied) {
            status = copied.error();
          } else {
            status = tr("Ссылка скопирована.", "Link copied.");
            show_toast(status, ctx.input().time);
          }
        }
        // Placed 6 points left of the copy button: that one covers 42 to 8 points from the row's
        // right edge, this one 82 to 48.
        if (square(copy_right - 34.0f - 6.0f, "public-link-qr", AppIcon::qr_code,
                   tr("Показать QR-код", "Show QR code"))) {
          // The payload, caption and avatar are set before the refresh, which is given none of
          // them as arguments.
          qr_payload = link;
          qr_caption = ci::qr_caption(chat, link);
          qr_avatar_source = chat.avatar_path;
          refresh_qr_code_image(ctx, "chat-link-qr");
        }
      });
    }

    settings_rows::info_section(list, [&](Ui &section) {
      // The card spans the column even when the text is short.
      section.allocate_space({std::max(section.available_size().x, 1.0f), 0.0f});
      {
        auto heading = ctx.fonts().layout_text(tr("Описание", "Description"), font(14.0f),
                                               section.visuals().text_color());
        const Rect at = section.allocate_space({heading->size().x, heading->size().y + 4.0f});
        section.painter().galley(at.min, heading, section.visuals().text_color());
      }
      // Whitespace alone counts as no description. The return ends only this card; the sections
      // after it are still drawn.
      if (common::utf8::is_blank(chat.description)) {
        section.colored_label(section.visuals().weak_text(),
                              tr("Описание пока не добавлено", "No description yet"));
        return;
      }
      const float wrap = std::max(section.available_size().x, 1.0f);
      auto galley = ctx.fonts().layout_job(ui::link_text::linkified_text_job(
          chat.description, font(13.0f), section.visuals().text_color(), wrap));
      const Response text = section.allocate_response(galley->size(), Sense::click_only());
      std::optional<std::string> hovered_link;
      // The laid-out text has its own origin, so the card's position is taken off the pointer
      // before looking for a link. A pointer at x = 130 over text starting at 100 is tested at 30.
      if (text.hovered && ctx.input().pointer)
        hovered_link = ci::link_at(*galley, chat.description, *ctx.input().pointer - text.rect.min);
      section.painter().galley(text.rect.min, galley, section.visuals().text_color());
      probe_record(ctx, "chat-info-description", text);
      if (hovered_link) {
        ctx.set_cursor_icon(ui::toolkit::CursorIcon::pointing_hand);
        // A click counts only while the pointer is on a link; elsewhere in the description it does
        // nothing. A failure to open the link goes to the status line.
        if (text.clicked)
          if (auto opened = platform_adapter::open_web_link(*hovered_link, "open the link");
              !opened)
            status = opened.error();
      }
    });

    const ci::MediaCounts counts = chat_info_media_counts(chat.id);
    settings_rows::info_section(list, [&](Ui &section) {
      settings_rows::info_metric_row(section, AppIcon::photo, tr("фото", "photos"), counts.photos);
      settings_rows::info_metric_row(section, AppIcon::video, tr("видео", "videos"), counts.videos);
      settings_rows::info_metric_row(section, AppIcon::files, tr("файлов", "files"), counts.files);
      settings_rows::info_metric_row(section, AppIcon::audio_files, tr("аудио", "audio"),
                                     counts.audio);
      settings_rows::info_metric_row(section, AppIcon::links, tr("ссылок", "links"), counts.links);
      settings_rows::info_metric_row(section, AppIcon::poll, tr("опросов", "polls"), counts.polls);
      settings_rows::info_metric_row(section, AppIcon::voice_messages,
                                     tr("голосовых", "voice messages"), counts.voice);
      settings_rows::info_metric_row(section, AppIcon::gif, "GIF", counts.gifs);
    });

    settings_rows::info_section(list, [&](Ui &section) {
      chat_info_members_section(section, chat, members, rights, show_participants, own_id);
    });

    // Noted after the members section, so it already includes the height of an open add-members
    // section and of the member list as drawn in this frame.
    new_marks[1] = list.cursor().min.y - top;
    if (chat_info.manage_open)
      chat_info_management_section(list, chat, rights, show_participants, discussion);
  });
  // Stored only when an offset has changed, so a panel at rest writes nothing to the toolkit's
  // memory.
  if (new_marks != marks) ctx.insert_temp(marks_id, new_marks);
  if (invite) invite_members(chat.id);
  if (toggle_sound) set_chat_muted_with_label(chat.id, !muted, "\xE2\x88\x9E"); // "∞"
}

// Counts are worked out again only when the chat, the message revision or the number of messages
// differs from the last time. There is one entry, so asking for two chats in turn would recount
// each time. The reference points into that entry and holds until the next recount.
const screens::chat_info::MediaCounts &MessengerApp::chat_info_media_counts(int64_t chat_id) {
  auto &memo = chat_info.media;
  if (!memo || memo->chat_id != chat_id || memo->messages_revision != messages_revision ||
      memo->messages != messages.size()) {
    ci::MediaCounts counts;
    // The loaded messages belong to the current chat. For another chat the counts stay at their
    // defaults instead of reporting the wrong messages.
    if (current_chat_id == chat_id) counts = ci::media_counts(messages);
    memo = ci::Panel::MediaMemo{chat_id, messages_revision, messages.size(), counts};
  }
  return memo->counts;
}

// ---- members -----------------------------------------------------------------------------------

void MessengerApp::chat_info_members_section(Ui &ui, const Chat &chat,
                                             const std::vector<ChatMember> &members,
                                             const screens::chat_info::Rights &rights,
                                             bool show_participants,
                                             std::optional<int64_t> own_id) {
  Context &ctx = ui.ctx();
  ui.horizontal([&](Ui &row) {
    // The count below is painted at a position and takes no layout space itself. The icon and the
    // one-point strip after it give the line its 24 point height.
    const Rect icon = row.allocate_space({24.0f, 24.0f});
    ui::icons::paint_app_icon(row.painter(), icon, AppIcon::users, row.visuals().text_color());
    row.add_space(8.0f);
    row.painter().text(
        {row.cursor().min.x, icon.center().y}, {0.0f, 0.5f},
        screens::chat_rows::chat_member_count_text(english(), chat.kind, members.size()),
        font(13.0f), row.visuals().text_color());
    row.allocate_space({1.0f, 24.0f});
  });
  ui.horizontal([&](Ui &row) {
    const Rect r = row.allocate_space({36.0f, 36.0f});
    auto response = row.interact(r, Id::from_text("chat-info-add-members").with(key(chat.id)),
                                 Sense::click_only());
    response = buttons::paint_icon_button_response(row, r, response, AppIcon::users,
                                                   tr("Добавить участников", "Add members"), false);
    probe_record(ctx, "chat-info-add-members", response);
    if (response.clicked) {
      if (rights.can_invite) {
        // Always opens, unlike the tile, which toggles. The scroll target for this frame has
        // already been taken by now, so the list jumps on the next one.
        chat_info.add_members_open = true;
        chat_info.scroll_target = ci::scroll_to_add_members;
      } else {
        status = "Only admins or moderators can invite members.";
      }
    }
    if (show_participants) {
      const Id id = member_search_id(chat.id);
      // The box edits a local copy that goes back to memory only when it has changed. This happens
      // before the needle is read further down, so typing filters the list in the same frame.
      std::string text = ctx.get_temp_or_default<std::string>(id);
      const std::string before = text;
      row.push_id("chat-member-search", [&](Ui &inner) {
        form_fields::search_box_with_width(inner, text, tr("Поиск участников", "Search members"),
                                           std::max(inner.available_size().x, 1.0f));
      });
      if (text != before) ctx.insert_temp(id, std::move(text));
    }
  });
  ui.add_space(10.0f);
  // Ends before any row is drawn, so with the list hidden there is no profile, role or removal
  // action either. The total in the heading is still shown.
  if (!show_participants) {
    ui.painter().text(ui.cursor().min, {0.0f, 0.0f},
                      tr("Список участников скрыт.", "Participant list is hidden."), font(12.5f),
                      ui.visuals().weak_text());
    ui.allocate_space({1.0f, 18.0f});
    return;
  }
  // Read from memory and not from the box, since the box's text exists only inside the layout
  // above. An empty needle matches everyone.
  const std::string needle =
      ci::member_search_needle(ctx.get_temp_or_default<std::string>(member_search_id(chat.id)));
  const auto matches = [&](const ChatMember &m) {
    return needle.empty() || ci::member_matches(m, needle);
  };
  // Also true for an empty list, so a chat whose members aren't held shows this line too. With no
  // search text the test stops at the first member.
  if (std::ranges::none_of(members, matches))
    ui.colored_label(kMuted, tr("Участники не найдены", "No members found"));
  ui.add_space(8.0f);
  // Rows are 58 points high and only those in view are laid out: the rows above and below are
  // one allocation each, so a long list costs what its visible part costs. A row with a game
  // card under it is taller by the card's height as last drawn.
  std::vector<const ChatMember *> shown;
  // Pointers into the member list are collected only while a search is active; otherwise rows are
  // read from the list directly. They stay usable because nothing reloads the list before the loop
  // below is done.
  if (!needle.empty())
    for (const ChatMember &m : members)
      if (matches(m)) shown.push_back(&m);
  const std::size_t count = needle.empty() ? members.size() : shown.size();
  const auto at = [&](std::size_t i) -> const ChatMember & {
    return needle.empty() ? members[i] : *shown[i];
  };
  constexpr float row_height = 58.0f;
  constexpr float card_estimate = 96.0f;
  const float gap = ui.spacing().item_spacing.y;
  const float pitch = row_height + gap;
  const auto card_id = [](int64_t user) {
    return Id::from_text("member-game-card-height").with(key(user));
  };
  std::vector<std::pair<std::size_t, float>> taller;
  // binary_search below needs these ids in ascending order, so this relies on users_with_cards
  // returning them sorted. Removing the blocked ones keeps the order.
  std::vector<int64_t> playing = game_activity::users_with_cards(
      game_activity, active_profile ? active_profile->public_user_id : std::nullopt);
  // Someone blocked gets no extra height here, matching the blocked flag that member_game_card
  // passes on. Counting a card that isn't drawn would leave the rows and the scroll range out of
  // step.
  std::erase_if(playing, [&](int64_t user) {
    return std::ranges::find(blocked_users, user,
                             &client_core::models::BlockedUser::public_user_id) !=
           blocked_users.end();
  });
  if (!playing.empty())
    for (std::size_t i = 0; i < count; ++i) {
      if (!std::ranges::binary_search(playing, at(i).public_user_id)) continue;
      const float *known = ctx.get_temp<float>(card_id(at(i).public_user_id));
      // A card not yet measured counts as 96 points. Entries are added in row order, one for each
      // member with a card, including rows out of view, since those also shift what comes after
      // them.
      taller.emplace_back(i, known ? *known : card_estimate);
    }
  const auto block = [&](float height) {
    // The layout adds its own spacing after an allocation, so one gap is taken off. With a gap of
    // 3, ten rows are 10 * 61 = 610 points: 607 are allocated and the spacing supplies the rest.
    // Zero height allocates nothing, as even an empty block would add a gap.
    if (height > 0.0f) ui.allocate_space({std::max(ui.available_size().x, 1.0f), height - gap});
  };
  const Rect clip = ui.clip_rect();
  const float top = ui.cursor().min.y;
  // The visible band is given relative to the top of the list. If the list starts 300 points above
  // the clip area and the pitch is 61, that edge falls in the row with index 4, which spans 244 to
  // 305.
  const ci::RowWindow view =
      ci::rows_in_view(count, pitch, taller, clip.min.y - top, clip.max.y - top);
  const std::size_t first = view.first;
  const std::size_t last = view.last;
  block(view.before);
  mw::MemberManagementAction action = mw::MemberManagementAction::none;
  const ChatMember *acted_on = nullptr;
  for (std::size_t i = first; i < last; ++i) {
    const ChatMember &member = at(i);
    const auto texture =
        screens::avatars::avatar_texture_from_cache(avatar_cache, ctx, member.avatar_path);
    const std::string presence = localized_presence_label(member.status, member.last_seen_label);
    const bool is_owner = ci::member_is_owner(chat, member);
    const bool direct = chat.kind == ChatKind::direct;
    // In a direct chat the rows have no menu button, and the popup is skipped as well. A click on
    // the row still opens the profile.
    const mw::MemberRow row =
        mw::chat_member_info_row(*this, ui, member, texture, presence, is_owner, !direct);
    const float card_top = ui.cursor().min.y;
    member_game_card(ui, member.public_user_id);
    if (const float card = ui.cursor().min.y - card_top; card > 0.0f) {
      const Id id = card_id(member.public_user_id);
      const float *known = ctx.get_temp<float>(id);
      // The measured height replaces the remembered one, or the estimate, only when they differ by
      // more than half a point. A first card of 120 against 96 is stored and redrawn; tiny
      // rounding differences aren't, or the panel could go on redrawing itself.
      if (std::abs((known ? *known : card_estimate) - card) > 0.5f) {
        ctx.insert_temp(id, card);
        ctx.request_repaint(); // the rows below move to where the card ends
      }
    }
    mw::MemberManagementAction chosen = mw::MemberManagementAction::none;
    if (!direct)
      chosen = mw::chat_member_context_menu(
          *this, ctx, row, member, is_owner,
          ci::member_switches(chat, member, rights.can_manage, own_id));
    const bool on_button = row.button && row.button->contains_pointer;
    // A choice from the popup comes first. Only then does a click on the row open the profile, and
    // not when the pointer is on the menu button, whose click belongs to the popup.
    if (chosen == mw::MemberManagementAction::none && row.row.clicked && !on_button)
      chosen = mw::MemberManagementAction::open_profile;
    // The first choice in the frame is kept and carried out after the loop. Acting here would
    // reload the lists while the remaining rows still read them.
    if (chosen != mw::MemberManagementAction::none && action == mw::MemberManagementAction::none) {
      action = chosen;
      acted_on = &member;
    }
  }
  // Fills in for the rows below the view, which keeps the content height and the scroll bar
  // steady. It has to come before the return, as most frames have no action.
  block(view.after);
  if (acted_on == nullptr) return;
  // A copy: the operations reload the member lists this one lives in.
  const ChatMember member = *acted_on;
  switch (action) {
  case mw::MemberManagementAction::none:
    break;
  case mw::MemberManagementAction::open_profile:
    sw::open_user_card(*this, ctx, member, true, chat.id);
    break;
  case mw::MemberManagementAction::set_member:
    set_chat_member_role(chat.id, member.public_user_id, "member");
    break;
  case mw::MemberManagementAction::set_moderator:
    set_chat_member_role(chat.id, member.public_user_id, "moderator");
    break;
  case mw::MemberManagementAction::remove:
    remove_chat_member(chat.id, member.public_user_id, member.username);
    break;
  }
}

// Looks up whether the user is blocked and leaves the drawing to the game activity code. The
// members section measures the cursor before and after this call, so whatever is drawn has to take
// layout space to be counted.
void MessengerApp::member_game_card(Ui &ui, int64_t public_user_id, bool compact) {
  const bool blocked =
      std::ranges::find(blocked_users, public_user_id,
                        &client_core::models::BlockedUser::public_user_id) != blocked_users.end();
  game_activity::member_card(game_activity, ui, english(), public_user_id,
                             active_profile ? active_profile->public_user_id : std::nullopt,
                             blocked, compact);
}

// Returns true only when the core accepted the change. Without a core it returns false and leaves
// the status as it was; a refusal puts the error in the status and reloads nothing.
bool MessengerApp::set_chat_member_role(int64_t chat_id, int64_t public_user_id,
                                        std::string_view role) {
  if (!core) return false;
  if (auto changed = core->set_chat_member_role(chat_id, public_user_id, role); !changed) {
    status = changed.error().to_string();
    return false;
  }
  // Reloads the lists, so references and pointers into them must not be used after this call. The
  // members section passes ids from copies for that reason.
  reload_chats();
  // Written after the reload, so this message is the one left standing. Any role other than
  // "moderator" reports the plain user text.
  status = role == "moderator" ? tr("Роль «Модератор» назначена.", "Moderator role assigned.")
                               : tr("Роль «Пользователь» назначена.", "User role assigned.");
  return true;
}

// Follows the same steps as the role change: no core gives false, a refusal shows its error,
// success reloads. The username is a view used after the reload, so it must not point into the
// member lists; the members section passes one from its copy.
bool MessengerApp::remove_chat_member(int64_t chat_id, int64_t public_user_id,
                                      std::string_view username) {
  if (!core) return false;
  if (auto removed = core->remove_chat_member(chat_id, public_user_id); !removed) {
    status = removed.error().to_string();
    return false;
  }
  reload_chats();
  // The template already carries the "@", so "user1" gives "@user1 was removed from the chat."
  status = format_one(tr("@{} исключён из чата.", "@{} was removed from the chat."), username);
  return true;
}

} // namespace app
