/*
 * Paints a game activity as a framed card and decides whose activity gets one. draw_card is the
 * shared painter: local_card feeds it the activity that local_activity builds from the selected
 * game, and member_card either hands over to local_card or passes on a remote user's activity. The
 * drawing functions that return bool give false before painting anything when there is no
 * activity. users_with_cards draws nothing; it merges the remote entries and the own id into one
 * ordered list for callers to walk.
 */
#include "game_activity/game_card.hpp"

#include <algorithm>
#include <cstdio>

#include "game_activity/artwork.hpp"
#include "game_activity/game_activity_ui.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

namespace game_activity {

using client_core::game_activity::GameActivity;
using client_core::game_activity::GamePlatform;
using client_core::game_activity::GameState;
namespace tk = ui::toolkit;

namespace {

constexpr tk::Color32 kGrey = tk::Color32::from_rgb(108, 119, 132);
constexpr std::string_view kSeparator = " \xC2\xB7 "; // " · "

// One wrapped line of text in the column.
void text_line(tk::Ui &ui, std::string_view text, float size, tk::Color32 colour,
               bool bold = false) {
  // At least one point of wrap width, so a column squeezed to nothing never hands the layout a
  // zero or negative width.
  const float wrap = std::max(ui.available_size().x, 1.0f);
  const tk::FontFamily family =
      bold ? tk::FontFamily::named(ui::emoji_fonts::kSansBold) : tk::FontFamily::proportional();
  // Laid out before any space is taken, because the height depends on how the text wraps; the
  // space claimed is then exactly the size of the galley painted into it.
  auto galley = ui.ctx().fonts().layout_text(text, tk::FontId{size, family}, colour, wrap);
  const tk::Rect at = ui.allocate_space(galley->size());
  ui.painter().galley(at.min, galley, colour);
}

} // namespace

std::string elapsed_text(std::uint32_t seconds) {
  char out[32];
  // Minutes are the whole minutes left after full hours: 7384 seconds make 123 minutes, 123 % 60
  // is 3, so the text is "02:03:04". The largest 32-bit value gives "1193046:28:15", well within
  // the buffer.
  std::snprintf(out, sizeof out, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return out;
}

std::string_view platform_name(GamePlatform platform) {
  // Without a default label, a compiler that checks switches over enums can point at an enumerator
  // left out here. A value outside the list falls through to the empty view, and draw_card then
  // prints its row with nothing after the separator.
  switch (platform) {
  case GamePlatform::steam:
    return "Steam";
  case GamePlatform::epic_games:
    return "Epic Games";
  case GamePlatform::gog:
    return "GOG";
  case GamePlatform::xbox:
    return "Xbox";
  case GamePlatform::battle_net:
    return "Battle.net";
  case GamePlatform::prism_launcher:
    return "Prism Launcher";
  case GamePlatform::multi_mc:
    return "MultiMC";
  case GamePlatform::android:
    return "Android";
  case GamePlatform::minecraft_launcher:
    return "Minecraft Launcher";
  case GamePlatform::modrinth:
    return "Modrinth";
  case GamePlatform::curse_forge:
    return "CurseForge";
  }
  return {};
}

// The views point at string literals, so callers may keep them for as long as they like.
std::string_view state_label(GameState state, bool english) {
  switch (state) {
  case GameState::running:
    return english ? "Game running" : "Игра запущена";
  case GameState::foreground:
    return english ? "Game in foreground" : "Активное игровое окно";
  case GameState::background:
    return english ? "Game in background" : "Игра в фоне";
  }
  return {};
}

void draw_card(tk::Ui &ui, bool english, const GameActivity &activity, bool compact,
               const std::optional<std::filesystem::path> &executable) {
  const std::string_view state = state_label(activity.state, english);
  ui.add_space(6.0f);
  const tk::Visuals &v = ui.visuals();
  tk::Frame frame;
  frame.inner_margin = tk::Margin::same(10.0f);
  frame.corner_radius = tk::CornerRadius::same(std::uint8_t{12});
  frame.fill = v.faint_bg_color;
  frame.stroke = v.widgets.noninteractive.bg_stroke;
  const tk::Response shown =
      frame
          .show(ui,
                [&](tk::Ui &card) {
                  // The card spans the column whatever its text.
                  card.allocate_space({std::max(card.available_size().x, 1.0f), 0.0f});
                  const float width = card.available_size().x;
                  card.horizontal([&](tk::Ui &row) {
                    // The width is taken inside the 10-point margins, so a full card in a column
                    // of 225 points measures about 205 here and gets the small artwork too.
                    const bool small = compact || width < 210.0f;
                    const artwork::Size box =
                        small ? artwork::Size{42.0f, 58.0f} : artwork::Size{76.0f, 108.0f};
                    artwork::paint(row, activity.game_id, activity.name, executable, box);
                    // One item spacing is held back from what the artwork left over, and the floor
                    // of zero keeps a very narrow row from giving the text a negative width.
                    const float column =
                        std::max(0.0f, row.available_size().x - row.spacing().item_spacing.x);
                    // The height of the text is not known yet, so the child gets an area far
                    // taller than it needs. The row learns the real height from the allocate_space
                    // call after the last line.
                    const tk::Rect area =
                        tk::Rect::from_min_size(row.cursor().min, {column, 10000.0f});
                    tk::Ui text = row.child_ui(area, tk::Layout::top_down());
                    text.style_mut().spacing.item_spacing.y = 2.0f;
                    text_line(text, activity.name, compact ? 14.0f : 18.0f, v.text_color(), true);
                    const float small_size = text.style().text_styles[0].size + 1.5f;
                    // Tests presence, not value: a game started this second has zero seconds and
                    // still shows "00:00:00".
                    if (activity.elapsed_secs) {
                      text_line(text,
                                std::string(english ? "In game" : "В игре") +
                                    std::string(kSeparator) + elapsed_text(*activity.elapsed_secs),
                                12.5f, kGrey);
                      // The clock counts whole seconds, so one repaint a second is enough to keep
                      // it moving; a card without a clock asks less often.
                      text.ctx().request_repaint_after(1.0);
                    } else {
                      text.ctx().request_repaint_after(4.0);
                    }
                    if (activity.platform)
                      text_line(text,
                                std::string(english ? "Platform" : "Платформа") +
                                    std::string(kSeparator) +
                                    std::string(platform_name(*activity.platform)),
                                small_size, kGrey);
                    text_line(text, state, small_size, kGrey);
                    if (activity.automatic) {
                      tk::Frame badge;
                      badge.inner_margin = tk::Margin{6.0f, 6.0f, 2.0f, 2.0f};
                      badge.corner_radius = tk::CornerRadius::same(std::uint8_t{8});
                      badge.fill = v.widgets.inactive.weak_bg_fill;
                      text.horizontal([&](tk::Ui &line) {
                        badge.show(line, [&](tk::Ui &inside) {
                          text_line(inside,
                                    english ? "Detected automatically" : "Определено автоматически",
                                    small_size, v.text_color());
                        });
                      });
                    }
                    // Claims the height the text really used, so that the row and the frame around
                    // it grow with the column. Without it the frame would not account for text
                    // taller than the artwork.
                    row.allocate_space({column, text.min_rect().height()});
                  });
                })
          .response;
  // The probe name is built only while recording, which spares ordinary frames the string work.
  if (ui::probe::recording(ui.ctx()))
    ui::probe::record(ui.ctx(),
                      std::string(compact ? "game-card-compact#" : "game-card#") + activity.game_id,
                      shown);
}

// ---- the own card ------------------------------------------------------------------------------

std::optional<GameActivity> GameActivityUi::local_activity() const {
  const RunningGame *game = selected();
  if (game == nullptr) return std::nullopt;
  GameActivity activity;
  activity.game_id = game->game.id;
  activity.name = game->game.name;
  activity.state = game->state;
  activity.platform = game->game.platform;
  // Clamped as a signed 64-bit value before it is narrowed. A start five seconds ahead of now()
  // gives 0 this way, where a bare cast of -5 would give 4294967291.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now() - game->started).count();
  activity.elapsed_secs = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(secs, 0, client_core::game_activity::max_elapsed_secs));
  activity.automatic = game->game.automatic;
  return activity;
}

bool GameActivityUi::local_card(tk::Ui &ui, bool english, bool compact) const {
  const auto activity = local_activity();
  if (!activity) return false;
  const RunningGame *game = selected();
  std::optional<std::filesystem::path> exe;
  // An empty path is passed on as no path at all, so the artwork code sees one form of "unknown
  // executable".
  if (game != nullptr && !game->exe.empty()) exe = game->exe;
  draw_card(ui, english, *activity, compact, exe);
  return true;
}

std::vector<int64_t> users_with_cards(const GameActivityUi &games, std::optional<int64_t> own_id) {
  std::vector<int64_t> users;
  // One instant serves the whole loop, so all entries are judged against the same moment; an entry
  // that expires exactly then is already out.
  const Instant at = games.now();
  // Comparing with users.back() drops only adjacent repeats, and the lower_bound below needs
  // ascending ids, so this relies on `remote` being walked in order of key.first. Entries for
  // users 7, 7 and 9 give 7, 9; an own id of 8 then goes between them.
  for (const auto &[key, game] : games.remote)
    if (game.expires_at > at && key.first != own_id && (users.empty() || users.back() != key.first))
      users.push_back(key.first);
  // Remote entries under the own id were skipped above, so only a local activity can put that id
  // in the list.
  if (own_id && games.local_activity()) {
    const auto place = std::ranges::lower_bound(users, *own_id);
    if (place == users.end() || *place != *own_id) users.insert(place, *own_id);
  }
  return users;
}

bool member_card(const GameActivityUi &games, tk::Ui &ui, bool english, int64_t user,
                 std::optional<int64_t> own_id, bool blocked, bool compact) {
  if (blocked) return false;
  // The own id ends here whatever the result: with no game selected there is no card, even if a
  // remote activity exists under the same id.
  if (own_id && *own_id == user) return games.local_card(ui, english, compact);
  const auto activity = games.remote_activity(user);
  if (!activity) return false;
  // Another user's executable is theirs: it never reaches this machine's picture lookup.
  draw_card(ui, english, *activity, compact, std::nullopt);
  return true;
}

} // namespace game_activity
