// The API server of the tests: an in-process HTTP/1.1 server on 127.0.0.1 at a free port.
//
// Each test scripts the routes it needs (method and path → a reply or a handler); every request
// that arrives is logged whole, before it is answered, so a test can check what the client sent
// and that a URL was never contacted. Routes can be mounted at the root or under a prefix (the
// "/messenger-api" form of the server). A reply can also be delayed, dropped without an answer,
// cut short, or stalled after its headers. Handlers may keep state across calls (token rotation,
// message logs with cursors) by capturing it.
//
// Paths may also be websocket endpoints: the test decides per upgrade request whether to refuse
// it (any reply, a redirect or a Retry-After among them) or to accept it with scripted events,
// and then talks to the client through the accepted `Socket` from its own thread: frames out
// (text, binary, ping, close with a reason, oversize messages), frames in (texts, pongs), or the
// connection dropped without a close frame.
//
// The server never links client code: its answers are written by the tests from the wire
// formats. Boost stays inside the source file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::testing::fake_api {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target; // as sent: path and query
  std::string path;   // target without the query
  std::string query;  // after "?", empty when none
  Headers headers;    // names as sent
  std::string body;
  uint16_t port = 0; // the listener it reached
  // For a route with "*" segments: the path segments they matched, as sent (still encoded).
  std::vector<std::string> wildcards;

  // The first value of a header by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
};

enum class Behaviour {
  answer,              // the reply as scripted
  drop,                // close the connection without answering
  short_body,          // declare the full length, send part of the body, close
  stall_after_headers, // send the headers and part of the body, then hold the connection
  drop_after,          // send the headers and the first `drop_after` bytes of the body, close
  endless,             // a chunked body that never ends (until the client goes away)
};

struct Reply {
  int status = 200;
  Headers headers; // Content-Length is added
  std::string body;
  std::chrono::milliseconds delay{0}; // before anything is sent
  Behaviour behaviour = Behaviour::answer;
  // The Content-Length announced in place of the body's size (a HEAD answer, or a lie); the
  // connection closes after such an answer when it differs from the body's size.
  std::optional<uint64_t> content_length = std::nullopt;
  // No Content-Length at all: the body ends when the connection closes.
  bool close_delimited = false;
  size_t drop_after = 0; // for Behaviour::drop_after

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply status_only(int status);
  static Reply redirect(int status, std::string location);
  // `body` as a media host serves a file: one "bytes=first-[last]" range of it as 206 when the
  // request asks, 416 for a range beyond its end, the whole otherwise; ranges are announced.
  static Reply ranged(const Request &request, std::string body, std::string content_type);
  static Reply dropped();

  Reply after(std::chrono::milliseconds wait) &&;
  Reply cut_short() &&;
  Reply stalled() &&;
  Reply dropped_after(size_t bytes) &&;
};

using Handler = std::function<Reply(const Request &)>;
// Runs around every routed request: it may look at the request, ask `next` for the scripted
// answer, and look at or replace that answer. Websocket upgrades do not pass through it.
using Wrapper = std::function<Reply(const Request &, const Handler &next)>;

// One frame the websocket client sent, or the end of its connection.
struct SocketFrame {
  enum class Kind { text, binary, pong, closed };
  Kind kind = Kind::text;
  std::string data; // the payload; for `closed` the client's close reason, if any
};

// The server's side of one accepted websocket. Every call may come from any thread; a call on a
// connection that has ended returns false.
class Socket {
public:
  struct Impl;
  explicit Socket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  const Request &upgrade() const; // the request that opened it

  bool send_text(std::string text);
  bool send_binary(std::string data);
  bool ping(std::string payload);
  bool close(std::string reason); // a close frame (1000), then the closing handshake
  bool drop();                    // the TCP connection closed without a close frame
  // `count` texts, each made by `make(i)` just before it is written (for timestamps).
  bool send_each(size_t count, std::function<std::string(size_t)> make);

  // The next frame from the client; none when `timeout` passes first.
  std::optional<SocketFrame>
  next_frame(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next text frame, skipping pongs and binary frames; none on timeout or end.
  std::optional<std::string>
  next_text(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
  std::shared_ptr<Impl> impl_;
};

// What a websocket path does with one upgrade request.
struct Upgrade {
  std::optional<Reply> refusal;            // answered instead of upgrading
  std::vector<std::string> events;         // text frames sent right after the upgrade
  std::optional<std::string> close_reason; // then a close frame with this reason
  bool drop_after = false;                 // then the connection dropped (after `events`)

  static Upgrade accept(std::vector<std::string> events = {}) {
    Upgrade upgrade;
    upgrade.events = std::move(events);
    return upgrade;
  }
  static Upgrade refuse(Reply reply) {
    Upgrade upgrade;
    upgrade.refusal = std::move(reply);
    return upgrade;
  }
};

using UpgradeHandler = std::function<Upgrade(const Request &)>;

struct Options {
  std::string prefix; // routes are served under it ("/messenger-api"); empty for the root
  bool tls = false;   // speak HTTPS with a certificate of its own CA (see `ca_file`)
  bool keep_log = true; // off for a long-running server: `requests()` stays empty

  static Options under(std::string prefix) { return Options{std::move(prefix), false, true}; }
  static Options https() { return Options{"", true, true}; }
};

class FakeApi {
public:
  explicit FakeApi(Options options = {});
  FakeApi(const FakeApi &) = delete;
  FakeApi &operator=(const FakeApi &) = delete;
  ~FakeApi(); // stops the server; stalled and delayed replies are released

  uint16_t port() const;
  // "http://127.0.0.1:PORT" (https for TLS); `host` may name the loopback differently.
  std::string base_url(std::string_view host = "127.0.0.1") const;
  // For TLS: a PEM file of the CA that signed the server's certificate (127.0.0.1, localhost).
  const std::string &ca_file() const;

  // Routes match the method and the path (query ignored) under the prefix; the last route
  // added for a key wins. Unmatched requests get `unmatched` (404, empty body, by default).
  void route(std::string method, std::string path, Reply reply);
  void route(std::string method, std::string path, Handler handler);
  // A route whose "*" segments each match any one non-empty path segment ("/files/*/manifest");
  // exact routes are tried first, then these in the order they were added.
  void route_matching(std::string method, std::string pattern, Handler handler);
  void set_unmatched(Reply reply);
  // One wrapper around the routes (a later call replaces it).
  void wrap(Wrapper wrapper);

  // A websocket endpoint at `path` (matched against the whole path, the prefix not applied).
  // Upgrade requests there are logged like any other request.
  void websocket(std::string path, UpgradeHandler handler);
  // The next websocket accepted after the previous call took one; none on timeout.
  std::optional<Socket> next_socket(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::vector<Request> requests() const;
  size_t request_count() const;
  size_t connection_count() const; // TCP connections accepted so far

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port that refuses connections (bound, never listening) while this object lives.
class RefusedPort {
public:
  RefusedPort();
  RefusedPort(const RefusedPort &) = delete;
  RefusedPort &operator=(const RefusedPort &) = delete;
  ~RefusedPort();
  uint16_t port() const { return port_; }

private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port that completes TCP connections and then never says a word.
class SilentPort {
public:
  SilentPort();
  SilentPort(const SilentPort &) = delete;
  SilentPort &operator=(const SilentPort &) = delete;
  ~SilentPort();
  uint16_t port() const { return port_; }

private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

} // namespace velmora::testing::fake_api
