#pragma once
// Renders scanner events as CommonMark's reference HTML, so the scanner can be compared with
// the CommonMark examples and with an independent parser.

#include "client_core/markdown.hpp"

#include <string>
#include <vector>

namespace velmora::testing {

std::string render_html(const std::vector<client_core::markdown::Event> &events);

} // namespace velmora::testing
