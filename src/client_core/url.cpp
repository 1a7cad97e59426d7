/*
 * Decides whether a text is an absolute URL and extracts its scheme, credentials flag, host and
 * port. parse_absolute cleans the input, cuts the authority into user info, host and port, and
 * passes the host to parse_host. That takes one of three ways: bracketed IPv6, an opaque host for
 * schemes that are not special, or a domain. A domain is lower-cased directly when plain,
 * otherwise decoded and mapped by ICU, and becomes IPv4 when its last label is a number. Failure
 * at any step travels up as an empty optional, and the only state kept between calls is the ICU
 * instance.
 */
#include "client_core/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <unicode/uidna.h>

#include "common/utf8.hpp"

namespace client_core::url {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked is_ascii_hex first; any other character gives a meaningless number.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Compares exactly, so the scheme must already be in lower case.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

// '%' is left out because an opaque host may carry percent escapes; is_forbidden_domain_byte adds
// it for domains, which are decoded before they are checked.
bool is_forbidden_host_byte(char c) {
  switch (c) {
  case '\0':
  case '\t':
  case '\n':
  case '\r':
  case ' ':
  case '#':
  case '/':
  case ':':
  case '<':
  case '>':
  case '?':
  case '@':
  case '[':
  case '\\':
  case ']':
  case '^':
  case '|':
    return true;
  default:
    return false;
  }
}

bool is_forbidden_domain_byte(char c) {
  // Compared unsigned: where char is signed, bytes from 0x80 up would be negative and pass as <=
  // 0x1F.
  const auto b = static_cast<unsigned char>(c);
  return is_forbidden_host_byte(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// Gives at least one part, which ipv4_host needs for parts.back(). Empty text yields one empty
// part, and "1..2" yields "1", "" and "2".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser; saturates far above any valid value so huge inputs stay failures.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    // A bare "0x" leaves no digits, so the loop is skipped and the number is 0.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    // A leading zero means octal: "010" is 8, while "08" is refused because 8 is not an octal
    // digit. A lone "0" stays decimal.
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (const char c : part) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c))
      digit = static_cast<unsigned>(hex_value(c));
    else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix)
      digit = c - '0';
    else
      return std::nullopt;
    value = value * radix + digit;
    // The cap keeps the next multiplication by at most 16 well inside 64 bits, and lies above the
    // largest limit in ipv4_host, 2^32, so a capped number is still refused there.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  // The last label, or the one before a trailing dot.
  if (host.empty()) return false;
  if (host.back() == '.') host.remove_suffix(1);
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (const char c : last)
      digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  // Catches the hexadecimal forms, such as "0x1f", that are not all digits.
  return ipv4_number(last).has_value();
}

