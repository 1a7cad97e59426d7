// The location window (the place picker): a point for the open chat from a place search, the map,
// two coordinate fields or the device position; a route to it from the device; the point sent
// once or shared live where the chat allows it, and the device position saved to the profile.
// Every slow step runs on a worker whose answer the frame's location steps take; the window only
// starts them and draws what they left. It is tied to its chat: another chat closes it.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "app/messenger_app.hpp"
#include "app/platform_adapter.hpp"
#include "app/worker_start.hpp"
#include "screens/account_guard.hpp"
#include "screens/composer.hpp"
#include "screens/layer_window.hpp"
#include "screens/location_card.hpp"
#include "screens/security_page.hpp"
#include "ui/buttons.hpp"
#include "ui/dropdown.hpp"
#include "ui/form_fields.hpp"
#include "ui/probe.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/fonts.hpp"

// A named namespace: the screens build as unity files, where unnamed ones meet.
namespace screens::location_picker {

namespace wl = screens::window_layer;
namespace tk = ui::toolkit;
using client_core::models::Chat;
using tk::Color32;
using tk::Ui;

// What one drawing pass asks for. Saving and sending work on location.draft, which is empty while
// the form is drawn, so the clicks are noted here and location_window carries them out once the
// draft is back.
struct LocationRequests {
  bool position = false;
  bool save_to_profile = false;
  // Empty means no send. Mode 0 is a real request, so test whether the optional holds a value, not
  // whether the number is nonzero.
  std::optional<int> send; // 0 a one-time place, 1 live sharing
};

constexpr std::size_t search_chars = 200;
// A drag of 50 points moves a coordinate by 0.005 degrees. One point changes the last of the four
// decimals that drag_number shows.
constexpr double degrees_per_point = 0.0001;

void probe(Ui &ui, std::string_view id, const tk::Response &response) {
  if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), id, response);
}

// A line of text at `size` points, wrapped to the row.
tk::Response text_line(Ui &ui, std::string_view text, float size, Color32 colour) {
  // The floor of 1 keeps the wrap width positive when the row has no room left.
  const float width = std::max(ui.available_size().x, 1.0f);
  auto galley = ui.ctx().fonts().layout(
      std::string(text), tk::FontId{size, tk::FontFamily::proportional()}, colour, width);
  // The text is laid out before space is taken, because the height to allocate depends on how many
  // lines the wrapping gives.
  const tk::Response response = ui.allocate_response(galley->size(), tk::Sense::hover());
  ui.painter().galley(response.rect.min, galley, colour);
  return response;
}

// A link; true when clicked.
bool link(Ui &ui, std::string_view text, std::string_view id) {
  const Color32 colour = ui.visuals().hyperlink_color;
  auto galley =
      ui.ctx().fonts().layout_text(text, tk::FontId{12.5f, tk::FontFamily::proportional()}, colour);
  const tk::Rect at = ui.allocate_space(galley->size());
  const tk::Response response = ui.interact(at, ui.make_id(id), tk::Sense::click_only());
  ui.painter().galley(at.min, galley, colour);
  if (response.hovered) {
    ui.ctx().set_cursor_icon(tk::CursorIcon::pointing_hand);
    ui.painter().line_segment({at.min.x, at.max.y}, at.max, {1.0f, colour});
  }
  probe(ui, id, response);
  return response.clicked;
}

