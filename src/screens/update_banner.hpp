// The update banner's words: the title, subtitle and hover text the strip at the top of the chat
// list shows for an update status, none in the states that show no banner.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/update_state.hpp"

namespace screens::update_banner {

inline constexpr float banner_height = 58;
inline constexpr float space_below = 8;
inline constexpr std::size_t subtitle_chars = 54;

struct BannerTexts {
  std::string title;
  std::string subtitle;
  std::string hover;
  bool reacts_to_hover = false;
  bool activity_dots = false; // while downloading
};

// The interface language's text of a Russian and English pair.
using Translate = std::function<std::string(std::string_view russian, std::string_view english)>;

std::optional<BannerTexts> banner_texts(const app::update_state::UpdateStatus &status,
                                        const Translate &tr);

// The lines of a release: version, channel, build (or build date) and notes.
std::string release_hover_text(const app::update_manifest::UpdateManifest &manifest);

} // namespace screens::update_banner
