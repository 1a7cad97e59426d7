// The blocking HTTP client every API call goes through, over libcurl.
//
// A `Client` is a shareable handle: copies share one connection pool, TLS session cache and DNS
// cache, and any thread may send on it at once; the last copy releases the pool. A request is
// one blocking `send` on the caller's thread.
//
// Invariants the code keeps:
// - TLS peer and host verification are always on; only http and https are spoken, and plain
//   http only to loopback hosts (127.0.0.0/8, ::1, localhost).
// - Redirects (301, 302, 303, 307, 308) are followed by this code, never by curl: only to https
//   targets, at most `max_redirects` times, and the authorization header goes only to the
//   origin (scheme, host, port) of the first request. A request body never goes to another
//   origin: such a redirect fails the request (303, and 301/302 of a POST, drop the body first).
// - Every answer body is read up to the request's limit, whatever its status; a body past it
//   ends the request there, and a redirect with such a body is not followed.
// - curl's verbose output is never enabled and no header value ever enters an error text.
// - A request is sent at most once: curl's own resend on a fresh connection is refused.
// - HTTP/1.1 only, since threads share the connection pool.
// - Once the final response headers have arrived, a failure while reading the body is reported
//   on the response (`Response::body_error`), not as a transport error: the status was seen.
// - A streamed answer (`Client::stream`) hands its body to the caller in blocks of at most
//   `stream_block_size` bytes and keeps none of it, so the caller bounds the memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace client_core::protocol::http_client {

inline constexpr int max_redirects = 10;
// The largest block a streamed body arrives in.
inline constexpr size_t stream_block_size = 65536;
// How much of a redirect's own body a streamed request reads before it gives up on it.
inline constexpr size_t stream_redirect_body_limit = 65536;

struct Timeouts {
  std::chrono::milliseconds total;   // the whole request, every redirect hop included
  std::chrono::milliseconds connect; // name resolution, TCP and TLS of one connection
};

struct ClientConfig {
  Timeouts timeouts;
  // The full value of the default authorization header ("Bearer …"); none sends no such header.
  std::optional<std::string> authorization;
  // Trust roots in one PEM file in place of the system's (a local test server's own CA).
  std::optional<std::string> extra_ca_file;
};

enum class Method { get, post, put, patch, delete_, head };
std::string_view to_text(Method method);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  Method method = Method::get;
  std::string url;
  std::optional<std::string> body; // sent with `content_type`
  std::string content_type;
  Headers headers; // extra request headers
  // Sent in place of `body` from where it lies, never copied: for bodies that hold a password, a
  // code or a key, which their owner wipes after the call.
  const std::string *borrowed_body = nullptr;
  // Off: a redirect is the answer itself, for services that must never lead elsewhere.
  bool follow_redirects = true;
};

// A failure before a response arrived. `text` is the client's own text of it, `causes` the
// underlying reasons, outermost first.
struct TransportError {
  bool timeout = false;
  bool connect = false; // while resolving, connecting or in the TLS handshake
  bool body = false;    // while sending the request body
  // The connection closed or broke after the request went out, before any answer arrived: the
  // server may or may not have acted on it.
  bool dropped = false;
  std::string text;
  std::vector<std::string> causes;
};

struct Response {
  int status = 0;
  Headers headers; // names in lower case, in arrival order
  std::string body;
  std::optional<TransportError> body_error; // the body broke off after the headers
  bool body_over_limit = false; // reading stopped at the request's body limit (body_error set)
  bool stopped = false;         // a streamed body's receiver ended the reading (no body_error)

  // The first value of a header, by case-insensitive name.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The receiver of a streamed answer. `start` sees the final answer's status and headers before
// any of its body (`Response::body` stays empty), `block` each piece of that body as it arrives.
// Either one returning false ends the request there, with `Response::stopped` set. Neither is
// called for a redirect that is followed.
struct BodySink {
  std::function<bool(const Response &head)> start;
  std::function<bool(std::string_view block)> block;
};

class Client {
public:
  // Fails with a text when curl cannot be set up or the authorization value holds a control
  // character other than tab.
  static std::expected<Client, std::string> build(ClientConfig config);

  // Reading a body of any status stops once it would pass `body_limit` bytes
  // (`Response::body_over_limit`).
  std::expected<Response, TransportError> send(const Request &request, size_t body_limit) const;

  // The same request with the final answer's body handed to `sink` in blocks; the returned
  // response has its status and headers but no body. A redirect's own body counts against
  // `stream_redirect_body_limit`.
  std::expected<Response, TransportError> stream(const Request &request,
                                                 const BodySink &sink) const;

  // The same client (same pool, same authorization) whose requests get `total` as their whole
  // time limit: for the rare request whose body is far larger than the time-out was made for.
  Client with_total_timeout(std::chrono::milliseconds total) const;

  // The limits of this handle's requests (`with_total_timeout` included).
  Timeouts timeouts() const;
  bool sends_authorization() const;

  // True when both handles share one client (one pool).
  friend bool operator==(const Client &a, const Client &b) { return a.shared_ == b.shared_; }

private:
  struct Shared;
  std::expected<Response, TransportError> exchange(const Request &request, size_t body_limit,
                                                   const BodySink *sink) const;
  explicit Client(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<const Shared> shared_;
  std::optional<std::chrono::milliseconds> total_;
};

// "Not Found" for 404; empty for a code without a standard phrase.
std::string_view reason_phrase(int status);
// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(int status);

// 127.0.0.0/8, [::1] and localhost, as a URL's host part spells them.
bool is_loopback_host(std::string_view host);

// True for a value a header may carry: no byte below 0x20 except tab, and no 0x7F.
bool is_header_safe(std::string_view value);

} // namespace client_core::protocol::http_client
