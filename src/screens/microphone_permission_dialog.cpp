// The in-app permission card: asks for the microphone or the camera for the action that waits,
// for 7 or 30 days, or not at all. A modal layer: the dim takes every click around the card.
#include <algorithm>
#include <string>

#include "app/messenger_app.hpp"
#include "calls_ui/media_actions.hpp"
#include "ui/buttons.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {
namespace {

namespace ma = calls_ui::media_actions;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Ui;

// A wrapped paragraph at `size` points in `colour`, taking its own height.
void paragraph(Ui &ui, std::string_view text, float size, Color32 colour) {
  auto galley = ui.ctx().fonts().layout_text(text, FontId{size, FontFamily::proportional()}, colour,
                                             ui.available_size().x);
  const Rect r = ui.allocate_space(galley->size());
  ui.painter().galley(r.min, std::move(galley), colour);
}

} // namespace

bool MessengerApp::microphone_dialog_allowed() const {
  return !(calls.ui.window_open && calls.ui.current_call());
}

void MessengerApp::microphone_permission_dialog(Ui &ui, Rect area, double now) {
  if (!pending_permission) return;
  const ma::MicrophoneAction action = *pending_permission;
  ui::toolkit::Context &ctx = ui.ctx();
  const Rect screen = ctx.screen_rect();
  const Rect card = Rect::from_center_size(area.center(), {ma::card_width, ma::card_height});
  const ui::toolkit::LayerId layer{ui::toolkit::Order::foreground,
                                   Id::from_text("microphone-permission-dialog")};
  ctx.set_layer_rect(layer, screen, true);
  Ui modal(ctx, layer, Id::from_text("microphone-permission-dialog"), screen, screen);
  modal.interact(screen, Id::from_text("microphone-permission-dim"),
                 ui::toolkit::Sense::click_only());
  modal.painter().rect_filled(screen, ui::toolkit::CornerRadius::same(std::uint8_t{0}),
                              Color32::from_black_alpha(76));
  const ui::toolkit::Frame frame = ui::system_windows::frame(ctx);
  modal.painter().rect_filled(card, frame.corner_radius, frame.fill);
  modal.painter().rect_stroke(card, frame.corner_radius, frame.stroke);
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx,
                      ma::asks_camera(action) ? "microphone-permission-card#camera"
                                              : "microphone-permission-card#microphone",
                      Id::from_text("microphone-permission-card"), card, true, false);

  const Rect inner{{card.min.x + ma::card_margin_x, card.min.y + ma::card_margin_y},
                   {card.max.x - ma::card_margin_x, card.max.y - ma::card_margin_y}};
  Ui body = modal.child_ui(inner, ui::toolkit::Layout::top_down(),
                           Id::from_text("microphone-permission-body"));
  body.set_clip_rect(inner);
  ui::system_windows::content_style(body);
  // The card's spaces are its own: the layout adds none between the rows.
  body.style_mut().spacing.item_spacing.y = 0.0f;
  const ma::TextPair title = ma::permission_title(action);
  const ma::TextPair reason = ma::permission_reason(action);
  paragraph(body, tr(title.ru, title.en), 18.0f, body.visuals().text_color());
  body.add_space(10.0f);
  paragraph(body, tr(reason.ru, reason.en), 14.0f, body.visuals().text_color());
  body.add_space(6.0f);
  paragraph(body, tr(ma::permission_note.ru, ma::permission_note.en), 12.0f,
            Color32::from_rgb(128, 136, 148));
  body.add_space(20.0f);
  int granted_days = 0;
  body.horizontal([&](Ui &row) {
    if (buttons::text_button(row, tr(ma::grant_short_label.ru, ma::grant_short_label.en), true,
                             "microphone-permission-7-days")
            .clicked)
      granted_days = ma::short_grant_days;
    if (buttons::text_button(row, tr(ma::grant_long_label.ru, ma::grant_long_label.en), true,
                             "microphone-permission-30-days")
            .clicked)
      granted_days = ma::long_grant_days;
  });
  body.add_space(8.0f);
  bool denied = buttons::text_button(body, tr(ma::deny_label.ru, ma::deny_label.en), true,
                                     "microphone-permission-deny")
                    .clicked;
  if (ctx.input().key_pressed(ui::toolkit::Key::escape)) denied = true;
  if (granted_days > 0 && !denied) {
    grant_media_permission(granted_days, now);
    ctx.request_repaint();
  } else if (denied) {
    deny_media_permission();
    ctx.request_repaint();
  }
}

} // namespace app
