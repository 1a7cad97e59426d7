// The "Add detected game?" card, drawn in the main window and on the desktop widget; its record.
//
// Two proposals are the same when their theme, name and language are equal and their paths
// have the same components ("a//b" and "a/b" name one file). The reader takes the object (unknown
// keys skipped) or the array of the four fields in order, and refuses missing keys, wrong types
// and a language other than "en" or "ru".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ui::toolkit {
class Ui;
struct Rect;
} // namespace ui::toolkit

namespace game_activity {

struct ProposalWidget {
  std::string name;
  std::string path;
  std::string language = "en"; // "en" or "ru"
  bool dark = false;

  friend bool operator==(const ProposalWidget &a, const ProposalWidget &b);

  // As the interface reads a language code: "en", "en-us" or "english" in any case, trimmed.
  bool english() const;
  // False when the path is not UTF-8, which JSON cannot carry.
  bool append_json(std::string &out) const;
  static std::expected<ProposalWidget, std::string> from_json(const nlohmann::json &value);

  // Draws the card (at most 390 points wide) in `area`: accept (true), dismiss (false) or none.
  static std::optional<bool> paint(const ProposalWidget &proposal, ui::toolkit::Ui &ui,
                                   const ui::toolkit::Rect &area);
};

// Equal paths component by component: repeated and trailing separators and inner "." parts do
// not count.
bool same_path(std::string_view a, std::string_view b);
// The components `same_path` compares, joined by single "/" (a leading "/" kept): a map key under
// which equal paths meet.
std::string path_key(std::string_view path);

// The card's title in the proposal's language.
std::string_view proposal_title(bool english);

} // namespace game_activity