// One search result: its name and, below, its address; true when clicked.
bool place_row(Ui &ui, const location_search::Place &place, std::size_t index) {
  // The id carries the row's index, so two results with the same name still get separate click
  // areas.
  const float width = std::max(ui.available_size().x, 1.0f);
  const tk::FontId name_font{14.0f, tk::FontFamily::proportional()};
  const tk::FontId address_font{12.0f, tk::FontFamily::proportional()};
  const Color32 ink = ui.visuals().text_color();
  const Color32 weak = ui.visuals().weak_text();
  auto name = ui.ctx().fonts().layout(place.name, name_font, ink, width - 20.0f);
  auto address = ui.ctx().fonts().layout(place.address, address_font, weak, width - 20.0f);
  // 7 points of padding above and below the text. A name 17 high with an address 15 high gives 46.
  // Without an address the row is 31, as the empty layout's own height is left out.
  const float height = 14.0f + name->size().y + (place.address.empty() ? 0 : address->size().y);
  const tk::Rect at = ui.allocate_space({width, height});
  const std::string id = "place-result#" + std::to_string(index);
  const tk::Response response = ui.interact(at, ui.make_id(id), tk::Sense::click_only());
  const tk::WidgetVisuals &look = ui.widget_visuals(response);
  ui.painter().rect_filled(at, tk::CornerRadius::same(std::uint8_t{8}),
                           response.hovered ? look.bg_fill : look.weak_bg_fill);
  ui.painter().galley({at.min.x + 10.0f, at.min.y + 7.0f}, name, ink);
  if (!place.address.empty())
    ui.painter().galley({at.min.x + 10.0f, at.min.y + 7.0f + name->size().y}, address, weak);
  if (response.hovered) ui.ctx().set_cursor_icon(tk::CursorIcon::pointing_hand);
  probe(ui, id, response);
  return response.clicked;
}

// A number dragged sideways, `degrees_per_point` a point, shown after its prefix; true when the
// value moved this pass.
bool drag_number(Ui &ui, std::string_view id, std::string_view prefix, double &value, double lowest,
                 double highest, float width) {
  const tk::Rect at = ui.allocate_space({width, 28.0f});
  const tk::Response response = ui.interact(at, ui.make_id(id), tk::Sense::click_and_drag());
  // Kept to tell a real change from a drag that the clamp swallowed: latitude 90 dragged further
  // right stays 90, and the result is false.
  const double before = value;
  if (response.dragged) {
    // The movement since the last pass is added to the value, so the number follows the pointer
    // step by step. The clamp runs during a drag alone; a value set elsewhere is shown as it came.
    value =
        std::clamp(value + ui.ctx().input().pointer_delta.x * degrees_per_point, lowest, highest);
  }
  const tk::WidgetVisuals &look = ui.widget_visuals(response);
  ui.painter().rect_filled(at, tk::CornerRadius::same(std::uint8_t{6}), look.weak_bg_fill);
  ui.painter().rect_stroke(at, tk::CornerRadius::same(std::uint8_t{6}), look.bg_stroke);
  // The longest value within the fields' limits, "-180.0000", takes 9 characters and the
  // terminator; snprintf cuts anything longer at the buffer's size.
  char number[32];
  std::snprintf(number, sizeof number, "%.4f", value);
  const Color32 ink = ui.visuals().text_color();
  auto galley = ui.ctx().fonts().layout(std::string(prefix) + number,
                                        tk::FontId{13.0f, tk::FontFamily::proportional()}, ink);
  ui.painter().galley(at.center() - galley->size() / 2.0f, galley, ink);
  probe(ui, id, response);
  return value != before;
}

// Moves the view alone, not the draft. Callers set the draft's point first and pass it here, so
// map and point agree.
void recentre(location_ui::LocationUi &l, const location_ui::Coordinates &point) {
  l.map.center(point.latitude, point.longitude);
  l.map.zoom = 14.0;
}

// The route is held twice, as the summary's data and as the map's line. Both go together, or one
// would still show a route to the previous point.
void forget_route(location_ui::LocationUi &l) {
  l.route.reset();
  l.map.route.clear();
}

// The point replaced by one the user chose: what belonged to the old point goes.
void user_point(location_ui::LocationUi &l, location_ui::Draft &draft,
                const location_ui::Coordinates &point) {
  // The map view is left where it is: a point picked on the map is already in view, and the
  // coordinate fields call recentre themselves. Clearing from_device also disables live sharing
  // until a device position is taken again.
  draft.coordinates = point;
  draft.from_device = false;
  draft.name.reset();
  draft.address.reset();
  forget_route(l);
}

// A failure goes to the application's status, not to location.status, which the form shows in red
// and which also holds back its "saved to profile" note.
void open_link(app::MessengerApp &app, const std::string &url) {
  if (auto opened = platform_adapter::open_web_link(url, "open the link"); !opened)
    app.status = std::move(opened.error());
}

