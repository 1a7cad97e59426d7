/*
 * Measures, paints and handles the clicks of a message's location card, and builds and parses its
 * links. measure turns the message, the location and the inputs into Rows; card_row_height returns
 * their height and message_card paints from them, so both need the same inputs for the row and the
 * drawing to agree. The painting runs top to bottom with one running y, and the glass behind is
 * filled in last because it depends on the hover. Maps outlive a frame in a cache kept in the
 * context's memory, found by message id. A click opens nothing here: it goes back to the caller in
 * the response, and a route link comes in again through route_destination.
 */
#include "screens/location_card.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/utf8.hpp"
#include "screens/context_menu.hpp"
#include "screens/location_provider.hpp"
#include "screens/message_metadata.hpp"
#include "ui/animation.hpp"
#include "ui/chat_rows.hpp"
#include "ui/effects.hpp"
#include "ui/icons.hpp"
#include "ui/materials.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

namespace location_ui {
namespace {

namespace tk = ui::toolkit;
using client_core::models::Message;
using screens::message_bubble::MessageBubbleResponse;

constexpr tk::Color32 kCardAccent = tk::Color32::from_rgb(42, 139, 224);
constexpr tk::Color32 kCardText = tk::Color32::from_rgb(16, 22, 31);
constexpr tk::Color32 kCardWeak = tk::Color32::from_rgb(108, 119, 132);
constexpr tk::Color32 kCardLink = tk::Color32::from_rgb(30, 110, 200);
const tk::Id kCardMapsId = tk::Id::from_text("location-card-maps");

tk::FontId card_font(float size) { return tk::FontId{size, tk::FontFamily::proportional()}; }
const tk::FontId kSmall = card_font(12.5f);
const tk::FontId kTitle = card_font(14.5f);
const tk::FontId kDetail = card_font(12.0f);

// Mixes the message id into the name, so the same part of two cards gets two ids and their hover,
// click and animation state stay apart.
tk::Id card_id(std::string_view text, std::int64_t id) {
  return tk::Id::from_text(text).with(static_cast<std::uint64_t>(id));
}

// Feeds the links, and so has one digit more than the coordinates shown on the card. Degrees fit
// the buffer easily: "-180.0000000" is 12 characters. snprintf cuts a longer text instead of
// running past the end.
std::string seven(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.7f", value);
  return text;
}

// For the visible coordinates line only; nothing parses this text back.
std::string six(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

tk::Color32 faded(tk::Color32 c, float opacity) { return c.gamma_multiply(opacity); }

// Every measured row of a card; the timeline's height and the painting both come from it.
struct Rows {
  // The card's width, and the width left between its margins of 12 points on either side.
  float c = 1, inner = 1;
  std::string forward, author, reply, title;
  // The first entry is the coordinates line, which measure adds unconditionally; message_card
  // reads index 0 without a check and paints the address between it and the others.
  std::vector<std::pair<std::string, tk::Color32>> details; // after the attribution
  // Null when there is no address. The galley measured for the height is the one painted, so its
  // wrapping cannot differ between the two.
  std::shared_ptr<const tk::Galley> address;
  // A header height of 0 means that the row is absent and takes no gap either.
  float forward_h = 0, author_h = 0, reply_h = 0, title_h = 0, line_h = 0, details_h = 0;
  float height = 0;
};

// Does no painting and takes no Ui, so the timeline can ask for a height before the card is drawn.
// The time affects only the wording of the title and of the last-update line, not how many lines
// there are.
Rows measure(tk::Context &ctx, const Message &m, const Location &location, const CardInputs &in,
             std::int64_t now) {
  Rows r;
  r.c = card_width(in);
  r.inner = std::max(r.c - 24.0f, 1.0f);
  // Line heights come from a fixed sample with a tall letter and a descender, so a row's height
  // does not depend on the characters in the message.
  const float small_h = ctx.fonts().layout_text("Ag", kSmall, kCardText)->size().y;
  r.line_h = ctx.fonts().layout_text("Ag", kDetail, kCardText)->size().y;
  if (m.forwarded_from) {
    r.forward = std::string(in.english ? "Forwarded from" : "Переслано от") + " " +
                m.forwarded_from->display_name();
    r.forward = screens::chat_rows::one_line_text(r.forward, 60);
    r.forward_h = small_h + 6.0f;
  }
  // An incoming card names its author; an outgoing one does so only when pinned, because the pin
  // mark sits in this row.
  if (!m.outgoing || m.is_pinned) {
    r.author = std::string(m.is_pinned ? "\xF0\x9F\x93\x8C " : "") +
               screens::chat_rows::one_line_text(m.author_name, 48);
    r.author_h = small_h + 6.0f;
  }
  if (in.reply) {
    // Estimates the characters that fit at about 7 points each. A card 380 wide gives (380 - 48) /
    // 7 = 47; a card 90 wide gives 6, raised to 8. The inner floor at 0 and the outer one at 8
    // keep the value positive before the cast to an unsigned type.
    const auto chars =
        static_cast<std::size_t>(std::max(std::floor(std::max(r.c - 48.0f, 0.0f) / 7.0f), 8.0f));
    r.reply = screens::chat_rows::trim_for_row(in.reply->second, chars);
    // Two small lines plus 14: 5 points above the name, 4 between the lines and 5 below, matching
    // the offsets in message_card.
    r.reply_h = 2.0f * small_h + 14.0f;
  }
  r.title = screens::chat_rows::one_line_text(
      card_title(location, live_active(location, now), in.english), 60);
  // The row is at least 28 high, so the icon of 22 points fits even when the title's font is lower
  // than that.
  r.title_h = std::max(22.0f, ctx.fonts().layout_text("Ag", kTitle, kCardText)->size().y) + 6.0f;

  const Coordinates &p = location.coordinates;
  r.details.emplace_back("\xF0\x9F\x93\x8D " + six(p.latitude) + ", " + six(p.longitude),
                         kCardText);
  // Has to equal the number of single-height lines message_card steps over. A new detail needs
  // both an entry and an increment, or the links at the bottom slide out of the clipped box.
  std::size_t lines = 4; // attribution, coordinates and the two links
  if (location.address && !location.address->empty()) {
    // Laid out narrower by 6 points on each side, the inset at which message_card paints it. Its
    // height is added separately because it may wrap to several lines.
    r.address = ctx.fonts().layout_text(*location.address, kDetail, kCardText, r.inner - 12.0f);
  }
  if (p.accuracy) {
    r.details.emplace_back(card_accuracy_text(*p.accuracy, in.english), kCardWeak);
    ++lines;
  }
  // Depends on the type alone, so a share that has ended keeps the line and the card does not
  // change height at the moment it ends.
  if (location.type == "location_live") {
    r.details.emplace_back(last_update_text(p, now, in.english), kCardWeak);
    ++lines;
  }
  // With a line height of 15, a live location with accuracy and no address has 6 lines: 6 * 17 + 6
  // = 108. An address adds its own height and 2 points.
  r.details_h = static_cast<float>(lines) * (r.line_h + 2.0f) + 6.0f +
                (r.address ? r.address->size().y + 2.0f : 0.0f);

  // Starts with the top margin. Each header that is present then brings its height and a gap of 8.
  float h = 12.0f;
  for (const float part : {r.forward_h, r.author_h, r.reply_h})
    if (part > 0.0f) h += part + 8.0f;
  // The map's room counts whether or not the map is drawn. The closing 18 is the time and status
  // line and the 12 the bottom margin. Without headers, a title row of 28 and details of 108 give
  // 12 + 28 + 8 + 204 + 8 + 108 + 8 + 18 + 12 = 406.
  h += r.title_h + 8.0f + kCardMapRoom + 8.0f + r.details_h + 8.0f + 18.0f + 12.0f;
  r.height = h;
  return r;
}

// A text link; true when clicked.
bool paint_link(tk::Ui &ui, tk::Painter &painter, tk::Vec2 at, std::string_view text, tk::Id id,
                std::string_view probe_name, tk::Color32 colour, float opacity) {
  auto galley = ui.ctx().fonts().layout_text(text, kDetail, colour);
  // The clickable area is the size of the text, so the blank rest of the line does not act as the
  // link.
  const tk::Rect rect = tk::Rect::from_min_size(at, galley->size());
  const tk::Response resp = ui.interact(rect, id, tk::Sense::click_only());
  painter.galley(at, galley, faded(colour, opacity));
  if (resp.hovered) {
    painter.hline(rect.min.x, rect.max.x, rect.max.y, tk::Stroke{1.0f, faded(colour, opacity)});
    ui.ctx().set_cursor_icon(tk::CursorIcon::pointing_hand);
  }
  if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), probe_name, resp);
  return resp.clicked;
}

} // namespace

