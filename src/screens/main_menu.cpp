// The main menu: the panel that slides in from the left (its frame, dim and dismissal) and its
// rows, which act on the state in the frame of the click.
#include <cmath>

#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
#include "app/platform_adapter.hpp"
#include "screens/secondary_windows.hpp"
#include "screens/version_line.hpp"
#include "screens/window_layer.hpp"
#include "ui/avatars.hpp"
#include "ui/menu_rows.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"

namespace app {

namespace wl = screens::window_layer;
using menu_rows::AppIcon;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {

constexpr std::string_view web_site = "https://velmora.app";

// The read side: the sidebar's menu button left its flag under this pass's number, so this
// frame's click is the one that opened the menu and must not dismiss it.
bool main_menu_dismiss_requested(ui::toolkit::Context &ctx) {
  // The pass number is part of the id, so a flag left in pass 120 is found in pass 120 only and
  // needs no clearing. No flag means the menu was not opened in this pass.
  const bool *flag =
      ctx.get_temp<bool>(Id::from_text(main_menu_opened_flag).with(ctx.cumulative_pass_nr()));
  return flag != nullptr && *flag;
}

// The input side: Escape, or a click of any button at a known place outside the panel.
bool main_menu_dismiss_requested(const ui::toolkit::Context &ctx, Rect panel) {
  const ui::toolkit::InputState &input = ctx.input();
  if (input.key_pressed(ui::toolkit::Key::escape)) return true;
  // The panel is the rectangle at its current place in the slide, so a click on a spot the panel
  // has not reached yet counts as outside.
  return input.any_click() && input.pointer && !panel.contains(*input.pointer);
}

// A row of the menu, with its probe id for the tests.
bool action(Ui &ui, std::string_view probe, AppIcon icon, std::string_view label,
            bool danger = false) {
  const auto response = menu_rows::menu_action_ex(ui, icon, label, false, danger, false);
  if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), probe, response);
  return response.clicked;
}

void header(MessengerApp &app, Ui &ui) {
  const float width = ui.available_size().x;
  const Rect row = ui.allocate_space({width, 80.0f});
  ui::toolkit::Painter &painter = ui.painter();
  // Without an active profile the placeholders below are drawn, and the avatar is asked for with
  // no path.
  const auto &profile = app.active_profile;
  const std::string name = profile ? profile->display_name() : std::string("Velmora user");
  const std::string username = profile ? profile->username_label() : std::string("@username");
  const auto texture = screens::avatars::avatar_texture_from_cache(
      app.avatar_cache, ui.ctx(), profile ? profile->avatar_path : std::nullopt);
  // Centred 40 into the 80 high row with radius 30, the avatar spans 10 to 70 both ways. The text
  // column at 88 therefore starts 18 to the right of it.
  screens::avatars::paint_avatar_with_texture(painter, name, texture, false,
                                              row.min + Vec2{40.0f, 40.0f}, 30.0f);
  const float x = row.min.x + 88.0f;
  const Color32 ink = ui.visuals().text_color();
  // The rectangle that comes back is the measured text. The username is placed 4 below its bottom
  // edge, so it follows the real height of the name.
  const Rect name_rect = painter.text({x, row.min.y + 10.0f + 8.0f}, {0.0f, 0.0f}, name,
                                      FontId{17.0f, FontFamily::proportional()}, ink);
  const name_effect_ui::UsernamePaint paint =
      profile && profile->show_username_color
          ? name_effect_ui::username_paint_from_value(profile->username_color)
          : name_effect_ui::username_paint_from_value("");
  name_effect_ui::paint_name_impl(painter, username, FontId{12.5f, FontFamily::proportional()},
                                  paint, name_effect_ui::Shadow::none(), x, name_rect.max.y + 4.0f);
}

void separator(Ui &ui) {
  const Rect r = ui.allocate_space({ui.available_size().x, 12.0f});
  // The half offset puts a line of width 1 on a single pixel row at scale 1, where a whole
  // coordinate would spread it over two. A centre of 206.3 rounds to 206 and is drawn at 206.5.
  ui.painter().hline(r.min.x + 64.0f, r.max.x, std::round(r.center().y) + 0.5f,
                     {1.0f, Color32::from_rgba_unmultiplied(110, 122, 134, 42)});
}