// Facts worked out once before the form is drawn, so that its parts agree on them within a pass.
// content_height is the height of the whole screen, not of the window.
struct Frame {
  bool tracking = false;
  bool can_write = false;
  bool live_allowed = false;
  float content_height = 0;
  double now = 0;
};

// Draws the form from top to bottom and changes `draft` in place. Place search and route start
// from here, since neither needs location.draft: the search reads the search text and the route is
// handed its destination. Position, profile and send requests are returned instead.
// `app.location.draft` is empty during this call, so use the parameter.
LocationRequests location_contents(app::MessengerApp &app, Ui &ui, location_ui::Draft &draft,
                                   const Frame &f) {
  location_ui::LocationUi &l = app.location;
  LocationRequests asked;
  const Color32 ink = ui.visuals().text_color();
  const Color32 weak = ui.visuals().weak_text();
  // Measured before anything is drawn; the coordinate row and the dropdown below reuse it to span
  // the form.
  const float full = std::max(ui.available_size().x, 1.0f);

  // The search.
  text_line(ui, app.tr("Выберите место", "Choose a place"), 16.0f, ink);
  probe(ui, "location-search-field",
        form_fields::limited_text(ui, l.search_text, search_chars, full,
                                  app.tr("Организация или адрес", "Business or address")));
  // A pending receiver disables the button, so a second search cannot start from here while one
  // runs. The spinner below follows the same receiver.
  if (buttons::wide_text_button(ui, app.tr("Найти место", "Search places"),
                                !l.search_receiver && location_ui::search_allowed(l.search_text),
                                "place-search")
          .clicked)
    app.start_place_search();
  if (l.search_receiver) screens::security_page::spinner(ui, f.now);
  const std::vector<location_search::Place> &places = l.places;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (!place_row(ui, places[i], i)) continue;
    // A chosen result replaces the whole point, name and address included. It is not a device
    // position, so from_device is cleared, and a route to the earlier point no longer applies. The
    // result list stays for another choice.
    draft.coordinates = places[i].coordinates;
    draft.name = places[i].name;
    draft.address = places[i].address;
    draft.from_device = false;
    recentre(l, draft.coordinates);
    forget_route(l);
  }

  // The point: its place, the map and the two fields.
  if (draft.name) probe(ui, "location-place-name", text_line(ui, *draft.name, 14.5f, ink));
  if (draft.address) text_line(ui, *draft.address, 13.0f, ink);
  text_line(ui,
            app.tr("Точка на карте или ваше текущее положение",
                   "A point on the map or your current location"),
            12.5f, weak);
  // The map takes what the other controls leave, within limits: a screen 600 high gives 210, one
  // 480 high gives 100 instead of 90, and one 800 high gives 250 instead of 410.
  const float map_height = std::clamp(f.content_height - 390.0f, 100.0f, 250.0f);
  // Stored on every pass that draws the form, so a route arriving later is fitted to the current
  // width and not to one from before a resize.
  l.map_view_width = std::max(ui.available_size().x, 1.0f);
  if (const auto picked = l.map.show(ui, draft.coordinates, true, map_height))
    user_point(l, draft, *picked);
  if (link(ui, "\xC2\xA9 OpenStreetMap contributors", "location-copyright"))
    open_link(app, std::string(location_ui::kOpenStreetMapSite) + "/copyright");
  text_line(ui,
            app.tr("Колесо / жест двумя пальцами — масштаб · перетаскивание — выбор точки",
                   "Wheel / two-finger gesture to zoom · drag to select a point"),
            12.0f, weak);
  ui.horizontal([&](Ui &row) {
    // Two fields and the gap between them fill the row: with 400 points and a gap of 8, each field
    // is 196 wide.
    const float half = std::max((full - row.spacing().item_spacing.x) / 2.0f, 1.0f);
    // Both fields are drawn before their results are combined. Calling them inside the `||` would
    // skip the longitude field whenever the latitude moved.
    const bool lat = drag_number(row, "location-latitude", "Lat ", draft.coordinates.latitude,
                                 -90.0, 90.0, half);
    const bool lon = drag_number(row, "location-longitude", "Lon ", draft.coordinates.longitude,
                                 -180.0, 180.0, half);
    if (lat || lon) {
      // drag_number has already written the new value into the draft. The copy lets user_point
      // treat it like any other chosen point and clear the name, address, route and device mark.
      const location_ui::Coordinates point = draft.coordinates;
      user_point(l, draft, point);
      // An accuracy belongs to a measured position and says nothing about coordinates set by hand;
      // left in place, the accuracy line below would still be shown.
      draft.coordinates.accuracy.reset();
      recentre(l, draft.coordinates);
    }
  });

  // The device position and the profile.
  if (buttons::wide_text_button(ui, app.tr("Определить моё местоположение", "Find my location"),
                                !l.device_receiver, "locate-device")
          .clicked)
    asked.position = true;
  // The scope limits the disabled state to this checkbox; the controls after it keep their own
  // conditions.
  ui.scope([&](Ui &row) {
    row.set_enabled(f.tracking && !l.profile_receiver);
    const bool was = draft.save_to_profile;
    probe(row, "location-save-to-profile",
          toggle_rows::glass_checkbox(
              row, draft.save_to_profile,
              app.tr("Сохранить моё местоположение в профиле", "Save my location to my profile")));
    // Acts on the pass in which the box is ticked, not on every pass while it stays ticked, which
    // would ask again each frame. A device point can be saved at once; otherwise a position is
    // requested, unless one is already on its way.
    if (draft.save_to_profile && !was) {
      // An older message would hold back the "saved" note below, which needs an empty status.
      l.status.reset();
      if (draft.from_device)
        asked.save_to_profile = true;
      else if (!l.device_receiver)
        asked.position = true;
    }
  });
  // Three cases: tracking on with no save running, a save running, and tracking off. In the first,
  // the `asked` flags matter because a request made in this pass has no receiver yet; without them
  // the "saved" note would flash before the job starts.
  if (f.tracking && !l.profile_receiver) {
    if (draft.save_to_profile && !asked.position && !asked.save_to_profile && !l.device_receiver &&
        !l.status)
      probe(ui, "location-saved-to-profile",
            text_line(ui, app.tr("Геопозиция сохранена в профиле", "Location saved to profile"),
                      12.5f, weak));
  } else if (f.tracking && draft.save_to_profile) {
    ui.horizontal([&](Ui &row) {
      screens::security_page::spinner(row, f.now);
      row.label(app.tr("Сохраняем геопозицию…", "Saving location…"));
    });
  } else if (!f.tracking) {
    text_line(ui,
              app.tr("Разрешите определение геопозиции в настройках конфиденциальности.",
                     "Enable location tracking in your privacy settings."),
              12.5f, weak);
  }
  if (l.device_receiver) screens::security_page::spinner(ui, f.now);
  if (draft.coordinates.accuracy)
    probe(ui, "location-accuracy",
          text_line(ui,
                    location_ui::accuracy_text(app.tr("Точность", "Accuracy"),
                                               *draft.coordinates.accuracy),
                    12.5f, ink));

  // The route.
  const bool route_clicked =
      buttons::wide_text_button(ui,
                                app.tr("Маршрут от моего местоположения", "Route from my location"),
                                !l.route_receiver, "route-location")
          .clicked;
  // open_route_link sets route_requested before the window is first drawn. The exchange clears the
  // flag as it reads it, so one link starts one route and not another after each answer.
  if ((route_clicked || std::exchange(l.route_requested, false)) && !l.route_receiver)
    app.start_route(draft.coordinates);
  if (l.route_receiver) screens::security_page::spinner(ui, f.now);
  if (l.route) {
    probe(ui, "location-route-summary",
          text_line(ui, location_ui::route_summary(*l.route), 13.5f, ink));
    // The link runs from the stored route's origin to the draft's present point.
    if (link(ui, app.tr("Открыть навигацию", "Open navigation"), "location-open-navigation"))
      open_link(app, location_ui::directions_url(*l.route, draft.coordinates));
  }

  // The sends and the status.
  // A point out of range is never sent, whichever way it came.
  const bool point_valid = draft.coordinates.validate().has_value();
  if (buttons::wide_text_button(ui, app.tr("Отправить выбранную точку", "Send selected point"),
                                f.can_write && point_valid, "send-location")
          .clicked)
    asked.send = 0;
  // The whole section is left out when the chat or the privacy settings forbid live sharing, so
  // mode 1 cannot be asked for then.
  if (f.live_allowed) {
    ui.separator();
    text_line(ui, app.tr("Трансляция в реальном времени", "Live sharing"), 14.5f, ink);
    // The seconds must stay equal to the values in location_ui::live_durations; 0 stands for no
    // time limit.
    const std::array<std::pair<uint32_t, std::string>, 4> durations{{
        {900, app.tr("15 минут", "15 minutes")},
        {3600, app.tr("1 час", "1 hour")},
        {28800, app.tr("8 часов", "8 hours")},
        {0, app.tr("До отключения", "Until stopped")},
    }};
    // Stays empty if the draft's duration is none of the four. A new draft starts at 900, which
    // gives "15 minutes".
    std::string current;
    for (const auto &[seconds, label] : durations)
      if (seconds == draft.live_duration) current = label;
    probe(ui, "live-location-duration",
          ui::dropdown::animated_dropdown(ui, "live-location-duration", draft.live_duration,
                                          current, durations, full));
    // Live sharing needs a valid point that came from the device, no sharing still starting and
    // none in live_shares, so one share at a time can be begun here.
    if (buttons::wide_text_button(ui, app.tr("Транслировать геопозицию", "Share live location"),
                                  point_valid && draft.from_device && !l.live_starting &&
                                      l.live_shares.empty(),
                                  "share-live-location")
            .clicked)
      asked.send = 1;
    if (!draft.from_device)
      text_line(ui,
                app.tr("Для трансляции сначала получите текущую геопозицию устройства.",
                       "Live sharing requires a current device location."),
                12.5f, weak);
  }
  if (l.status)
    probe(ui, "location-status",
          text_line(ui, *l.status, 13.0f, Color32::from_rgb(0xDC, 0x50, 0x50)));
  return asked;
}