// The held pointer is a reference into the context's memory, so the assignment stores the new
// cache there for later frames. The caller gets a share of its ownership.
std::shared_ptr<CardMaps> card_maps(tk::Context &ctx) {
  auto &held = ctx.get_temp_or_default<std::shared_ptr<CardMaps>>(kCardMapsId);
  if (!held) held = std::make_shared<CardMaps>();
  return held;
}

// Takes the cache's lock first and, when the point moved, the card's own lock inside it. Do not
// call it while holding a card's lock: that order would be reversed, and for the same card the
// thread would lock a mutex it already holds.
std::shared_ptr<CardMap> card_map(CardMaps &maps, std::int64_t message_id,
                                  const Coordinates &point) {
  const std::lock_guard guard(maps.lock);
  // A message already in the cache never triggers the clearing. With 32 held, drawing any of them
  // again keeps all; a new message empties the cache and becomes its only entry.
  if (maps.maps.size() >= kMaxCardMaps && !maps.maps.contains(message_id)) {
    // Drops the cache's share only: a map someone still holds lives until that pointer goes. A
    // message shown again later starts with a new map, without the user's panning and zoom.
    maps.maps.clear();
    ++maps.clears;
  }
  auto found = maps.maps.find(message_id);
  if (found == maps.maps.end()) {
    auto made = std::make_shared<CardMap>();
    made->map.center(point.latitude, point.longitude);
    // center leaves the zoom alone, and an unset zoom would be taken as 2 by the map.
    made->map.zoom = 14.0;
    found = maps.maps.emplace(message_id, std::pair{point, std::move(made)}).first;
  } else if (found->second.first.latitude != point.latitude ||
             found->second.first.longitude != point.longitude) {
    // A live location moved: the card follows it, whatever zoom the user chose.
    const std::lock_guard map_guard(found->second.second->lock);
    // center also gives the map a new view id, so the zoom animation and anchor of the old place
    // are not carried over to the new one.
    found->second.second->map.center(point.latitude, point.longitude);
    found->second.second->map.zoom = 14.0;
    // Remembering the point makes the recentring happen once per move; otherwise each later frame
    // would pull the map back and the user could not pan. Only latitude and longitude are
    // compared, so a newer timestamp at the same place leaves the view as it is.
    found->second.first = point;
  }
  return found->second.second;
}

