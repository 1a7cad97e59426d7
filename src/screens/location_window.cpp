// The location window: a place for the open chat, tied to that chat; the device position, the
// profile location and the send (a one-time place, or a live sharing where the chat allows it)
// run on workers whose answers the frame's location steps take.
#include <algorithm>
#include <memory>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "screens/account_guard.hpp"
#include "screens/composer.hpp"
#include "screens/layer_window.hpp"
#include "ui/buttons.hpp"
#include "ui/toggle_rows.hpp"

namespace {

namespace wl = screens::window_layer;
using client_core::models::Chat;
using ui::toolkit::Color32;
using ui::toolkit::Ui;

struct LocationRequests {
  bool position = false;
  bool save_to_profile = false;
  std::optional<int> send; // 0 a one-time place, 1 live sharing
};

// Start number formatting: the point as "55.7558, 37.6173".
std::string point_text(const location_ui::Coordinates &c) {
  char text[64];
  std::snprintf(text, sizeof text, "%.5f, %.5f", c.latitude, c.longitude);
  return text;
}

LocationRequests location_contents(app::MessengerApp &app, Ui &ui, location_ui::Draft &draft,
                                   bool tracking, bool can_write, bool live_allowed) {
  location_ui::LocationUi &l = app.location;
  LocationRequests asked;
  if (draft.name && !draft.name->empty()) ui.label(*draft.name);
  if (draft.address && !draft.address->empty()) ui.label(*draft.address);
  ui.label(point_text(draft.coordinates));
  ui.add_space(6.0f);
  if (buttons::text_button(ui, app.tr("Определить моё местоположение", "Find my location"),
                           !l.device_receiver, "locate-device")
          .clicked)
    asked.position = true;
  ui.scope([&](Ui &row) {
    row.set_enabled(tracking && !l.profile_receiver);
    const bool was = draft.save_to_profile;
    toggle_rows::glass_checkbox(
        row, draft.save_to_profile,
        app.tr("Сохранить моё местоположение в профиле", "Save my location to my profile"));
    if (draft.save_to_profile && !was) {
      l.status.reset();
      if (draft.from_device)
        asked.save_to_profile = true;
      else if (!l.device_receiver)
        asked.position = true;
    }
  });
  if (!tracking)
    ui.colored_label(ui.visuals().weak_text(),
                     app.tr("Разрешите определение геопозиции в настройках конфиденциальности.",
                            "Enable location tracking in your privacy settings."));
  ui.add_space(6.0f);
  if (buttons::text_button(ui, app.tr("Отправить выбранную точку", "Send selected point"),
                           can_write, "send-location")
          .clicked)
    asked.send = 0;
  if (live_allowed) {
    ui.separator();
    ui.label(app.tr("Трансляция в реальном времени", "Live sharing"));
    if (buttons::text_button(ui, app.tr("Транслировать геопозицию", "Share live location"),
                             can_write && draft.from_device && !l.live_starting &&
                                 l.live_shares.empty(),
                             "share-live-location")
            .clicked)
      asked.send = 1;
    if (!draft.from_device)
      ui.label(app.tr("Для трансляции сначала получите текущую геопозицию устройства.",
                      "Live sharing requires a current device location."));
  }
  if (l.status) ui.colored_label(Color32::from_rgb(0xDC, 0x50, 0x50), *l.status);
  return asked;
}

// Starts `body` on a thread of its own; a refused thread drops it, and the receiver reads the
// job as ended.
void start(app::MessengerApp &app, std::function<void()> body) {
  (void)app::start_worker(app, std::move(body));
}

} // namespace