// Starts `body` on a thread of its own; a refused thread drops it, and the receiver reads the
// job as ended.
void start(app::MessengerApp &app, std::function<void()> body) {
  (void)app::start_worker(app, std::move(body));
}

} // namespace screens::location_picker

namespace app {

namespace picker = screens::location_picker;

// The chat must be known, not a system chat, not a channel, and have a remote id. The profile must
// be loaded, with tracking on and a location visibility other than "nobody". The end check comes
// first because the iterator is read right after it.
bool MessengerApp::live_location_allowed(int64_t chat_id) const {
  const auto chat = std::ranges::find(chats, chat_id, &client_core::models::Chat::id);
  if (chat == chats.end() || chat->is_system || !chat->remote_id) return false;
  if (!active_profile || chat->kind == client_core::models::ChatKind::channel) return false;
  const auto &privacy = active_profile->privacy;
  return privacy.location_tracking && privacy.location != "nobody";
}

// Starts the picker afresh for the current chat; false, with nothing changed, when no listed chat
// is open. Sends and live shares in progress are left alone: event_receivers, live_shares and
// profile_receiver are not reset.
bool MessengerApp::open_location() {
  if (!current_chat_id ||
      std::ranges::find(chats, *current_chat_id, &client_core::models::Chat::id) == chats.end())
    return false;
  location.map = location_ui::Map{};
  location.map.zoom = 2.0;
  location.map.center(0.0, 0.0);
  // Dropping the receivers cuts off jobs begun for an earlier draft, so a late answer cannot land
  // in the new one.
  location.device_receiver.reset();
  location.search_receiver.reset();
  location.route_receiver.reset();
  location.search_text.clear();
  location.places.clear();
  location.route.reset();
  location.route_requested = false;
  location_ui::Draft draft;
  draft.coordinates.timestamp = now_unix();
  draft.chat_id = *current_chat_id;
  location.draft = std::move(draft);
  location.status.reset();
  surfaces.attachment_menu = false;
  return true;
}

// open_location must run first, as it resets the draft, the map and route_requested; values set
// before it would be lost. The route itself starts when the form is next drawn.
void MessengerApp::open_route_link(const location_ui::Coordinates &destination) {
  if (!open_location()) return;
  location.draft->coordinates = destination;
  location.map.center(destination.latitude, destination.longitude);
  location.map.zoom = 14.0;
  location.route_requested = true;
}

void MessengerApp::location_window(ui::toolkit::Ui &ui, double now) {
  // The open window and the one-answer jobs are looked at every 50 ms; the send and live jobs
  // wake the window with each event they send.
  if (location.draft || location.device_receiver || location.search_receiver ||
      location.route_receiver)
    ui.ctx().request_repaint_after(0.05);
  // The state is taken out for the step and put back unless the window closed or sent.
  std::optional<location_ui::Draft> taken = std::move(location.draft);
  // Moving from an optional leaves it engaged, so it has to be emptied by hand. The early returns
  // below then close the window simply by not putting the draft back.
  location.draft.reset();
  if (!taken) return;
  if (!current_chat_id || *current_chat_id != taken->chat_id) return;
  ui::toolkit::Context &ctx = ui.ctx();
  location_ui::Draft &draft = *taken;
  const auto chat = std::ranges::find(chats, draft.chat_id, &client_core::models::Chat::id);
  const ui::toolkit::Rect screen = ctx.screen_rect();
  const picker::Frame frame{
      .tracking = active_profile && active_profile->privacy.location_tracking,
      .can_write = chat != chats.end() && screens::composer::can_write_chat(*chat),
      .live_allowed = live_location_allowed(draft.chat_id),
      .content_height = screen.height(),
      .now = now,
  };

  // A margin of 16 points a side, within limits: a screen 375 wide gives 343, one 1000 wide gives
  // 420, and one 150 wide gives 180, wider than the screen.
  const float width = std::clamp(screen.width() - 32.0f, 180.0f, 420.0f);
  const float max_height = std::max(screen.height() - 32.0f, 180.0f);
  const std::string title = tr("Геопозиция", "Location");
  picker::LocationRequests asked;
  const bool open = screens::window_layer::show_layer_window(
      ctx,
      {.key = "location",
       .title = title,
       .width = width,
       .height = std::nullopt,
       .max_width = width,
       .max_size = {width, max_height}},
      [&](ui::toolkit::Ui &inner) {
        // The title row and the frame's margins take about 60 points of the window's height.
        ui::toolkit::ScrollArea::vertical()
            .id_salt("location-form")
            .max_height(std::max(max_height - 60.0f, 120.0f))
            .show(inner, [&](ui::toolkit::Ui &form) {
              asked = picker::location_contents(*this, form, draft, frame);
            });
      });

  // The draft goes back before the requests run, because saving may untick its box and sending
  // copies it. From here on use location.draft: `draft` refers to the moved-from value.
  location.draft = std::move(taken);
  if (asked.save_to_profile) save_location_to_profile(location.draft->coordinates, now);
  if (asked.position) request_device_position();
  if (asked.send) {
    // The job takes its own copy of the draft, so the window can close at once. The outcome comes
    // later through event_receivers.
    send_location_draft(*asked.send, now);
    location.draft.reset();
    ctx.request_repaint();
  } else if (!open) {
    location.draft.reset();
    ctx.request_repaint();
  }
}

// True means refused, with the reason already in location.status, so callers just return. A
// profile that is not loaded counts as tracking off.
bool MessengerApp::refused_without_tracking() {
  if (active_profile && active_profile->privacy.location_tracking) return false;
  location.status = tr("Геопозиция не может быть определена: отслеживание геопозиции выключено.",
                       "Location cannot be determined: location tracking is off.");
  return true;
}

void MessengerApp::save_location_to_profile(location_ui::Coordinates coordinates, double now) {
  // Writing the position into the profile is what tracking off forbids, like reading it.
  if (refused_without_tracking()) {
    // Unticks the box, which would otherwise claim a save that was refused. The check is needed
    // because the window may be closed by the time a save is asked for.
    if (location.draft) location.draft->save_to_profile = false;
    return;
  }
  start_profile_location(coordinates, true, now);
}

void MessengerApp::request_device_position() {
  if (refused_without_tracking()) return;
  auto [sender, receiver] = common::channel::Channel<location_ui::PositionResult>::unbounded();
  // The stored receiver doubles as the "running" mark that disables the button and shows the
  // spinner, so it is set before the worker starts.
  location.device_receiver.emplace(std::move(receiver));
  // std::function needs a closure that can be copied; the shared pointer provides that without
  // copying the sender.
  auto shared =
      std::make_shared<common::channel::Sender<location_ui::PositionResult>>(std::move(sender));
  // The source is captured by value and the wake call is made ready here, so the worker does not
  // reach into the application object from its own thread.
  picker::start(*this,
                [sender = std::move(shared), position = device_position, done = worker_done()] {
                  (void)sender->send(location_ui::read_device_position(position));
                  // Comes after the send, so the frame it asks for finds the answer waiting.
                  done();
                });
}

location_search::Settings MessengerApp::location_search_settings() const {
  location_search::Settings settings;
  // The route starts where the device is, read through the same source as the window's.
  if (device_position) {
    // Without a device source this stays empty. The copy lets the settings travel to a worker
    // thread.
    settings.position = [position = device_position] {
      return location_ui::read_device_position(position);
    };
  }
  return settings;
}

void MessengerApp::start_place_search() {
  auto [sender, receiver] = common::channel::Channel<location_ui::PlacesResult>::unbounded();
  location.search_receiver.emplace(std::move(receiver));
  // Old results go at once, so the list does not show places for a different text while the new
  // search runs.
  location.places.clear();
  location.status.reset();
  auto shared =
      std::make_shared<common::channel::Sender<location_ui::PlacesResult>>(std::move(sender));
  // Typed as it is: the service gets the spaces too.
  picker::start(*this, [sender = std::move(shared), text = location.search_text,
                        language = std::string(english() ? "en" : "ru"),
                        settings = location_search_settings(), done = worker_done()] {
    (void)sender->send(location_search::search(text, language, settings));
    done();
  });
}

void MessengerApp::start_route(const location_ui::Coordinates &destination) {
  auto [sender, receiver] = common::channel::Channel<location_ui::RouteResult>::unbounded();
  location.route_receiver.emplace(std::move(receiver));
  location.route.reset();
  location.map.route.clear();
  location.status.reset();
  auto shared =
      std::make_shared<common::channel::Sender<location_ui::RouteResult>>(std::move(sender));
  // `destination` is a reference into the draft, which location_window moves before the pass ends;
  // capturing it by value gives the job its own copy.
  picker::start(*this, [sender = std::move(shared), destination,
                        settings = location_search_settings(), done = worker_done()] {
    (void)sender->send(location_search::route(destination, settings));
    done();
  });
}

void MessengerApp::send_location_draft(int mode, double now) {
  (void)now;
  if (!location.draft) return;
  location.last_send_mode = mode;
  auto [sender, receiver] = common::channel::Channel<location_ui::Event>::unbounded();
  // Added to a list, not put in a single slot: a one-time place can be sent while a live sharing
  // is still reporting its events.
  location.event_receivers.push_back(std::move(receiver));
  // The values follow SendJob's field order: draft, live, target, reply, position, clock. The
  // account is fixed here, so a later switch does not change whom the job sends for.
  location_ui::SendJob job{
      *location.draft,     mode == 1,       screens::account_guard::target_of(*this),
      reply_to_message_id, device_position, live_clock};
  // Set before the worker runs, so the share button is already disabled if the window is opened
  // again before the sharing has started. It must also precede the move of `job` below.
  if (job.live) location.live_starting = true;
  auto shared = std::make_shared<common::channel::Sender<location_ui::Event>>(std::move(sender));
  picker::start(*this, [sender = std::move(shared), job = std::move(job), done = worker_done()] {
    location_ui::run_send_job(job, *sender, done);
  });
  location.status.reset();
  // A one-time place uses up the pending reply, which the job has already copied, and keeps the
  // list at the newest message. A live sharing carries the reply id too but leaves both settings
  // untouched.
  if (mode == 0) {
    reply_to_message_id.reset();
    keep_messages_at_newest = true;
  }
}

} // namespace app
