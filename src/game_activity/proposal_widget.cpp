/*
 * Compares, stores and draws one question about a game found on the machine. The equality test and
 * the map key are both built from one split of a path into components, so the two agree on which
 * paths are the same. A record is written as a JSON object and read back from an object or an
 * array, and the language is checked after either form. Painting measures the texts first, places
 * the parts by hand inside the given area and reports the answer clicked in that frame.
 */
#include "game_activity/proposal_widget.hpp"

#include <algorithm>
#include <vector>

#include "common/json.hpp"

#include "client_core/localization.hpp"
#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "game_activity/artwork.hpp"
#include "ui/buttons.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

namespace game_activity {
namespace {

namespace jw = common::json_writer;
namespace sj = common::strict_json;
namespace tk = ui::toolkit;

constexpr float max_card_width = 390.0f;
constexpr float artwork_side = 40.0f;
constexpr float add_button_height = 34.0f; // the text button's own height

// The parts are views into `path`, so they must not outlive its text. "/a//b/./c/" gives "/", "a",
// "b" and "c". The root is a part of its own, which keeps "/a" apart from "a". A ".." stays as
// written, because dropping it with its parent could name another file across a symbolic link.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t pos = 0;
  // With `<=` a pass may start at the very end, as after a trailing slash; it finds an empty part
  // and adds nothing. An empty path gives no components.
  while (pos <= path.size()) {
    // `min` turns "not found" into the path's size, so the last part ends there and the next `pos`
    // ends the loop.
    const std::size_t slash = std::min(path.find('/', pos), path.size());
    const std::string_view part = path.substr(pos, slash - pos);
    // A leading "." of a relative path stays; elsewhere it names nothing.
    if (!part.empty() && (part != "." || (out.empty() && pos == 0))) out.push_back(part);
    pos = slash + 1;
  }
  return out;
}

} // namespace

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

std::string path_key(std::string_view path) {
  std::string key;
  // Splitting only drops characters, so the joined key is never longer than the path.
  key.reserve(path.size());
  for (const std::string_view part : components(path)) {
    // No separator goes before the first part or straight after the root: "/", "a" and "b" join to
    // "/a/b", not "//a/b".
    if (!key.empty() && key != "/") key += '/';
    key += part;
  }
  return key;
}

bool operator==(const ProposalWidget &a, const ProposalWidget &b) {
  return a.dark == b.dark && a.name == b.name && a.language == b.language &&
         same_path(a.path, b.path);
}

std::string_view proposal_title(bool english) {
  return english ? "Add detected game?" : "Добавить обнаруженную игру?";
}

bool ProposalWidget::append_json(std::string &out) const {
  // Checked before the writer exists, so a refused record leaves `out` as it was.
  if (!common::utf8::valid(path)) return false;
  jw::ObjectWriter w(out);
  w.string("name", name);
  w.string("path", path);
  w.string("language", language);
  w.boolean("dark", dark);
  w.close();
  return true;
}

bool ProposalWidget::english() const {
  return client_core::localization::app_language::from_code(language) ==
         client_core::localization::AppLanguage::English;
}

std::expected<ProposalWidget, std::string> ProposalWidget::from_json(const nlohmann::json &value) {
  ProposalWidget p;
  if (value.is_array()) {
    // The fields in their order.
    if (value.size() != 4)
      return std::unexpected("expected 4 fields, found " + std::to_string(value.size()));
    // The size and the types are settled before the `get` calls below, which would throw on
    // another type.
    for (std::size_t i = 0; i < 3; ++i)
      if (!value[i].is_string())
        return std::unexpected("field " + std::to_string(i) + " is not a string");
    if (!value[3].is_boolean()) return std::unexpected("field 3 is not a boolean");
    p.name = value[0].get<std::string>();
    p.path = value[1].get<std::string>();
    p.language = value[2].get<std::string>();
    p.dark = value[3].get<bool>();
  } else {
    auto reader = sj::ObjectReader::of(value);
    if (!reader) return std::unexpected(reader.error());
    // Each key is paired with the field it fills; the first one that fails ends the reading with
    // the reader's own error.
    for (auto [key, text] : {std::pair{"name", &p.name}, std::pair{"path", &p.path},
                             std::pair{"language", &p.language}}) {
      auto v = reader->required<std::string>(key);
      if (!v) return std::unexpected(v.error());
      *text = std::move(*v);
    }
    auto dark = reader->required<bool>("dark");
    if (!dark) return std::unexpected(dark.error());
    p.dark = *dark;
  }
  // Both forms meet here, so neither can bring in a language the card has no record for.
  if (p.language != "en" && p.language != "ru")
    return std::unexpected("unknown language `" + p.language + "`");
  return p;
}

