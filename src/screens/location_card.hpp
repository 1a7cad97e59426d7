// The location card of a chat message: a glass card with the message's headers, a title row, a
// live map of the place (only while on screen), the coordinates and details, the links "Open on
// map →" and "Get directions →" and the time and status. The card maps of all cards share one
// cache of at most 32 (`CardMaps`, in the toolkit's memory), cleared, not trimmed, when a 33rd
// message shows. The route link "qiv-route:{lat},{lon}" is written with 7 decimals and read back
// strictly by `route_destination`. Interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "records/location_types.hpp"
#include "screens/location_map.hpp"
#include "screens/message_bubble.hpp"

namespace location_ui {

using location_types::Location;

inline constexpr std::size_t kMaxCardMaps = 32;
inline constexpr float kCardMapHeight = 170.0f;
// The map's room with its zoom row, reserved also while the card is off screen.
inline constexpr float kCardMapRoom = 204.0f;
inline constexpr std::int64_t kStaleAfterSeconds = 120;
// A running live card's halo is redrawn this often while it is on screen and animations run;
// its "Last update" seconds once a second while that line is on screen.
inline constexpr double kPulseFrameSeconds = 0.1;
inline constexpr double kLastUpdateTickSeconds = 1.0;
inline constexpr std::string_view kOpenStreetMapSite = "https://www.openstreetmap.org";

// A card's map, locked for the whole of its drawing.
struct CardMap {
  std::mutex lock;
  Map map;
};

// The card maps by message local id, with the point each was last centred on.
struct CardMaps {
  std::mutex lock;
  std::unordered_map<std::int64_t, std::pair<Coordinates, std::shared_ptr<CardMap>>> maps;
  std::size_t clears = 0; // how often it was emptied (tests)
};

// The one cache in the toolkit's memory of this context.
std::shared_ptr<CardMaps> card_maps(ui::toolkit::Context &ctx);
// The message's map: new at zoom 14 on the point, or centred again at zoom 14 when the point
// moved; the cache is cleared first when it holds 32 others.
std::shared_ptr<CardMap> card_map(CardMaps &maps, std::int64_t message_id,
                                  const Coordinates &point);

// A live location not stopped whose expiry (when it has one) lies after `now`.
bool live_active(const Location &location, std::int64_t now);
// The place name when it is not blank, else the kind's title.
std::string card_title(const Location &location, bool active, bool english);
// "{label}: {age} s" with " · no recent location" past 120 s; a fix in the future is 0 s old.
std::string last_update_text(const Coordinates &point, std::int64_t now, bool english);
// "{label}: ±{metres} m" with the metres rounded to a whole number, halves away from zero.
std::string card_accuracy_text(double metres, bool english);
// "qiv-route:{lat},{lon}" and the OpenStreetMap link, 7 decimals each.
std::string route_link(const Coordinates &point);
std::string external_map_link(const Coordinates &point);
// The destination of a route link: exact prefix, two decimal numbers as written, a valid point;
// stamped `now` (none: the current time).
std::optional<Coordinates> route_destination(std::string_view link,
                                             std::optional<std::int64_t> now = std::nullopt);

// What the card is drawn with beyond the message.
struct CardInputs {
  bool english = true;
  std::optional<std::pair<std::string, std::string>> reply; // author, text
  float max_width = 560;
  float available_width = 560;
  float column_factor = 0; // 0 or 1
  double age = 10;         // seconds since the message arrived
  ui::toolkit::Color32 tint = ui::toolkit::Color32::from_rgb(42, 139, 224);
  std::optional<ui::toolkit::Rect> hover_bounds;
};

// The card's width C and its row's height, as the timeline lays it out.
float card_width(const CardInputs &inputs);
float card_row_height(ui::toolkit::Context &ctx, const client_core::models::Message &message,
                      const Location &location, const CardInputs &inputs);

// Draws the card in `row`; a clicked link comes back as `open_link`.
screens::message_bubble::MessageBubbleResponse
message_card(ui::toolkit::Ui &ui, const client_core::models::Message &message,
             const Location &location, const CardInputs &inputs, ui::toolkit::Rect row);

} // namespace location_ui