// The expiry itself counts as ended: with expires_at 100 the share is active at 99 and not at 100.
// Without an expiry it runs until stopped.
bool live_active(const Location &location, std::int64_t now) {
  return location.type == "location_live" && !location.stopped &&
         (!location.expires_at || *location.expires_at > now);
}

std::string card_title(const Location &location, bool active, bool english) {
  // A usable name wins over the state, so a named live location shows the same title after it has
  // ended.
  if (location.name && !common::utf8::is_blank(*location.name)) return *location.name;
  // A static location is settled before the active flag is looked at; without this order it would
  // be titled as an ended share.
  if (location.type == "location_static") return english ? "Location" : "Геопозиция";
  if (active) return english ? "Live location" : "Трансляция геопозиции";
  return english ? "Live location ended" : "Трансляция завершена";
}

std::string card_accuracy_text(double metres, bool english) {
  // Any finite size a peer sends, rounded half away from zero and written out: a cast to an
  // integer has no value for 1e300.
  char digits[400];
  // The largest finite double has 309 digits before the point, so 400 characters are enough. The
  // value is already whole after std::round, so precision 0 rounds nothing more: 12.5 becomes 13
  // and is written as "13".
  const auto written = std::to_chars(digits, digits + sizeof digits, std::round(metres),
                                     std::chars_format::fixed, 0);
  // On a failed conversion the number is left empty, because the buffer was never initialised and
  // must not be read.
  const std::string_view value(digits, written.ec == std::errc{} ? written.ptr - digits : 0);
  return std::string(english ? "Accuracy" : "Точность") + ": \xC2\xB1" + std::string(value) +
         " m";
}

