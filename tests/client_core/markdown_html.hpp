#pragma once
// Renders scanner events as CommonMark's reference HTML, so the scanner can be compared with
// the CommonMark examples and with an independent parser.

#include "client_core/markdown.hpp"

#include <string>
#include <vector>

namespace velmora::testing {

std::string render_html(const std::vector<client_core::markdown::Event> &events);

// The events a scan for code and links promises, picked out of a full scan's: code block starts
// and ends, code leaves, link, image and table starts and ends.
std::vector<client_core::markdown::Event>
code_and_link_events(std::vector<client_core::markdown::Event> events);

} // namespace velmora::testing
