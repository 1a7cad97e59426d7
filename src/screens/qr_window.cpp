// The database window and the QR code window of the window layer, with the QR card's copy to the
// clipboard and its save as a PNG file.
#include <algorithm>
#include <memory>
#include <system_error>

#include "app/messenger_app.hpp"
#include "app/update_state.hpp"
#include "app/worker_start.hpp"
#include "client_core/service/client_core.hpp"
#include "common/utf8.hpp"
#include "screens/layer_window.hpp"
#include "screens/qr_export.hpp"
#include "screens/secondary_windows.hpp"
#include "screens/window_layer.hpp"
#include "screens/window_placement.hpp"
#include "ui/avatars.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/probe.hpp"
#include "ui/slider.hpp"
#include "ui/system_windows.hpp"
#include "ui/toggle_rows.hpp"

namespace {

using app::JobLost;
using app::MessengerApp;
using app::poll_once;

namespace qe = screens::qr_export;
namespace wl = screens::window_layer;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

// Used both as the width and as the maximum width of the layer window.
constexpr float qr_window_width = 440.0f;
// One text for a missing image and for a transfer card, so the message does not tell which of the
// two it was.
constexpr std::string_view unavailable = "QR code is unavailable";

} // namespace

namespace screens::secondary_windows {

// Scales the card to fit 330 wide and box_height high with its proportions kept. A width or height
// of zero or less counts as 1, which keeps the divisions below finite.
Vec2 qr_preview_size(int width, int height, float box_height) {
  const float w = width > 0 ? static_cast<float>(width) : 1.0f;
  const float h = height > 0 ? static_cast<float>(height) : 1.0f;
  // The 1.0 stops small cards from being enlarged. A 400 x 600 card in a box 380 high gets
  // min(0.825, 0.633, 1) and is shown at about 253 x 380.
  const float s = std::min({330.0f / w, box_height / h, 1.0f});
  return {w * s, h * s};
}

// Compares the payload itself, so an ordinary card can still be copied and saved while a device
// transfer is running.
bool qr_card_is_transfer(const MessengerApp &app) {
  return app.device_transfer.has_value() && app.qr_payload == app.device_transfer->qr_uri;
}

// Each branch ends in one text, which goes to both the status line and the toast. The transfer
// test is repeated here although the window hides the buttons, so another caller cannot export the
// sign-in link either.
void copy_qr_code(MessengerApp &app, ui::toolkit::Context &ctx, double now) {
  SecondaryWindows &w = state(ctx);
  std::string text;
  if (!app.qr_image || qr_card_is_transfer(app)) {
    text = unavailable;
  } else if (auto png =
                 qe::png_bytes(app.qr_image->width, app.qr_image->height, app.qr_image->rgba);
             !png) {
    text = "Could not copy QR code: " + png.error();
  } else {
    // Created on first use and kept in the window state; a clipboard that is already set there is
    // used as it is.
    if (!w.image_clipboard) w.image_clipboard = qe::x11_image_clipboard();
    // The bytes are moved out, so `png` holds nothing useful after this call.
    if (auto copied = w.image_clipboard->set_png(std::move(*png)); !copied)
      text = (copied.error().opened ? "Could not copy QR code: " : "Could not open clipboard: ") +
             copied.error().text;
    else
      text = app.tr("QR-код скопирован.", "QR code copied.");
  }
  app.status = text;
  app.show_toast(text, now);
}

// Encodes the card on the calling thread, then leaves the dialog and the file write to a worker,
// because the dialog may stay open for as long as the user likes. The outcome comes back through
// w.qr_save, which apply_qr_save polls.
void save_qr_code(MessengerApp &app, ui::toolkit::Context &ctx, double now) {
  SecondaryWindows &w = state(ctx);
  if (!app.qr_image || qr_card_is_transfer(app)) {
    app.show_toast(unavailable, now);
    return;
  }
  // One save at a time: a second one would replace the receiver and lose the first outcome.
  if (w.qr_save) return; // its dialog is open
  // Encoded before the worker starts, so the file holds the card as it was at the click, even if
  // the options change while the dialog is open.
  auto png = qe::png_bytes(app.qr_image->width, app.qr_image->height, app.qr_image->rgba);
  if (!png) {
    app.show_toast("Could not save QR code: " + png.error(), now);
    return;
  }
  auto &dialog = w.save_dialog;
  if (!dialog) dialog = screens::file_dialog::portal_save_dialog();
  auto [sender, receiver] = common::channel::Channel<qe::SaveOutcome>::unbounded();
  // Held through a shared pointer, so that copies of the body would share one sender.
  auto shared = std::make_shared<common::channel::Sender<qe::SaveOutcome>>(std::move(sender));
  // Everything the worker needs is gathered here on the calling thread, the translated title
  // included; the body itself reads neither `app` nor `w`.
  auto body = [sender = shared, shown = dialog, png = std::move(*png),
               title = app.tr("Сохранить QR-код", "Save QR code"), done = app.worker_done()] {
    (void)sender->send(qe::save_with_dialog(*shown, title, png));
    // Called after the send, so that a frame drawn because of it finds the outcome waiting.
    done();
  };
  try {
    // Throws when the thread cannot be started. The slot is still empty then, so the user can try
    // again.
    app::start_counted_worker(app, std::move(body));
  } catch (const std::system_error &error) {
    app.show_toast("Could not save QR code: " + error.code().message(), now);
    return;
  }
  // Filled only after the worker has started. The outcome may already have been sent by now; the
  // unbounded channel holds it until it is polled.
  w.qr_save.emplace(std::move(receiver));
}

// Takes the outcome of a running save, if there is one, and tells the user. It is called on each
// pass of qr_code_window, with no wait.
void apply_qr_save(MessengerApp &app, ui::toolkit::Context &ctx, double now) {
  SecondaryWindows &w = state(ctx);
  auto polled = poll_once(w.qr_save);
  // The worker ended without sending an outcome, which would otherwise leave the save without any
  // message.
  if (std::holds_alternative<JobLost>(polled)) {
    app.show_toast("Could not save QR code: the dialog stopped", now);
    return;
  }
  const auto *outcome = std::get_if<qe::SaveOutcome>(&polled);
  // No outcome yet, or no save is running.
  if (outcome == nullptr) return;
  // A cancelled dialog sets neither field and passes both branches silently. An error goes to the
  // toast alone, a saved path also to the status line.
  if (outcome->error) {
    app.show_toast("Could not save QR code: " + *outcome->error, now);
  } else if (outcome->saved_path) {
    const std::string text =
        app.tr("QR-код сохранён", "QR code saved") + ": " + *outcome->saved_path;
    app.status = text;
    app.show_toast(text, now);
  }
}

// Builds the text of the database window apart from its drawing. The values are read from the core
// at the time of the call, and database_window calls it for each frame it draws.
std::vector<DatabaseLine> database_window_lines(client_core::service::ClientCore &core) {
  using Kind = DatabaseLine::Kind;
  std::string queue = "Sync queue: " + std::to_string(core.queued_messages()) + " messages, " +
                      std::to_string(core.queued_files()) + " files";
  if (core.last_sync_error()) queue += " | last error: " + *core.last_sync_error();
  std::string database;
  // A file path is raw bytes and need not be valid UTF-8, while the label takes text.
  common::utf8::append_valid(database, core.store().path().native());
  return {
      {Kind::heading, "Server protocol"},
      {Kind::label, "HTTP API: " + core.endpoint().api_url},
      {Kind::label, "WebSocket: " + core.endpoint().ws_url},
      {Kind::label, std::move(queue)},
      {Kind::label, "Build: " + std::string(app::update_state::program_build_label())},
      {Kind::label, "Platform adapter: linux | data: ~/.local/share/orvane"},
      {Kind::separator, {}},
      {Kind::heading, "Local SQLite cache"},
      {Kind::label, std::move(database)},
  };
}

} // namespace screens::secondary_windows