namespace app {

bool MessengerApp::live_location_allowed(int64_t chat_id) const {
  const auto chat = std::ranges::find(chats, chat_id, &Chat::id);
  if (chat == chats.end() || chat->is_system || !chat->remote_id) return false;
  if (!active_profile || chat->kind == client_core::models::ChatKind::channel) return false;
  const auto &privacy = active_profile->privacy;
  return privacy.location_tracking && privacy.location != "nobody";
}

void MessengerApp::location_window(Ui &ui, double now) {
  // The state is taken out for the step and put back unless the window closed or sent.
  std::optional<location_ui::Draft> taken = std::move(location.draft);
  location.draft.reset();
  if (!taken) return;
  if (!current_chat_id || *current_chat_id != taken->chat_id) return;
  ui::toolkit::Context &ctx = ui.ctx();
  location_ui::Draft &draft = *taken;
  const bool tracking = active_profile && active_profile->privacy.location_tracking;
  const bool live_allowed = live_location_allowed(draft.chat_id);
  const auto chat = std::ranges::find(chats, draft.chat_id, &Chat::id);
  const bool can_write = chat != chats.end() && screens::composer::can_write_chat(*chat);

  const ui::toolkit::Rect screen = ctx.screen_rect();
  const float width = std::min(std::max(screen.width() - 32.0f, 180.0f), 420.0f);
  const float max_height = std::max(screen.height() - 32.0f, 180.0f);
  const std::string title = tr("Геопозиция", "Location");
  LocationRequests asked;
  const bool open = wl::show_layer_window(ctx,
                                          {.key = "location",
                                           .title = title,
                                           .width = width,
                                           .height = std::nullopt,
                                           .max_width = width,
                                           .max_size = {width, max_height}},
                                          [&](Ui &inner) {
                                            asked = location_contents(*this, inner, draft, tracking,
                                                                      can_write, live_allowed);
                                          });

  location.draft = std::move(taken);
  if (asked.save_to_profile) save_location_to_profile(location.draft->coordinates, now);
  if (asked.position) request_device_position();
  if (asked.send) {
    send_location_draft(*asked.send, now);
    location.draft.reset();
    ctx.request_repaint();
  } else if (!open) {
    location.draft.reset();
    ctx.request_repaint();
  }
}

bool MessengerApp::refused_without_tracking() {
  if (active_profile && active_profile->privacy.location_tracking) return false;
  location.status = tr("Геопозиция не может быть определена: отслеживание геопозиции выключено.",
                       "Location cannot be determined: location tracking is off.");
  return true;
}

void MessengerApp::save_location_to_profile(location_ui::Coordinates coordinates, double now) {
  // Writing the position into the profile is what tracking off forbids, like reading it.
  if (refused_without_tracking()) {
    if (location.draft) location.draft->save_to_profile = false;
    return;
  }
  start_profile_location(coordinates, true, now);
}

void MessengerApp::request_device_position() {
  if (refused_without_tracking()) return;
  auto [sender, receiver] = common::channel::Channel<location_ui::PositionResult>::unbounded();
  location.device_receiver.emplace(std::move(receiver));
  auto shared =
      std::make_shared<common::channel::Sender<location_ui::PositionResult>>(std::move(sender));
  start(*this, [sender = std::move(shared), position = device_position, done = worker_done()] {
    (void)sender->send(location_ui::read_device_position(position));
    done();
  });
}

void MessengerApp::send_location_draft(int mode, double now) {
  (void)now;
  if (!location.draft) return;
  location.last_send_mode = mode;
  auto [sender, receiver] = common::channel::Channel<location_ui::Event>::unbounded();
  location.event_receivers.push_back(std::move(receiver));
  location_ui::SendJob job{*location.draft, mode == 1, screens::account_guard::target_of(*this),
                           reply_to_message_id, device_position};
  if (job.live) location.live_starting = true;
  auto shared = std::make_shared<common::channel::Sender<location_ui::Event>>(std::move(sender));
  start(*this, [sender = std::move(shared), job = std::move(job), done = worker_done()] {
    location_ui::run_send_job(job, *sender, done);
  });
  location.status.reset();
  if (mode == 0) {
    reply_to_message_id.reset();
    keep_messages_at_newest = true;
  }
}

} // namespace app
