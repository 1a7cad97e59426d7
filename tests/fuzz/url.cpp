// The absolute-URL check for link targets and origins: a host serialises to one printable ASCII
// form, which parses again to itself, and other spellings of an IPv6 address give the same form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client_core/formatting.hpp"
#include "client_core/url.hpp"
#include "fuzz_support.hpp"

namespace url = client_core::url;
using velmora::fuzz::check;

namespace {

// Splits at each colon and keeps empty pieces between colons. Empty text gives no pieces at all,
// not one empty piece; the left side of "::1" relies on that to count as zero groups.
std::vector<std::string> split_colons(std::string_view text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    // For the last piece the colon is npos, and substr cuts the oversized count at the end of the
    // text.
    pieces.emplace_back(text.substr(start, colon - start));
    if (colon == std::string_view::npos) return pieces;
    start = colon + 1;
  }
}

// "[::1]" as "[0000:0000:0000:0000:0000:0000:0000:0001]" in upper case.
std::string spelled_out(std::string_view host) {
  // Drops the brackets, so the host must have one at each end.
  const std::string_view inner = host.substr(1, host.size() - 2);
  // Without a gap the whole text goes into the split below and has to hold all eight groups
  // itself.
  const std::size_t gap = inner.find("::");
  std::vector<std::string> pieces = split_colons(inner.substr(0, gap));
  if (gap != std::string_view::npos) {
    const std::vector<std::string> tail = split_colons(inner.substr(gap + 2));
    // Fills the gap with zeros. "2001:db8::1" has two pieces before and one after: resizing to 7
    // adds five zeros, and the tail makes eight.
    pieces.resize(8 - tail.size(), "0");
    pieces.insert(pieces.end(), tail.begin(), tail.end());
  }
  std::string out = "[";
  for (std::string &piece : pieces) {
    std::transform(piece.begin(), piece.end(), piece.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
    // Pads to four digits, so "DB8" becomes "0DB8". The min keeps the unsigned subtraction from
    // wrapping on a longer piece.
    out += std::string(4 - std::min<std::size_t>(piece.size(), 4), '0') + piece + ":";
  }
  // The last group's trailing colon becomes the closing bracket.
  out.back() = ']';
  return out;
}

// Builds a new URL from the scheme, the given host and the port, then parses it. The host is a
// separate argument so that another spelling can be tried; credentials and path are not carried
// over.
std::optional<url::AbsoluteUrl> reparsed(const url::AbsoluteUrl &parsed, std::string_view host) {
  std::string text = parsed.scheme + "://" + std::string(host);
  if (parsed.port) text += ":" + std::to_string(*parsed.port);
  return url::parse_absolute(text + "/");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  (void)client_core::formatting::safe_url(text);
  const auto parsed = url::parse_absolute(text);
  if (!parsed || parsed->host.empty()) return 0;
  // Leaves out the space, control characters, DEL and bytes from 0x80 up, whether char is signed
  // or not.
  check(std::all_of(parsed->host.begin(), parsed->host.end(),
                    [](char c) { return c > 0x20 && c < 0x7F; }),
        "a serialised host is printable ASCII");
  const auto again = reparsed(*parsed, parsed->host);
  check(again && again->scheme == parsed->scheme && again->host == parsed->host &&
            again->port == parsed->port && !again->has_credentials,
        "a serialised host parses again to itself");
  // The bracket marks an IPv6 host; names and IPv4 addresses have no second spelling to try here.
  if (parsed->host.starts_with('[')) {
    const auto spelled = reparsed(*parsed, spelled_out(parsed->host));
    check(spelled && spelled->host == parsed->host,
          "every spelling of an IPv6 host gives one form");
  }
  return 0;
}
