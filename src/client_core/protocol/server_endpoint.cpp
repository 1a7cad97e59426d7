/*
 * Works out the URLs a request may go to, hands out cached HTTP clients, and turns failures and
 * identifiers into text. An endpoint starts from the built-in host, takes environment overrides,
 * and then expands a path into candidate URLs. Clients come from static caches shared by all
 * endpoints, so a change of token in one job replaces the entry the others use. The remaining
 * helpers keep no state.
 */
#include "client_core/protocol/server_endpoint.hpp"

#include <array>
#include <cstdlib>
#include <exception>
#include <utility>

#include "common/poisonable_mutex.hpp"
#include "common/record_reader.hpp"
#include "common/utf8.hpp"

#ifndef VELMORA_API_HOST
#error "VELMORA_API_HOST is set by the build"
#endif

namespace client_core::protocol::server_endpoint {
namespace {

constexpr std::string_view api_host = VELMORA_API_HOST;

// A variable that is set but empty still counts as present and is returned as empty text.
std::optional<std::string> env_text(const char *name) {
  const char *value = std::getenv(name);
  if (value == nullptr || !common::utf8::valid(value)) return std::nullopt;
  return std::string(value);
}

// The result is a view into `text`, so the caller's string must outlive it.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/'))
    text.remove_suffix(1);
  return text;
}

// One process-wide client cache: a mutex around at most one (key, client) entry. A holder that
// fails midway poisons it for the rest of the process.
struct ClientCache {
  common::PoisonableMutex lock;
  std::optional<std::pair<std::string, http_client::Client>> entry;
};

// Tokenless and signed-in clients have separate slots, so alternating between them evicts neither.
// `for_calls` is tested first: call clients share one slot with or without a token, because their
// timeouts differ from the standard ones.
ClientCache &cache_for(bool for_calls, bool with_token) {
  static ClientCache public_cache;
  static ClientCache authenticated_cache;
  static ClientCache calls_cache;
  if (for_calls) return calls_cache;
  return with_token ? authenticated_cache : public_cache;
}

} // namespace

std::string_view trim(std::string_view text) { return common::utf8::trim(text); }

// ---- ErrorResponse --------------------------------------------------------------------------

std::optional<ErrorResponse> ErrorResponse::read(std::string_view body) {
  namespace rr = common::record_reader;
  static const std::array<rr::Field<ErrorResponse>, 1> fields = {
      rr::field<ErrorResponse, &ErrorResponse::error>("error", rr::required),
  };
  auto read = common::json_cursor::read_document(
      body, [](rr::Cursor &cursor) { return rr::read_object(cursor, "ErrorResponse", fields); });
  if (!read) return std::nullopt;
  return std::move(*read);
}

// ---- ServerEndpoint -------------------------------------------------------------------------

ServerEndpoint built_in_endpoint() {
  return ServerEndpoint{"https://" + std::string(api_host),
                        "wss://" + std::string(api_host) + std::string(websocket_path)};
}

// The two overrides are independent: setting only the API variable leaves `ws_url` on the built-in
// host.
ServerEndpoint ServerEndpoint::from_env_or_default() {
  ServerEndpoint endpoint = built_in_endpoint();
  if (auto api = env_text("ORVANE_API_URL")) endpoint.api_url = std::move(*api);
  if (auto ws = env_text("ORVANE_WS_URL")) endpoint.ws_url = std::move(*ws);
  return endpoint;
}

std::vector<std::string> ServerEndpoint::endpoint_urls(std::string_view path) const {
  const std::string_view base = without_trailing_slashes(api_url);
  const std::string p = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  std::vector<std::string> urls;
  urls.push_back(std::string(base) + p);
  if (base.ends_with(api_prefix))
    urls.push_back(std::string(base.substr(0, base.size() - api_prefix.size())) + p);
  else
    urls.push_back(std::string(base) + std::string(api_prefix) + p);
  if (urls[1] == urls[0]) urls.pop_back();
  return urls;
}