std::string last_update_text(const Coordinates &point, std::int64_t now, bool english) {
  // The floor at 0 covers a sender whose clock runs ahead of this one. At now = 1000, a fix
  // stamped 880 reads "120 s" without the note, one stamped 879 reads "121 s" with it, and one
  // stamped 1005 reads "0 s".
  const std::int64_t age = std::max<std::int64_t>(now - point.timestamp, 0);
  std::string text = std::string(english ? "Last update" : "Последнее обновление") + ": " +
                     std::to_string(age) + " s";
  if (age > kStaleAfterSeconds)
    text += english ? " \xC2\xB7 no recent location" : " \xC2\xB7 нет свежих данных";
  return text;
}

// The prefix and the comma are the format route_destination expects; change them in both places
// together.
std::string route_link(const Coordinates &point) {
  return "qiv-route:" + seven(point.latitude) + "," + seven(point.longitude);
}

// The mlat and mlon parameters set the marker, and the part after "#" sets the view, at zoom 16 on
// the same point.
std::string external_map_link(const Coordinates &point) {
  const std::string lat = seven(point.latitude), lon = seven(point.longitude);
  return std::string(kOpenStreetMapSite) + "/?mlat=" + lat + "&mlon=" + lon + "#map=16/" + lat +
         "/" + lon;
}