void caption(Ui &ui, std::string_view text) {
  const Rect r = ui.allocate_space({ui.available_size().x, 20.0f});
  ui.painter().text({r.min.x + 4.0f, r.center().y}, {0.0f, 0.5f}, text,
                    FontId{12.0f, FontFamily::proportional()}, ui.visuals().weak_text());
}

} // namespace

// Rows are drawn and handled in one pass. A row that opens another surface sets that surface's
// flag and clears surfaces.main_menu; the rest of the menu is still drawn in this frame, and
// main_menu_layer then slides it out. Night mode and the site link leave the menu open.
void MessengerApp::main_menu_contents(Ui &ui) {
  header(*this, ui);
  ui.add_space(28.0f);
  if (action(ui, "main-menu-profile", AppIcon::user, tr("Мой профиль", "My profile"))) {
    surfaces.profile_window = true;
    surfaces.main_menu = false;
  }
  linked_accounts_ui(ui, false);
  if (action(ui, "main-menu-subscription", AppIcon::wallet, tr("Подписка", "Subscription"))) {
    surfaces.subscription_window = true;
    surfaces.main_menu = false;
  }
  separator(ui);
  if (action(ui, "main-menu-create-group", AppIcon::users, tr("Создать группу", "Create group"))) {
    // The group and channel rows share new_chat and the same form flag, so this call is what
    // decides which of the two forms appears.
    screens::new_chat::open_create_group(new_chat);
    surfaces.main_menu = false;
    surfaces.new_chat_form = true;
  }
  if (action(ui, "main-menu-create-channel", AppIcon::megaphone,
             tr("Создать канал", "Create channel"))) {
    screens::new_chat::open_create_channel(new_chat);
    surfaces.main_menu = false;
    surfaces.new_chat_form = true;
  }
  if (action(ui, "main-menu-contacts", AppIcon::user, tr("Контакты", "Contacts"))) {
    // The contact refresh is asked for before the window is flagged open, here and in the call row
    // below.
    screens::secondary_windows::refresh_contacts(*this);
    window_layer.contacts_open = true;
    surfaces.main_menu = false;
  }
  if (action(ui, "main-menu-saved", AppIcon::bookmark, tr("Избранное", "Saved messages"))) {
    // The saved chat may not be in the list yet. In that case the menu stays open with a status
    // text while a sync is started, so the row can be clicked again.
    if (const auto saved = saved_messages_chat_id(chats)) {
      select_chat(*saved);
      surfaces.main_menu = false;
    } else {
      status = tr("Избранное синхронизируется...", "Saved messages is syncing...");
      start_remote_sync_with_mode(false);
    }
  }
  if (action(ui, "main-menu-settings", AppIcon::gear, tr("Настройки", "Settings"))) {
    surfaces.settings_window = true;
    // Settings open on the main page, whichever page was showing when they were last closed.
    window_layer.settings_page = screens::SettingsPage::main;
    surfaces.main_menu = false;
  }
  {
    const auto response = menu_rows::menu_toggle_action_with_icon(
        ui, dark_mode ? AppIcon::sun : AppIcon::moon, tr("Ночной режим", "Night mode"), dark_mode);
    if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), "main-menu-night", response);
    // A toggle may report a click and a change for the same press. Testing both in one condition
    // flips the mode once; two separate tests could flip it back.
    if (response.clicked || response.changed) {
      dark_mode = !dark_mode;
      install_options::save_dark_mode_preference(dark_mode);
      // The icon and colours of this frame were chosen from the old value, so another frame is
      // needed to show the new mode.
      ui.ctx().request_repaint();
    }
  }
  if (action(ui, "main-menu-sign-out", AppIcon::exit, tr("Выйти", "Sign out"), true)) logout();
  ui.add_space(18.0f);
  caption(ui, tr("ЗВОНКИ", "CALLS"));
  if (action(ui, "main-menu-call-contact", AppIcon::phone,
             tr("Позвонить контакту", "Call a contact"))) {
    screens::secondary_windows::refresh_contacts(*this);
    window_layer.call_contacts_open = true;
    surfaces.main_menu = false;
  }

  // The area's bottom is the scroll area's viewport.
  const float gap = ui.clip_rect().max.y - 52.0f - ui.cursor().min.y;
  // Fills the space that pushes the version and site lines to the bottom; their two rows take 36
  // of the 52 kept free. Rounding down to 1/32 keeps the filler from exceeding the gap: 147.7
  // becomes 147.6875. When the rows already reach that far the gap is not positive, and the two
  // lines simply follow them.
  if (gap > 0) ui.add_space(std::floor(gap * 32.0f) / 32.0f);
  const std::string version = screens::splash::version_line();
  {
    const Rect r = ui.allocate_space({ui.available_size().x, 18.0f});
    ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, version,
                      FontId{12.0f, FontFamily::proportional()}, ui.visuals().weak_text());
  }
  {
    const Rect r = ui.allocate_space({ui.available_size().x, 18.0f});
    const Color32 link =
        ui.visuals().dark_mode ? Color32::from_rgb(151, 193, 241) : Color32::from_rgb(35, 99, 164);
    const Rect text = ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, "Velmora Desktop",
                                        FontId{12.0f, FontFamily::proportional()}, link);
    // The hit area is the rectangle of the drawn words, not the full-width row, so a click to the
    // right of the text does nothing.
    const auto response =
        ui.interact(text, ui.id().with("main-menu-site"), ui::toolkit::Sense::click_only());
    if (response.hovered) ui.ctx().set_cursor_icon(ui::toolkit::CursorIcon::pointing_hand);
    if (response.clicked) {
      if (auto opened = platform_adapter::open_web_link(web_site, "open the web site"); !opened)
        status = std::move(opened.error());
    }
  }
}