std::string ServerEndpoint::absolute_url(std::string_view value) const {
  const std::string_view v = trim(value);
  if (v.starts_with("http://") || v.starts_with("https://")) return std::string(v);
  const std::string base(without_trailing_slashes(api_url));
  if (v.starts_with('/')) return base + std::string(v);
  return base + "/" + std::string(v);
}

std::expected<http_client::Client, std::string>
ServerEndpoint::cached_http_client(const std::optional<std::string> &token, bool for_calls) {
  ClientCache &cache = cache_for(for_calls, token.has_value());
  const std::string key(token ? trim(*token) : std::string_view{});

  // The lock is held while a client is built, so a second caller with the same token waits and
  // then finds the finished entry.
  auto guard = cache.lock.lock();
  if (!guard) return std::unexpected(std::string("http client cache unavailable"));
  try {
    if (cache.entry && cache.entry->first == key) return cache.entry->second;

    http_client::ClientConfig config{for_calls ? calls_timeouts : standard_timeouts, {}, {}};
    if (token) {
      std::string value = "Bearer " + key;
      // This return and the failed build below are ordinary errors: they leave the earlier entry
      // in place and do not poison the cache. Only an exception does.
      if (!http_client::is_header_safe(value))
        return std::unexpected(std::string("invalid auth token"));
      config.authorization = std::move(value);
    }
    auto client = http_client::Client::build(std::move(config));
    if (!client) return std::unexpected("http client failed: " + client.error());
    // The cache keeps a copy, replacing the client of the previous token, and the caller receives
    // the original.
    cache.entry.emplace(key, *client);
    return std::move(*client);
  } catch (...) {
    guard->poison();
    return std::unexpected(std::string("http client cache unavailable"));
  }
}

std::expected<http_client::Client, std::string>
ServerEndpoint::authenticated_client(std::string_view token) {
  const std::string_view trimmed = trim(token);
  // A blank token is refused before the cache is touched, so it cannot displace a signed-in
  // client.
  if (trimmed.empty()) return std::unexpected(std::string("sign in before using server sync"));
  return cached_http_client(std::string(trimmed), false);
}

// ---- texts and encodings --------------------------------------------------------------------

std::string describe_request_error(http_client::TransportError error) {
  // The combined case must be tested first, or a connect timeout would be reported as a plain
  // request timeout. A connect error with text `a` and causes `b`, `c` reads `server connection
  // failed: a: b: c`.
  std::string text;
  if (error.timeout && error.connect)
    text = "server connection timed out (DNS/TCP/TLS; no HTTP response received): ";
  else if (error.timeout)
    text = "server request timed out: ";
  else if (error.connect)
    text = "server connection failed: ";
  else if (error.body)
    text = "server request body failed: ";
  else
    text = "server request failed: ";
  text += error.text;
  for (const std::string &cause : error.causes) {
    text += ": ";
    text += cause;
  }
  return text;
}

// Matches anywhere in the text and is case-sensitive, hence the two spellings of the method error.
// Digits count wherever they stand, so `id 14045` matches through `404`.
bool route_may_need_delete_fallback(std::string_view error_text) {
  for (const std::string_view needle : {"404", "405", "not found", "Method Not Allowed",
                                        "method not allowed", "server route was not found"})
    if (error_text.find(needle) != std::string_view::npos) return true;
  return false;
}

std::string encode_query(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // Where `char` is signed, a byte above 0x7F would be negative and index outside `hex`. As
    // unsigned, 0xC3 splits into 12 and 3 and becomes `%C3`.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

std::expected<std::string, std::string> path_segment(std::string_view id) {
  // An empty text also gives `npos` here. Dots pass through `encode_query` unchanged, so `..`
  // would remain a parent-directory step in the URL, while `a/b` becomes `a%2Fb` and stays one
  // segment.
  if (id.find_first_not_of('.') == std::string_view::npos)
    return std::unexpected(std::string("invalid identifier for a server path"));
  return encode_query(id);
}

// Digits and a leading minus need no encoding, so this overload cannot fail.
std::string path_segment(int64_t id) { return std::to_string(id); }

} // namespace client_core::protocol::server_endpoint