namespace app {

namespace sw = screens::secondary_windows;

void MessengerApp::database_window(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  // A reference into the window state: the window below gets its address, and the next frame tests
  // the same flag.
  bool &database_window_open = sw::state(ctx).database_window_open;
  // Drawn from the client core only.
  if (!database_window_open || !core) return;
  auto window = ui::system_windows::window(ctx, "Database");
  window.id(Id::from_text("database-window")).default_width(520.0f).open(&database_window_open);
  // Must outlive show_window, whose callback reads these lines.
  const std::vector<sw::DatabaseLine> lines = sw::database_window_lines(*core);
  ui::system_windows::show_window(window, ctx, [&](Ui &inner) {
    for (const sw::DatabaseLine &line : lines) {
      switch (line.kind) {
      case sw::DatabaseLine::Kind::heading:
        inner.heading(line.text);
        break;
      case sw::DatabaseLine::Kind::label:
        inner.label(line.text);
        break;
      case sw::DatabaseLine::Kind::separator:
        inner.separator();
        break;
      }
    }
  });
}

void MessengerApp::qr_code_window(Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  // Stands before the early return below, so the outcome of a save is still reported when the QR
  // window was closed in the meantime.
  sw::apply_qr_save(*this, ctx, now);
  const bool saving = sw::state(ctx).qr_save.has_value();
  // Advanced on closed frames as well, so that the value runs back and the next opening starts its
  // animation anew.
  const float t = ctx.animate_bool_with_time(
      Id::from_text("qr-window-open-progress"), qr_window_open,
      qr_window_open ? wl::window_open_seconds : wl::window_close_seconds);
  // A closed window is not drawn, whatever the animation value; an open one waits until the value
  // has left zero.
  if (!qr_window_open || t <= 0.001f) return;

  const std::string title = tr("Получить QR-код", "Get QR code");
  const std::string size_label = tr("Размер текста", "Text size");
  const std::string photo_label = tr("Фото профиля", "Profile photo");
  const std::string transparent_label = tr("Прозрачный фон", "Transparent background");
  const std::string copy_hover =
      tr("Скопировать QR-код как изображение", "Copy the QR code as an image");
  const bool private_card = sw::qr_card_is_transfer(*this);
  // Clicks and changes are noted while the window is drawn and acted on after it, when the drawing
  // code no longer reads qr_image.
  bool refresh = false, copy = false, save = false;
  const bool open = wl::show_layer_window(
      ctx,
      {.key = "qr-code",
       .title = title,
       .width = qr_window_width,
       .height = std::nullopt,
       .max_width = qr_window_width},
      [&](Ui &inner) {
        inner.style_mut().spacing.item_spacing.y = 10.0f;
        if (qr_image) {
          // A low screen lowers the box, so that the window stays whole on it.
          const float box = std::clamp(ctx.screen_rect().height() - 300.0f, 120.0f, 380.0f);
          const Vec2 shown = sw::qr_preview_size(qr_image->width, qr_image->height, box);
          const Rect row = inner.allocate_space({inner.available_size().x, shown.y + 8.0f});
          // Eight more than the card in each direction, which leaves a rim of 4 around it.
          const Rect backdrop = Rect::from_center_size(row.center(), shown + Vec2::splat(8.0f));
          // A transparent card gets a grey ground, so that its see-through parts can be told from
          // white ones.
          inner.painter().rect_filled(backdrop, ui::toolkit::CornerRadius::same(std::uint8_t{16}),
                                      qr_transparent ? Color32::from_rgb(224, 224, 224)
                                                     : Color32::from_rgb(255, 255, 255));
          const Rect card = Rect::from_center_size(row.center(), shown);
          // Zero means there is no texture to paint; the space and the backdrop are kept, so the
          // layout does not jump.
          if (qr_image->texture != 0)
            screens::avatars::paint_texture(inner.painter(), qr_image->texture, card);
          if (ui::probe::recording(ctx))
            ui::probe::record(ctx, "qr-preview", Id::from_text("qr-preview"), backdrop, true,
                              false);
        }
        ui::toolkit::Frame options;
        options.fill = Color32::from_rgba_unmultiplied(255, 255, 255, 38);
        options.stroke = {1.0f, Color32::from_rgba_unmultiplied(255, 255, 255, 92)};
        options.corner_radius = ui::toolkit::CornerRadius::same(std::uint8_t{13});
        options.inner_margin = {12.0f, 12.0f, 10.0f, 10.0f};
        options.show(inner, [&](Ui &panel) {
          panel.style_mut().spacing.item_spacing.y = 6.0f;
          const Rect label = panel.allocate_space({panel.available_size().x, 18.0f});
          panel.painter().text({label.min.x, label.center().y}, {0.0f, 0.5f}, size_label,
                               FontId{12.5f, FontFamily::proportional()},
                               Color32::from_rgb(42, 139, 224));
          const auto option = [&](std::string_view probe, const ui::toolkit::Response &r) {
            if (ui::probe::recording(ctx)) ui::probe::record(ctx, probe, r);
            // Gathers the three options with "or", so one changed control is enough and a later
            // unchanged one does not clear the flag.
            refresh |= r.changed;
          };
          // The range matches the caption font: by size / 6 rounded, 12 gives scale 2 and 30 gives
          // scale 5, the two ends that caption_scale allows.
          option("qr-text-size", ui::slider::accent_slider(panel, qr_caption_size, {12.0f, 30.0f},
                                                           std::nullopt, 320.0f));
          option("qr-profile-photo",
                 toggle_rows::glass_checkbox(panel, qr_show_avatar, photo_label));
          option("qr-transparent",
                 toggle_rows::glass_checkbox(panel, qr_transparent, transparent_label));
        });
        // The transfer's link signs a device in: it stays on this screen.
        if (!private_card) {
          inner.horizontal([&](Ui &buttons_row) {
            auto copy_button =
                buttons::text_button(buttons_row, tr("Копировать", "Copy"), true, "qr-copy");
            copy = copy_button.on_hover_text(copy_hover).clicked;
            // Greyed while a save is running; save_qr_code makes the same test itself.
            save = buttons::text_button(buttons_row, tr("Сохранить", "Save"), !saving, "qr-save")
                       .clicked;
          });
        }
      });
  screens::window_placement::centre_once_measured(ctx, "qr-code");
  // Leaves before the flags are looked at, so a click or a change in the closing frame has no
  // further effect.
  if (!open) {
    qr_window_open = false;
    ctx.request_repaint();
    return;
  }
  if (refresh) refresh_qr_code_image(ctx, "qr-options-preview");
  if (copy) sw::copy_qr_code(*this, ctx, now);
  if (save) sw::save_qr_code(*this, ctx, now);
}

} // namespace app