// Gives nothing rather than a partly read point. "qiv-route:52.5,13.4" yields 52.5 and 13.4; a
// blank after the comma or a missing half is refused.
std::optional<Coordinates> route_destination(std::string_view link,
                                             std::optional<std::int64_t> now) {
  constexpr std::string_view prefix = "qiv-route:";
  if (!link.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = link.substr(prefix.size());
  // Splits at the first comma. A second one ends up in the longitude's text, where the number does
  // not reach the end, so "52.5,13.4,9" is refused.
  const auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // Each part whole, as written: no blanks, no "+", nothing after the number.
  const auto number = [](std::string_view text) -> std::optional<double> {
    if (text.empty()) return std::nullopt;
    double value = 0;
    // from_chars skips no leading blanks and takes no plus sign, and the end pointer shows whether
    // anything was left over. Both checks are needed: "13.4x" converts without an error but stops
    // before the "x".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  const auto latitude = number(rest.substr(0, comma));
  const auto longitude = number(rest.substr(comma + 1));
  if (!latitude || !longitude) return std::nullopt;
  // The link carries no accuracy, so the point has none.
  const Coordinates point{*latitude, *longitude, std::nullopt,
                          now ? *now : location_provider::now()};
  if (!point.validate()) return std::nullopt;
  return point;
}

// The side margins take 36 and a column factor of 1 another 42. With 560 available and no column,
// 524 is cut to 380; with 300 and the column, the card is 300 - 36 - 42 = 222 wide. Tiny widths
// end at 1, never at zero or below.
float card_width(const CardInputs &in) {
  const float limit = std::max(std::min(in.available_width, in.max_width), 1.0f);
  return std::clamp(limit - 36.0f - 42.0f * in.column_factor, 1.0f, 380.0f);
}

float card_row_height(tk::Context &ctx, const Message &message, const Location &location,
                      const CardInputs &inputs) {
  // Time 0 is enough here: it can change the words of the title and of the last-update line, but
  // both count with a fixed line height.
  return measure(ctx, message, location, inputs, 0).height;
}

// Works in painting order: reserve the glass, headers, title, map, details, metadata, then hover
// and the glass itself. Only the top of the given row is used vertically; the height comes from
// the measured rows.
MessageBubbleResponse message_card(tk::Ui &ui, const Message &m, const Location &location,
                                   const CardInputs &in, tk::Rect row) {
  MessageBubbleResponse out;
  tk::Context &ctx = ui.ctx();
  tk::Painter &painter = ui.painter();
  // Read once, so the title, the halo and the age in the details agree within a frame.
  const std::int64_t now = location_provider::now();
  const Rows rows = measure(ctx, m, location, in, now);
  const bool active = live_active(location, now);

  // The card's place: in from the left, or from the right for an outgoing one.
  const float left = m.outgoing ? row.max.x - 18.0f - rows.c : row.min.x + 18.0f;
  const tk::Rect card = tk::Rect::from_min_size({left, row.min.y}, {rows.c, rows.height});
  // Shapes are painted in the order they were added, so the glass takes its slot before any
  // content. Its final size and look are known only after the hover has been worked out below.
  const tk::ShapeIdx background = painter.add_placeholder();
  out.response = ui.interact(card, card_id("message-bubble", m.id), tk::Sense::click_only());
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "location-card#" + std::to_string(m.id), out.response);

  const auto arrival = ui::animation::message_arrival(m.outgoing, in.age);
  // Pills, texts and links get the arrival's fade through their colours, one by one; the map's
  // child painter gets it as a whole.
  const float opacity = std::clamp(arrival.opacity, 0.0f, 1.0f);
  const tk::Color32 pill = in.tint.gamma_multiply(228.0f / 255.0f * opacity);
  const tk::Color32 white = faded(tk::kWhite, opacity);
  const float x = card.min.x + 12.0f;
  float y = card.min.y + 12.0f;

  if (!rows.forward.empty()) {
    auto galley = ctx.fonts().layout_text(rows.forward, kSmall, kCardLink);
    // The pill is as wide as its text plus 6 points on each side, up to the inner width. A longer
    // text is cut by the clip rectangle and does not leave the card.
    const tk::Rect r = tk::Rect::from_min_size(
        {x, y}, {std::min(galley->size().x + 12.0f, rows.inner), rows.forward_h});
    const tk::Response resp =
        ui.interact(r, card_id("forward-origin", m.id), tk::Sense::click_only());
    painter.rect_filled(r, tk::CornerRadius::same(std::uint8_t{7}), pill);
    painter.with_clip_rect(r).galley({r.min.x + 6.0f, r.min.y + 3.0f}, galley,
                                     faded(kCardLink, opacity));
    // The forward text is filled only when forwarded_from is set, so the dereference is covered by
    // the test around this block.
    if (resp.clicked)
      out.forward_origin = screens::message_bubble::forward_origin_target(*m.forwarded_from);
    y += rows.forward_h + 8.0f;
  }
  if (!rows.author.empty()) {
    auto galley = ctx.fonts().layout_text(rows.author, kSmall, kCardAccent);
    const tk::Rect r = tk::Rect::from_min_size(
        {x, y}, {std::min(galley->size().x + 12.0f, rows.inner), rows.author_h});
    painter.rect_filled(r, tk::CornerRadius::same(std::uint8_t{7}), pill);
    painter.with_clip_rect(r).galley({r.min.x + 6.0f, r.min.y + 3.0f}, galley,
                                     faded(kCardAccent, opacity));
    y += rows.author_h + 8.0f;
  }
  if (in.reply) {
    const tk::Rect r = tk::Rect::from_min_size({x, y}, {rows.inner, rows.reply_h});
    const tk::Id id = card_id("message-reply-preview", m.id);
    const tk::Response resp = ui.interact(r, id, tk::Sense::click_only());
    painter.rect_filled(r, tk::CornerRadius::same(std::uint8_t{8}),
                        faded(tk::Color32::from_rgba_unmultiplied(211, 232, 250, 160), opacity));
    painter.rect_filled(tk::Rect{r.min, {r.min.x + 3.0f, r.max.y}},
                        tk::CornerRadius::same(std::uint8_t{2}), faded(kCardAccent, opacity));
    tk::Painter inside = painter.with_clip_rect(r);
    // The returned rectangle of the name places the reply text under it, 4 points below its real
    // bottom edge.
    const tk::Rect name =
        inside.text({r.min.x + 10.0f, r.min.y + 5.0f}, {0.0f, 0.0f},
                    "\xE2\x86\xAA " + screens::chat_rows::one_line_text(in.reply->first, 40),
                    kSmall, faded(kCardAccent, opacity));
    inside.text({r.min.x + 10.0f, name.max.y + 4.0f}, {0.0f, 0.0f}, rows.reply, kSmall,
                faded(kCardText, opacity));
    if (resp.clicked) out.reply_clicked = true;
    y += rows.reply_h + 8.0f;
  }

  // The title row, the icon pulsing while the live location runs.
  {
    const tk::Rect r = tk::Rect::from_min_size({x, y}, {rows.inner, rows.title_h});
    painter.rect_filled(r, tk::CornerRadius::same(std::uint8_t{7}), white);
    // Half of the icon's 22 points is taken off the centre, so the icon stays in the middle
    // whatever the row's height.
    const tk::Rect icon = tk::Rect::from_min_size({r.min.x + 6.0f, r.center().y - 11.0f}, {22, 22});
    ui::icons::paint_app_icon(painter, icon, ui::icons::AppIcon::location,
                              faded(kCardAccent, opacity));
    if (active) {
      // The halo breathes only where it is seen and while animations run; otherwise it stands
      // at its middle brightness and asks for no frame.
      const tk::Rect halo = tk::Rect::from_center_size(icon.center(), {28.0f, 28.0f});
      const bool breathing = halo.intersects(ui.clip_rect()) && painter.is_visible() &&
                             effects::animations_enabled(ctx);
      const double t = breathing ? ctx.input().time : 0.0;
      // The sine swings the opacity between 0.15 * 0.5 = 0.075 and 0.15 * 0.9 = 0.135. At t = 0 it
      // is 0.105, the middle value used while the halo stands still.
      const auto alpha = static_cast<float>(0.15 * (0.7 + 0.2 * std::sin(2.5 * t)));
      painter.circle_filled(icon.center(), 14.0f, kCardAccent.gamma_multiply(alpha * opacity));
      if (breathing) ctx.request_repaint_after(kPulseFrameSeconds);
    }
    tk::Painter inside = painter.with_clip_rect(r);
    inside.text({icon.max.x + 8.0f, r.center().y}, {0.0f, 0.5f}, rows.title, kTitle,
                faded(kCardText, opacity));
    y += rows.title_h + 8.0f;
  }

  // The map, only while its room is on screen: cards scrolled away load no tiles.
  {
    const tk::Rect room = tk::Rect::from_min_size({x, y}, {rows.inner, kCardMapRoom});
    if (room.intersects(ui.clip_rect())) {
      // The shared pointer keeps this map alive through the drawing even if the cache is cleared
      // meanwhile. It is declared before the guard, so the lock is released before the map can be
      // destroyed.
      const std::shared_ptr<CardMap> held = card_map(*card_maps(ctx), m.id, location.coordinates);
      const std::lock_guard guard(held->lock);
      // The map derives its widget ids from this child's id; the message id in it keeps the zoom
      // and drag state of two cards apart.
      tk::Ui map_ui = ui.child_ui(room, tk::Layout::top_down(), card_id("location-card", m.id));
      map_ui.painter().set_opacity(opacity);
      (void)held->map.show(map_ui, location.coordinates, false, kCardMapHeight);
    }
    // Moves on by the full room even when the map was skipped, so the rows below stay where
    // measure counted them.
    y += kCardMapRoom + 8.0f;
  }

  // The details.
  {
    const tk::Rect r = tk::Rect::from_min_size({x, y}, {rows.inner, rows.details_h});
    painter.rect_filled(r, tk::CornerRadius::same(std::uint8_t{7}), white);
    tk::Painter inside = painter.with_clip_rect(r);
    // Half of the 6 extra points that measure adds to the details; the other half stays free below
    // the last line.
    float ly = r.min.y + 3.0f;
    const float lx = r.min.x + 6.0f;
    // The same line step as in measure; the two must change together.
    const float step = rows.line_h + 2.0f;
    if (paint_link(ui, inside, {lx, ly}, "\xC2\xA9 OpenStreetMap contributors",
                   card_id("location-card-copyright", m.id), "location-card-copyright", kCardLink,
                   opacity))
      out.open_link = std::string(kOpenStreetMapSite) + "/copyright";
    ly += step;
    std::size_t i = 0;
    // The coordinates come first, then the address, then what remains of the details, which is why
    // the index is kept across the address.
    inside.text({lx, ly}, {0.0f, 0.0f}, rows.details[i].first, kDetail,
                faded(rows.details[i].second, opacity));
    ++i;
    ly += step;
    if (rows.address) {
      inside.galley({lx, ly}, rows.address, faded(kCardText, opacity));
      ly += rows.address->size().y + 2.0f;
    }
    for (; i < rows.details.size(); ++i, ly += step)
      inside.text({lx, ly}, {0.0f, 0.0f}, rows.details[i].first, kDetail,
                  faded(rows.details[i].second, opacity));
    if (paint_link(ui, inside, {lx, ly},
                   in.english ? "Open on map \xE2\x86\x92" : "Открыть на карте \xE2\x86\x92",
                   card_id("location-card-open", m.id), "location-card-open", kCardLink, opacity))
      out.open_link = external_map_link(location.coordinates);
    ly += step;
    if (paint_link(ui, inside, {lx, ly},
                   in.english ? "Get directions \xE2\x86\x92" : "Построить маршрут \xE2\x86\x92",
                   card_id("location-card-route", m.id), "location-card-route", kCardLink, opacity))
      out.open_link = route_link(location.coordinates);
    // The seconds since the last update count on while the share runs and the line is seen.
    if (active && location.type == "location_live" && r.intersects(ui.clip_rect()) &&
        painter.is_visible())
      ctx.request_repaint_after(kLastUpdateTickSeconds);
    y += rows.details_h + 8.0f;
  }

  // The right end of the line sits 18 points below the details, on the card's bottom margin of 12.
  screens::message_metadata::paint_message_metadata(painter, m, in.english,
                                                    {card.max.x - 12.0f, y + 18.0f}, 1.0f);

  // The glass behind it all, grown a little under the pointer.
  bool hovered =
      out.response.hovered || (ctx.input().pointer && card.contains(*ctx.input().pointer));
  // The card counts as hovered when the pointer is merely inside it, also over the map or a link.
  // Bounds from the caller narrow that: the pointer must lie in them as well.
  if (hovered && in.hover_bounds && ctx.input().pointer)
    hovered = in.hover_bounds->contains(*ctx.input().pointer);
  const float hover = ctx.animate_bool(card_id("message-bubble-hover", m.id), hovered);
  // At full hover the glass is 1.018 times as large around the same centre, so a width of 380
  // becomes 386.84. Only the glass grows; the rows and the click areas keep their places.
  const float scale = std::max(1.0f + 0.018f * hover, 0.01f);
  const tk::Rect glass = tk::Rect::from_center_size(card.center(), card.size() * scale);
  if (painter.is_visible()) {
    // Moves between 0 and 1 with time. The message id shifts the sine, so neighbouring cards do
    // not shimmer in step.
    const float phase =
        static_cast<float>(std::sin(ctx.input().time * 1.4 + static_cast<double>(m.id))) * 0.5f +
        0.5f;
    painter.set(background, ui::materials::message_material_shape(
                                painter, glass, tk::CornerRadius::same(12.0f), m.outgoing, hover,
                                arrival.material_progress, phase, opacity, arrival.material_size,
                                std::clamp(arrival.afterglow + arrival.flash, 0.0f, 1.0f)));
  }
  if (screens::context_menu::context_menu_requested(out.response)) {
    out.context_menu_at = screens::context_menu::context_menu_position(out.response);
  } else if (const auto pointer = ctx.input().pointer;
             pointer && card.contains(*pointer) &&
             ctx.input().button_clicked(tk::PointerButton::secondary)) {
    // The map takes the pointer over most of the card: a right click on it is the card's too.
    out.context_menu_at = *pointer;
  }
  // Asks for the next frame only while the arrival or the hover is still between its ends; at rest
  // the card causes no repaint from here.
  if (arrival.opacity < 1.0f || (hover > 0.0f && hover < 1.0f)) ctx.request_repaint();
  // Spans the full width of the row, not just the card, with the measured height.
  out.row_rect = tk::Rect{row.min, {row.max.x, row.min.y + rows.height}};
  return out;
}

} // namespace location_ui
