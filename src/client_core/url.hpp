// A WHATWG absolute-URL check (no base URL), for link targets.
//
// It follows the URL Standard's basic parser far enough to tell whether a text parses as an
// absolute URL and what its scheme and credentials are: input trimming, the scheme, special
// authorities with the host parser (percent-decoding, UTS #46 through ICU, forbidden code
// points, IPv4 and IPv6), opaque hosts of other schemes, and ports. Paths, queries and fragments
// never fail under the standard, so they are not built. "file" URLs are outside its scope and
// give none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace client_core::url {

struct AbsoluteUrl {
  std::string scheme;           // lower case, without ":"
  bool has_credentials = false; // a non-empty user name or password
  // The serialised host, one text per host however it was written: a domain in lower-case ASCII,
  // IPv4 in dotted decimal, IPv6 in brackets in its canonical form ("[::1]"), an opaque host with
  // controls and non-ASCII bytes percent-encoded; empty when the URL has none.
  std::string host;
  std::optional<uint16_t> port; // none when absent or the scheme's default
};

// None when the text is not an absolute URL (or not UTF-8, or a "file" URL).
std::optional<AbsoluteUrl> parse_absolute(std::string_view text);

// The text as the URL parser reads it: leading and trailing C0 controls and spaces gone, tabs and
// line breaks gone everywhere. For handing a user's address to a parser that refuses them.
std::string strip_url_input(std::string_view text);

} // namespace client_core::url