std::optional<bool> ProposalWidget::paint(const ProposalWidget &proposal, tk::Ui &ui,
                                          const tk::Rect &area) {
  const bool en = proposal.english();
  // The outer `max` keeps the width at zero when the area's own width is negative.
  const float width = std::max(std::min(area.width(), max_card_width), 0.0f);
  tk::Context &ctx = ui.ctx();
  const tk::Visuals &visuals = ui.visuals();
  const float gap = ui.spacing().item_spacing.x;
  const tk::Color32 text = visuals.text_color();
  const tk::Color32 secondary = tk::Color32::from_rgb(108, 119, 132);

  // The picture, then the name over the path, both centred on one line.
  std::string shown_path;
  // Only the copy for display goes through the UTF-8 filter. The artwork call below gets the
  // path's own bytes, which still name the file.
  common::utf8::append_valid(shown_path, proposal.path);
  const float text_width = std::max(width - artwork_side - gap, 1.0f);
  const auto name = ctx.fonts().layout_text(
      proposal.name, tk::FontId{15.0f, tk::FontFamily::named(ui::emoji_fonts::kSansBold)}, text,
      text_width);
  const auto path = ctx.fonts().layout_text(shown_path, ui.style().font(tk::TextStyle::small),
                                            secondary, text_width);
  // The taller of picture and text sets the row, and the other is centred in it. With a name 18
  // high and a path 14 high, `lines` is 34 and `row` is 40, so the text starts 3 points down.
  const float lines = name->size().y + 2.0f + path->size().y;
  const float row = std::max(artwork_side, lines);
  const tk::Vec2 top = area.min;
  {
    tk::Ui picture =
        ui.child_ui(tk::Rect::from_min_size({top.x, top.y + (row - artwork_side) * 0.5f},
                                            {artwork_side, artwork_side}),
                    tk::Layout::top_down(), ui.make_id("game-proposal-artwork"));
    artwork::paint(picture, "", proposal.name, std::filesystem::path(proposal.path),
                   {artwork_side, artwork_side});
  }
  const float text_x = top.x + artwork_side + gap;
  const float text_y = top.y + (row - lines) * 0.5f;
  ui.painter().galley({text_x, text_y}, name, text);
  ui.painter().galley({text_x, text_y + name->size().y + 2.0f}, path, secondary);

  // The two answers under it, 6 points down.
  std::optional<bool> decision;
  const float buttons_y = top.y + row + 6.0f;
  const std::string_view add = en ? "Add to catalog" : "Добавить в каталог";
  const std::string_view dismiss = en ? "Dismiss" : "Отклонить";
  tk::Ui add_ui =
      ui.child_ui(tk::Rect::from_min_size({top.x, buttons_y}, {width, add_button_height}),
                  tk::Layout::left_to_right(tk::Align::min), ui.make_id("game-proposal-add-row"));
  if (::buttons::text_button(add_ui, add, true, "game-proposal-add").clicked) decision = true;
  // "Dismiss" beside it, or on the next line when the card is too narrow for both.
  const tk::Vec2 padding = ui.spacing().button_padding;
  // Measured before it is drawn, because the size decides which line the button goes on.
  const auto dismiss_text =
      ctx.fonts().layout_text(dismiss, ui.style().font(tk::TextStyle::button), text);
  const tk::Vec2 dismiss_size{
      dismiss_text->size().x + padding.x * 2.0f,
      std::max(dismiss_text->size().y + padding.y * 2.0f, ui.spacing().interact_size.y)};
  tk::Vec2 dismiss_at{add_ui.min_rect().max.x + gap,
                      buttons_y + std::max(add_button_height - dismiss_size.y, 0.0f) * 0.5f};
  float bottom = buttons_y + add_button_height;
  // With a card 200 wide, an "Add" button 150 wide, a gap of 8 and a "Dismiss" 70 wide, the right
  // edge would be 228, so "Dismiss" moves down to the left edge and `bottom` grows with it.
  if (dismiss_at.x + dismiss_size.x > top.x + width) {
    dismiss_at = {top.x, bottom + ui.spacing().item_spacing.y};
    bottom = dismiss_at.y + dismiss_size.y;
  }
  tk::Ui dismiss_ui = ui.child_ui(tk::Rect::from_min_size(dismiss_at, dismiss_size),
                                  tk::Layout::top_down(), ui.make_id("game-proposal-dismiss-row"));
  if (dismiss_ui.button(dismiss).clicked) decision = false;

  // The parts were placed by hand in child regions; this claims their whole rectangle in the
  // parent, so that what the parent lays out next starts below the card.
  ui.allocate_rect(tk::Rect{top, {top.x + width, bottom}}, tk::Sense::hover());
  return decision;
}

} // namespace game_activity