// The dotted-decimal form of a valid IPv4 host; none when it is not one.
std::optional<std::string> ipv4_host(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is allowed. The size check keeps a lone empty part, so there is a last part
  // to read below.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the earlier ones leave. For "127.1" there are two numbers,
  // the limit is 2^24, and 1 + (127 << 24) is written as 127.0.0.1.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

using Ipv6Address = std::array<uint16_t, 8>;

// The IPv6 parser; none when the text is not an address.
std::optional<Ipv6Address> ipv6_address(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  // Index of the first piece after the "::". The "::" itself takes one piece, so it stands for at
  // least one zero piece.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Past the end this gives '\0', so looking ahead needs no bounds check; a real NUL in the input
  // is told apart with end().
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto end = [&](std::size_t i) { return i >= input.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!end(p)) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the lengths of the two gaps undetermined.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !end(p) && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p, ++length;
    }
    if (at(p) == '.' && !end(p)) {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to an embedded IPv4 address, so step back and read them
      // again as decimal. It fills two pieces, hence at most six before it.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!end(p)) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (end(p) || !is_ascii_digit(at(p))) return std::nullopt;
        while (!end(p) && is_ascii_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          // A number may be 0 but may not start with 0: after a first digit of 0, a further digit
          // fails.
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 192 then 168 gives 192 * 256 + 168 = 0xC0A8.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!end(p) && at(p) == ':') {
      ++p;
      // A single trailing colon is refused. In "1::" the second colon is still ahead here, and the
      // next round takes it as the compression.
      if (end(p)) return std::nullopt;
    } else if (!end(p)) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // The pieces after the "::" move to the end; zeros fill the gap.
    std::size_t swaps = piece - *compress;
    // For "1::2" the pieces are 1, 0, 2 with compress at 2, so one swap exchanges pieces 7 and 2
    // and gives 1:0:0:0:0:0:0:2.
    for (std::size_t last = 7; last != 0 && swaps > 0; --last, --swaps)
      std::swap(address[last], address[*compress + swaps - 1]);
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Lower-case hex pieces with the first longest run of two or more zero pieces as "::".
std::string serialise_ipv6(const Ipv6Address &address) {
  // Starting from length 1 leaves a single zero piece uncompressed, and the strict comparison
  // below keeps the first of equal runs. A start of 8 matches no piece, so nothing is compressed.
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0)
      ++run;
    if (run > best_length) {
      best_start = i;
      best_length = run;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // A piece before the run has already written its own ':', so one more completes the "::"; at
      // the very start both are needed.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is written regardless, so a zero piece
      // prints as "0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out += digits[digit];
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// An opaque host percent-encoded with the C0 control set: controls and bytes past '~'.
std::string serialise_opaque_host(std::string_view host) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(host.size());
  for (const char c : host) {
    const auto b = static_cast<unsigned char>(c);
    // '%' is not in the encoded range, so escapes already in the host pass through unchanged.
    if (b <= 0x1F || b > 0x7E) {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or malformed escape is copied as it stands. Decoded bytes are not looked at
    // again: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

const UIDNA *uts46() {
  // Built once and only read afterwards; ICU's IDNA instances are safe to share between threads.
  static const UIDNA *const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA *idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Domain to ASCII with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength all off.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA *idna = uts46();
  if (idna == nullptr || domain.size() > 0x7FFFFFFF) return std::nullopt;
  // These errors belong to the rules that are off. The bits are masked out, and any other bit
  // refuses the domain.
  constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the full length it needs, so the second attempt has room for the
      // result and a terminating NUL.
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// Most hosts are ASCII letters, digits, hyphens and dots with no "xn--" label: UTS #46 only
// lower-cases those (the hyphen and empty-label rules are off), so ICU is not needed for them.
std::optional<std::string> plain_ascii_domain(std::string_view host) {
  std::string out(host);
  // A label's first four characters have been lower-cased by the time its fourth is reached, so
  // "XN--" is caught as well.
  std::size_t label = 0; // where the current label starts
  for (std::size_t i = 0; i < out.size(); ++i) {
    char &c = out[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '.') {
      label = i + 1;
    } else if (!(c >= 'a' && c <= 'z') && !is_ascii_digit(c) && c != '-') {
      // None means only that the host is not plain; parse_host then sends it through ICU, which
      // decides whether it is valid.
      return std::nullopt;
    } else if (i == label + 3 && out.compare(label, 4, "xn--") == 0) {
      return std::nullopt;
    }
  }
  return out;
}

// The serialised host, or none when it is not valid.
std::optional<std::string> parse_host(std::string_view host, bool special) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']') || host.size() < 2) return std::nullopt;
    const auto address = ipv6_address(host.substr(1, host.size() - 2));
    if (!address) return std::nullopt;
    return serialise_ipv6(*address);
  }
  if (!special) {
    for (const char c : host) {
      if (is_forbidden_host_byte(c)) return std::nullopt;
    }
    return serialise_opaque_host(host);
  }
  auto ascii = plain_ascii_domain(host);
  if (!ascii) {
    std::string domain;
    common::utf8::append_valid(domain, percent_decode(host));
    ascii = domain_to_ascii(domain);
  }
  if (!ascii || ascii->empty()) return std::nullopt;
  // Checked after decoding and mapping, since either can bring such a byte in: "a%2Fb" only shows
  // its '/' here.
  for (const char c : *ascii) {
    if (is_forbidden_domain_byte(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return ipv4_host(*ascii);
  return ascii;
}

// The port's value; none when it is not a valid port. An empty port is the default (0 here).
std::optional<uint32_t> port_value(std::string_view port) {
  uint32_t value = 0;
  for (const char c : port) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked at every digit, so value stays small enough not to overflow however long the text
    // is. Leading zeros are accepted: "0080" is 80.
    if (value > 65535) return std::nullopt;
  }
  return value;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

} // namespace

std::string strip_url_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
    text.remove_suffix(1);
  std::string stripped;
  stripped.reserve(text.size());
  for (const char c : text)
    if (c != '\t' && c != '\n' && c != '\r') stripped += c;
  return stripped;
}

std::optional<AbsoluteUrl> parse_absolute(std::string_view text) {
  if (!common::utf8::valid(text)) return std::nullopt;
  // The views below point into this string, so it has to live until the return; the result holds
  // its own copies.
  const std::string stripped = strip_url_input(text);
  const std::string_view input = stripped;

  if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < input.size() && input[colon] != ':') {
    const char c = input[colon];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
    ++colon;
  }
  if (colon == input.size()) return std::nullopt;
  AbsoluteUrl result;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = input[i];
    result.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // Tested on the lower-cased scheme, so "FILE:" is refused too.
  if (result.scheme == "file") return std::nullopt;
  const bool special = is_special(result.scheme);
  std::string_view rest = input.substr(colon + 1);

  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
      rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    return result; // an opaque path or a path: never a failure
  }

  std::size_t authority_end = 0;
  while (authority_end < rest.size()) {
    const char c = rest[authority_end];
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
    ++authority_end;
  }
  std::string_view authority = rest.substr(0, authority_end);
  // The last '@' separates the user info, so in "a@b@host" the host is "host". A lone ":" means an
  // empty name and password and does not count as credentials.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    result.has_credentials = !userinfo.empty() && userinfo != ":";
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }

  // Colons inside brackets belong to the IPv6 address: in "[::1]:8080" the port colon is the one
  // at index 5.
  bool in_brackets = false;
  std::size_t port_colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[')
      in_brackets = true;
    else if (authority[i] == ']')
      in_brackets = false;
    else if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  const std::string_view host = authority.substr(0, port_colon);
  if (port_colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(port_colon + 1);
    const auto port = port_value(digits);
    if (host.empty() || !port) return std::nullopt;
    // A scheme without a default compares unequal to every port, so its port is kept, while 443
    // under "https" is dropped. "host:" with no digits leaves the port unset.
    if (!digits.empty() && default_port(result.scheme) != *port)
      result.port = static_cast<uint16_t>(*port);
  }
  if (host.empty()) {
    if (special) return std::nullopt;
    return result;
  }
  auto serialised = parse_host(host, special);
  if (!serialised) return std::nullopt;
  result.host = std::move(*serialised);
  return result;
}

} // namespace client_core::url
