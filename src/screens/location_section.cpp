// The map section of the user card and the chat info: its marker loads and its drawing.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/platform_adapter.hpp"
#include "client_core/service/client_core.hpp"
#include "screens/location_ui.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

namespace location_ui {

namespace tk = ui::toolkit;

namespace {

constexpr std::string_view kCopyright = "https://www.openstreetmap.org/copyright";

tk::FontId section_font(float size) { return tk::FontId{size, tk::FontFamily::proportional()}; }

} // namespace

// Compares the two lists by user id alone, so a change of position does not count and advance
// leaves the view as it is while people move. With {1, 2} shown, an arrived {2, 1} answers false,
// while {1, 3} and {1} answer true.
bool other_people(std::span<const SectionMarker> shown, std::span<const SectionMarker> arrived) {
  if (shown.size() != arrived.size()) return true;
  // A set of the shown people, so a long list from the server is not scanned once per marker.
  std::unordered_set<int64_t> people;
  people.reserve(shown.size());
  for (const SectionMarker &m : shown)
    people.insert(m.public_user_id);
  return std::ranges::any_of(
      arrived, [&](const SectionMarker &m) { return !people.contains(m.public_user_id); });
}

// Called inside the job that advance spawns. An account that cannot be opened and a failed request
// both give the empty list, so the caller cannot tell them from a subject without markers.
SectionMarkers load_section_markers(const screens::account_guard::AccountTarget &account,
                                    int64_t subject_id, bool is_chat) {
  auto core = screens::account_guard::open_for(account);
  if (!core) return {};
  // The chat id belongs in the first argument and the user id in the second, with the other left
  // empty; swapped, the request would be for another subject.
  auto markers = is_chat ? core->location_markers(subject_id, std::nullopt)
                         : core->location_markers(std::nullopt, subject_id);
  if (!markers) return {};
  SectionMarkers out;
  out.reserve(markers->size());
  for (auto &m : *markers)
    out.push_back({m.public_user_id, std::move(m.name), m.coordinates});
  return out;
}

// Reads section_markers, so a new list must be stored before the call. Both callers make sure that
// it holds at least one marker.
void SectionMap::fit(float width) {
  std::vector<Coordinates> points;
  points.reserve(section_markers.size());
  for (const SectionMarker &m : section_markers)
    points.push_back(m.coordinates);
  // The map's 165 points less 32 are the fitted height.
  map.fit_points(points, std::max(width, 64.0f), map_height);
}

// One step per frame: reset for a new subject, take a finished load, then start the next one if it
// is due. In that order one frame can do both, and marker_receiver keeps it to a single load at a
// time. The result is true while a load is under way.
bool SectionMap::advance(int64_t subject_id, bool is_chat, bool may_load, double now, float width,
                         const screens::account_guard::AccountTarget &account, const Spawn &spawn,
                         std::function<void()> wake) {
  // The fresh value also drops the receiver of a load still running, so a load begun for the
  // former id cannot deliver its markers under the new one.
  if (subject != subject_id) {
    *this = SectionMap{};
    subject = subject_id;
  }
  if (marker_receiver) {
    auto arrived = marker_receiver->try_recv();
    if (arrived) {
      // Compared before the assignment replaces the old list, and fitted after it. An empty answer
      // clears the markers but leaves the view alone.
      const bool refit = !arrived->empty() && other_people(section_markers, *arrived);
      section_markers = std::move(*arrived);
      if (refit) fit(width);
      marker_receiver.reset();
    } else if (arrived.error() == common::channel::TryRecvError::disconnected) {
      section_markers.clear();
      marker_receiver.reset();
    }
  }
  if (!marker_receiver && may_load && now >= next_refresh && spawn) {
    // Counted from the start of the load, not its end: when a load takes longer than
    // refresh_seconds, the next can start in the very frame that takes its answer.
    next_refresh = now + refresh_seconds;
    auto [sender, receiver] = common::channel::Channel<SectionMarkers>::unbounded();
    marker_receiver.emplace(std::move(receiver));
    // A thread the system refuses drops the sender with the job: the next frame reads the load
    // as lost and shows no markers until a later one succeeds.
    (void)spawn([sender = std::move(sender), account, subject_id, is_chat,
                 wake = std::move(wake)]() mutable {
      (void)sender.send(load_section_markers(account, subject_id, is_chat));
      if (wake) wake();
    });
  }
  return marker_receiver.has_value();
}

// The result holds a text only when the attribution link was clicked and could not be opened. A
// failed load is not reported here; it leaves the map without markers.
std::optional<std::string> SectionMap::show(tk::Ui &ui, int64_t subject_id, bool is_chat,
                                            bool may_load,
                                            const screens::account_guard::AccountTarget &account,
                                            bool english, const Spawn &spawn,
                                            std::function<void()> wake) {
  tk::Context &ctx = ui.ctx();
  const float width = std::max(ui.available_size().x, 1.0f);
  // Runs before the drawing below, so a list that came in since the last frame is already on the
  // map in this one.
  advance(subject_id, is_chat, may_load, ctx.input().time, width, account, spawn, std::move(wake));
  // Loads start only from a drawn frame, so an idle window needs this repaint for the next refresh
  // to happen.
  ctx.request_repaint_after(refresh_seconds);

  const tk::Color32 ink = ui.visuals().text_color();
  const std::string_view heading =
      is_chat ? (english ? "Participants\xE2\x80\x99 locations" : "Геопозиция участников")
              : (english ? "Location" : "Геопозиция");
  {
    auto galley = ctx.fonts().layout_text(heading, section_font(14.0f), ink);
    const tk::Rect at = ui.allocate_space({width, galley->size().y});
    ui.painter().galley(at.min, galley, ink);
  }
  map.markers.clear();
  for (const SectionMarker &m : section_markers)
    map.markers.emplace_back(m.name, m.coordinates);
  (void)map.show(ui, std::nullopt, false, map_height);

  std::optional<std::string> failed;
  {
    auto galley = ctx.fonts().layout_text("\xC2\xA9 OpenStreetMap contributors",
                                          section_font(11.5f), ui.visuals().hyperlink_color);
    const tk::Response link = ui.allocate_response(galley->size(), tk::Sense::click_only());
    ui.painter().galley(link.rect.min, galley, ui.visuals().hyperlink_color);
    if (link.hovered) ctx.set_cursor_icon(tk::CursorIcon::pointing_hand);
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "section-map-attribution", link);
    if (link.clicked)
      if (auto opened = platform_adapter::open_web_link(kCopyright, "open the link"); !opened)
        failed = std::move(opened.error());
  }
  if (!section_markers.empty()) {
    const tk::Response all = buttons::text_button(
        ui, english ? "Show all locations" : "Показать все точки", true, "section-map-show-all");
    if (all.clicked) {
      // The map was already drawn above with the old view; the fitted one needs another frame,
      // hence the repaint request.
      fit(width);
      ctx.request_repaint();
    }
  } else {
    const tk::Response none = ui.colored_label(
        ui.visuals().weak_text(), english ? "No locations available" : "Нет доступных геопозиций");
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "section-map-empty", none);
  }
  return failed;
}

} // namespace location_ui
