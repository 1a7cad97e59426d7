#include "game_activity/proposal_widget.hpp"

#include <algorithm>
#include <vector>

#include "common/json.hpp"

#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

namespace game_activity {
namespace {

namespace jw = common::json_writer;
namespace sj = common::strict_json;
namespace tk = ui::toolkit;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t pos = 0;
  while (pos <= path.size()) {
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
  key.reserve(path.size());
  for (const std::string_view part : components(path)) {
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
  return english ? "Add detected game?" : "Добавить найденную игру?";
}

bool ProposalWidget::append_json(std::string &out) const {
  if (!common::utf8::valid(path)) return false;
  jw::ObjectWriter w(out);
  w.string("name", name);
  w.string("path", path);
  w.string("language", language);
  w.boolean("dark", dark);
  w.close();
  return true;
}

std::expected<ProposalWidget, std::string> ProposalWidget::from_json(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(reader.error());
  ProposalWidget p;
  for (auto [key, text] : {std::pair{"name", &p.name}, std::pair{"path", &p.path},
                           std::pair{"language", &p.language}}) {
    auto v = reader->required<std::string>(key);
    if (!v) return std::unexpected(v.error());
    *text = std::move(*v);
  }
  if (p.language != "en" && p.language != "ru")
    return std::unexpected("unknown language `" + p.language + "`");
  auto dark = reader->required<bool>("dark");
  if (!dark) return std::unexpected(dark.error());
  p.dark = *dark;
  return p;
}

std::optional<bool> ProposalWidget::paint(const ProposalWidget &proposal, tk::Ui &ui,
                                          const tk::Rect &area) {
  const bool en = proposal.english();
  const float width = std::min(area.width(), 390.0f);
  const tk::Rect card = tk::Rect::from_min_size(area.min, {width, area.height()});
  tk::Painter painter = ui.painter().with_clip_rect(card);
  const tk::Color32 text =
      proposal.dark ? tk::Color32::from_rgb(232, 240, 250) : tk::Color32::from_rgb(22, 30, 42);
  const tk::Color32 weak =
      proposal.dark ? tk::Color32::from_rgb(150, 164, 182) : tk::Color32::from_rgb(92, 104, 120);
  painter.text({card.min.x, card.min.y + 24.0f}, {0, 0}, proposal.name,
               tk::FontId{15.0f, tk::FontFamily::proportional()}, text);
  painter.text({card.min.x, card.min.y + 46.0f}, {0, 0}, proposal.path,
               tk::FontId{11.0f, tk::FontFamily::proportional()}, weak);

  std::optional<bool> decision;
  const tk::FontId label{12.5f, tk::FontFamily::proportional()};
  float left = card.min.x;
  const float top = std::min(card.min.y + 72.0f, card.max.y - 30.0f);
  for (const bool accept : {true, false}) {
    const std::string_view caption =
        accept ? (en ? "Add to catalog" : "Добавить в каталог") : (en ? "Dismiss" : "Отклонить");
    const float w = ui.ctx().fonts().layout_text(caption, label, text)->size().x + 24.0f;
    const tk::Rect place = tk::Rect::from_min_size({left, top}, {w, 30.0f});
    left = place.max.x + 8.0f;
    const tk::Response response =
        ui.interact(place, ui.make_id(accept ? "proposal-accept" : "proposal-dismiss"),
                    tk::Sense::click_only());
    tk::Color32 fill = accept ? tk::Color32::from_rgb(42, 139, 224)
                              : (proposal.dark ? tk::Color32::from_rgb(52, 62, 76)
                                               : tk::Color32::from_rgb(226, 232, 240));
    if (response.hovered) fill = fill.gamma_multiply(1.12f);
    painter.rect_filled(place, tk::CornerRadius::same(std::uint8_t{8}), fill);
    painter.text(place.center(), {0.5f, 0.5f}, caption, label, accept ? tk::kWhite : text);
    if (response.clicked) decision = accept;
  }
  return decision;
}

} // namespace game_activity
