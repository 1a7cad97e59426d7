// Links in plain message text: the one link detector of the program and the first link of a text.
//
// A link is an explicit "http://" or "https://" address, or a bare domain name (with an optional
// port, path, query or fragment), found token by token between white space with surrounding
// punctuation stripped. Spans are byte ranges on character boundaries, in text order, never
// overlapping. The scan is linear in the text and allocates only the spans it returns. Pure: no
// toolkit, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui::links {

struct UrlSpan {
  std::size_t start = 0; // byte offset of the link as written
  std::size_t end = 0;   // exclusive
  std::string url;       // as written with a scheme, else "https://" and the text
  friend bool operator==(const UrlSpan &, const UrlSpan &) = default;
};

std::vector<UrlSpan> url_spans(std::string_view text);

// The url of the first span.
std::optional<std::string> first_url(std::string_view text);

// One dot-separated label of a bare host: letters, digits (any script) and inner hyphens; a
// top-level label must be "xn--" and two more bytes, or 2 to 24 letters.
bool valid_domain_label(std::string_view label, bool is_last);

} // namespace ui::links