// Draws the menu while it is open and while it slides out. Once surfaces.main_menu is false, the
// panel is still painted until t has fallen to 0.01, but disabled, so a row cannot be clicked on
// the way out.
void MessengerApp::main_menu_layer(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  const Rect screen = ui.max_rect();
  // Called before the early return, so the animation is also told the state on frames where the
  // menu is closed.
  const float t = ctx.animate_bool(Id::from_text("main-menu-open-progress"), surfaces.main_menu);
  if (t <= 0.01f && !surfaces.main_menu) return;
  const Rect panel = wl::main_menu_rect(screen, t);
  bool interactive = true;
  // The opening click lies outside the panel, so the one-argument check has to come first or the
  // menu would close in the frame it opened. After a dismissal the area also stops interacting at
  // once, in this same frame.
  if (surfaces.main_menu && !main_menu_dismiss_requested(ctx) &&
      main_menu_dismiss_requested(ctx, panel)) {
    surfaces.main_menu = false;
    interactive = false;
  }
  ui::toolkit::Area area(Id::from_text("main-menu-panel"));
  // The area starts at the panel's left edge, which may lie off screen during the slide;
  // constraining it would push it back and spoil the movement. Its width runs to the right edge of
  // the screen, so it covers the dimmed part as well as the panel.
  area.order(ui::toolkit::Order::middle)
      .fixed_pos(panel.min)
      .interactable(interactive)
      .constrain_to_screen(false)
      .default_width(screen.max.x - panel.min.x);
  area.show(ctx, [&](Ui &ui) {
    if (!surfaces.main_menu) ui.set_enabled(false);
    ui::system_windows::content_style(ui);
    // Nothing behind the menu reacts while it is shown.
    ui.allocate_rect(screen, ui::toolkit::Sense::hover());
    ui::toolkit::Painter &painter = ui.painter();
    // The dim follows the slide: alpha is 46 at t = 0.5 and 92 when fully open.
    const auto dim = static_cast<std::uint8_t>(std::min(255.0f, 92.0f * t));
    painter.rect_filled({{panel.max.x, screen.min.y}, screen.max}, {},
                        Color32::from_rgba_premultiplied(14, 19, 28, dim));
    painter.rect_filled(panel, CornerRadius{0, 18, 0, 18}, ui.visuals().window_fill);
    const Rect inner{{panel.min.x + 22.0f, panel.min.y + 24.0f},
                     {panel.max.x - 22.0f, panel.max.y - 24.0f}};
    Ui content =
        ui.child_ui(inner, ui::toolkit::Layout::top_down(), Id::from_text("main-menu-rows"));
    content.set_clip_rect(inner.expanded(2.0f));
    // Without shrinking, the scroll area keeps the full inner height even with few rows.
    // main_menu_contents relies on this to place its last two lines at the bottom.
    ui::toolkit::ScrollArea::vertical()
        .id_salt("main-menu-scroll")
        .max_height(inner.height())
        .auto_shrink(false)
        .show(content, [&](Ui &rows) { main_menu_contents(rows); });
  });
}

} // namespace app
