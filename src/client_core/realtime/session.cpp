/*
 * Runs one websocket session on the calling thread: it parses the URL, connects through any
 * same-origin redirects, then loops over commands, pings and incoming frames until something ends
 * it. The asynchronous operations are driven by `run_until`, which turns the io_context until a
 * condition holds. Completion handlers only record results in flags and error codes, and the code
 * that waited acts on them afterwards. Frames become signals through `pass_on_event`, which does
 * not wait for room, while `send_signal` does. An ending is reported as an error text, which also
 * covers standard exceptions.
 */
#include "client_core/realtime/session.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "client_core/protocol/url_handle.hpp"
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <variant>

#include "client_core/protocol/http_client.hpp"
#include "client_core/realtime/events.hpp"
#include "common/utf8.hpp"

namespace client_core::realtime {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr size_t write_buffer_bytes = 128 * 1024;

// ---- URLs -----------------------------------------------------------------------------------

using CurlUrl = protocol::url_handle::Url;
std::string url_part(CURLU *url, CURLUPart which) { return protocol::url_handle::part(url, which); }

std::string lower(std::string text) {
  // The lambda takes an unsigned char because `std::tolower` is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct WsUrl {
  std::string text; // the whole URL, for resolving redirects against it
  bool tls = false;
  std::string host; // without IPv6 brackets
  bool host_is_ip = false;
  std::string port;
  std::string host_header; // host, with the port when it is not the scheme's default
  std::string target;      // path and query

  std::string origin() const {
    return std::string(tls ? "wss" : "ws") + "://" + lower(host) + ":" + port;
  }
};

// `base` set: `text` is resolved against it (a redirect's Location).
std::expected<WsUrl, std::string> parse_ws_url(const std::string &text,
                                               const std::string *base = nullptr) {
  CurlUrl url(curl_url());
  if (!url) return std::unexpected(std::string("out of memory"));
  if (base != nullptr) {
    const CURLUcode rc =
        curl_url_set(url.get(), CURLUPART_URL, base->c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  const CURLUcode rc =
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));

  WsUrl out;
  const std::string scheme = lower(url_part(url.get(), CURLUPART_SCHEME));
  // The flag passed to libcurl lets schemes it does not support through the parser, so the scheme
  // has to be checked here. A redirect to an https URL fails at this point too.
  if (scheme != "ws" && scheme != "wss")
    return std::unexpected("URL scheme is not ws or wss: " + scheme);
  out.tls = scheme == "wss";
  std::string host = url_part(url.get(), CURLUPART_HOST);
  if (host.empty()) return std::unexpected(std::string("URL has no host"));
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  out.host = bracketed ? host.substr(1, host.size() - 2) : host;
  in6_addr v6{};
  in_addr v4{};
  // An address literal is later matched against the certificate's IP entries and sent without a
  // server name, so the brackets must already be gone for `inet_pton` to recognise IPv6.
  out.host_is_ip = inet_pton(AF_INET6, out.host.c_str(), &v6) == 1 ||
                   inet_pton(AF_INET, out.host.c_str(), &v4) == 1;
  if (!out.tls && !protocol::http_client::is_loopback_host(host))
    return std::unexpected(std::string("plain ws is allowed only for loopback hosts"));
  out.port = url_part(url.get(), CURLUPART_PORT);
  const std::string default_port = out.tls ? "443" : "80";
  // Starts from `host`, not `out.host`, so an IPv6 address keeps its brackets in the header. For
  // wss, "h:8443" stays "h:8443", while "h:443" and "h" both become "h".
  out.host_header = host;
  if (out.port.empty())
    out.port = default_port;
  else if (out.port != default_port)
    out.host_header += ":" + out.port;
  out.target = url_part(url.get(), CURLUPART_PATH);
  if (out.target.empty()) out.target = "/";
  const std::string query = url_part(url.get(), CURLUPART_QUERY);
  if (!query.empty()) out.target += "?" + query;
  out.text = url_part(url.get(), CURLUPART_URL);
  return out;
}

bool is_redirect(unsigned status) {
  // Other 3xx statuses, such as 304, are not followed and end the attempt like any refused
  // upgrade.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ---- the connection -------------------------------------------------------------------------

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Why one connection attempt failed; `response` is set when the server answered the upgrade.
struct AttemptFailure {
  std::string text;
  std::optional<websocket::response_type> response;
};

// Holds the state of one session. The flags for an opened, closing or abandoned connection are not
// reset, so an object serves a single `run`. It keeps references to the settings, the signal
// sender and the command receiver, which must outlive it. There is no lock: the handlers run on
// the thread that turns `io_`.
class Session {
public:
  Session(const SessionSettings &settings, uint64_t generation, uint64_t session_number,
          const SignalSender &signals, CommandReceiver &commands)
      : settings_(settings), generation_(generation), session_number_(session_number),
        signals_(signals), commands_(commands), timer_(io_) {}

  // Ends pending operations while the members still exist, because their handlers capture `this`
  // and a read fills `read_buffer_`.
  ~Session() { shut_down(); }

  std::expected<void, std::string> run(const std::string &url_text, std::string_view token,
                                       std::chrono::seconds &retry_after) {
    auto url = parse_ws_url(url_text);
    if (!url) return std::unexpected("websocket URL is invalid: " + url.error());
    auto authorization = events::authorization_value(token);
    if (!authorization) return std::unexpected(authorization.error());
    authorization_ = std::move(*authorization);

    if (auto connected = connect(*url, retry_after); !connected) {
      // Checked first because dropping the connection makes the pending step fail with a socket
      // error, which would otherwise be reported as a lost connection.
      if (commands_gone_) return std::unexpected(std::string(receiver_dropped));
      return std::unexpected("connect failed: " + connected.error());
    }
    // Not a generic lambda over the variant: clang 19 leaves a member template called from one
    // uninstantiated, and the library then misses it at load time.
    if (auto *plain = std::get_if<std::unique_ptr<PlainSocket>>(&socket_))
      return open_loop(**plain);
    if (auto *tls = std::get_if<std::unique_ptr<TlsSocket>>(&socket_)) return open_loop(**tls);
    return std::unexpected(std::string("connect failed: no connection"));
  }

private:
  // ---- running the event loop until a condition holds ----

  // Looks at the command side at least once a read timeout: a worker whose commands ended stops
  // connecting at once (its connection is dropped, so the pending step fails).
  template <class Done> bool run_until(Done done) {
    while (!done()) {
      // An io_context that has run out of work stays stopped and runs no new handlers until it is
      // restarted.
      if (io_.stopped()) io_.restart();
      const auto ran = io_.run_one_for(settings_.read_timeout);
      // Skipped while connecting: the websocket is not open before its upgrade either, and
      // shutting the receive side then would break the handshake.
      if (opened_) cut_failing_close();
      // Zero handlers means either that the timeout passed or that no work is left. In the second
      // case nothing can change the condition any more, so waiting on would loop forever.
      if (ran == 0) {
        if (io_.stopped()) return done();
        if (!commands_gone_ && commands_.senders_gone()) {
          commands_gone_ = true;
          // Closing the socket only makes the pending step fail. Its handler still has to run, so
          // the loop goes on until the condition holds.
          drop_connection();
        }
      }
    }
    return true;
  }

  // Beast fails the connection after a broken frame with a closing handshake that waits for the
  // server to close, unbounded and holding every write. Shutting the receive side ends the wait,
  // and the read then completes with the frame's error.
  void cut_failing_close() {
    // One shutdown is enough, and after a received close frame the loop ends the session anyway.
    if (receive_shut_ || close_received_) return;
    std::visit(
        [&](auto &ws) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
            if (ws->is_open()) return;
            receive_shut_ = true;
            error_code ignored;
            beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_receive, ignored);
          }
        },
        socket_);
  }

  void drop_connection() {
    std::visit(
        [&](auto &ws) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
            error_code ignored;
            beast::get_lowest_layer(*ws).socket().close(ignored);
          }
        },
        socket_);
  }

  template <class Op> error_code wait_for(Op start) {
    // The handler writes to these locals by reference, so this frame must not return while the
    // operation can still complete. `run_until` keeps to that: it comes back once `done` is set or
    // when `io_` has no work left.
    bool done = false;
    error_code result;
    start([&](error_code ec, auto &&...) {
      result = ec;
      done = true;
    });
    run_until([&] { return done; });
    return result;
  }

  // ---- connecting ----

  std::expected<void, std::string> connect(WsUrl url, std::chrono::seconds &retry_after) {
    // Allows `max_redirects` follow-ups, so with a limit of 3 there are at most four attempts, and
    // a redirect answered to the fourth is an error.
    for (int redirects = 0;; ++redirects) {
      auto failure = attempt(url);
      if (!failure) return {};
      // Without a response the failure came from resolving, TCP, TLS or the handshake itself, so
      // there are no headers to look at.
      if (!failure->response) return std::unexpected(failure->text);
      const auto &response = *failure->response;
      const auto location = response.find(http::field::location);
      if (is_redirect(response.result_int()) && location != response.end()) {
        if (redirects == max_redirects) return std::unexpected(std::string("too many redirects"));
        const std::string base = url.text;
        auto next = parse_ws_url(std::string(location->value()), &base);
        if (!next) return std::unexpected("redirect target is invalid: " + next.error());
        // Must come before the next attempt, which sends the authorization header to whatever host
        // `url` names.
        if (next->origin() != url.origin())
          return std::unexpected(std::string("redirect to another origin refused"));
        url = std::move(*next);
        continue;
      }
      // Reached for refusals, including a redirect status without a Location. A header that
      // `retry_after_from_header` gives no value for leaves `retry_after` as it was.
      const auto header = response.find("retry-after");
      if (header != response.end())
        if (const auto seconds = events::retry_after_from_header(
                std::string_view(header->value().data(), header->value().size())))
          retry_after = *seconds;
      return std::unexpected(failure->text);
    }
  }

  std::optional<AttemptFailure> attempt(const WsUrl &url) {
    // A followed redirect still has the previous socket here. Its operations must finish before it
    // is replaced, and on the first attempt there is nothing to wait for.
    shut_down();
    error_code ec;
    tcp::resolver resolver(io_);
    const auto endpoints = resolver.resolve(url.host, url.port, ec);
    if (ec) return AttemptFailure{ec.message(), std::nullopt};
    if (url.tls) {
      // Built on the first TLS attempt and reused by later redirects, so the trust roots are
      // loaded once per session.
      if (!tls_context_) {
        auto context = make_tls_context();
        if (!context) return AttemptFailure{context.error(), std::nullopt};
        tls_context_ = std::move(*context);
      }
      auto ws = std::make_unique<TlsSocket>(io_, *tls_context_);
      TlsSocket &ref = *ws;
      // Stored before connecting so that `drop_connection` can reach the socket while a step is
      // pending. Moving the pointer leaves the stream where it is, so `ref` stays valid.
      socket_ = std::move(ws);
      return attempt_on(ref, url, endpoints);
    }
    auto ws = std::make_unique<PlainSocket>(io_);
    PlainSocket &ref = *ws;
    socket_ = std::move(ws);
    return attempt_on(ref, url, endpoints);
  }

  std::expected<std::unique_ptr<ssl::context>, std::string> make_tls_context() {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    error_code ec;
    if (settings_.extra_ca_file)
      context->load_verify_file(*settings_.extra_ca_file, ec);
    else
      context->set_default_verify_paths(ec);
    if (ec) return std::unexpected("TLS trust roots: " + ec.message());
    context->set_verify_mode(ssl::verify_peer, ec);
    if (ec) return std::unexpected("TLS setup: " + ec.message());
    return context;
  }

  template <class Ws>
  std::optional<AttemptFailure> attempt_on(Ws &ws, const WsUrl &url,
                                           const tcp::resolver::results_type &endpoints) {
    auto &lowest = beast::get_lowest_layer(ws);
    // One deadline for the whole attempt: it is not renewed between the TCP connect, the TLS
    // handshake and the upgrade, so a slow connect leaves less time for the rest.
    lowest.expires_after(settings_.connect_timeout);
    error_code ec = wait_for([&](auto handler) { lowest.async_connect(endpoints, handler); });
    if (ec) return AttemptFailure{ec.message(), std::nullopt};

    if constexpr (std::is_same_v<Ws, TlsSocket>) {
      // The expected name has to be set before the handshake, since OpenSSL checks it as part of
      // verifying the certificate. Verifying the chain alone would accept a valid certificate
      // issued for another host.
      SSL *handle = ws.next_layer().native_handle();
      X509_VERIFY_PARAM *param = SSL_get0_param(handle);
      // Refuses wildcards that cover part of a label, such as "f*.example.com"; "*.example.com"
      // still matches.
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      const int named = url.host_is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str())
                                       : X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), 0);
      // The server name extension is defined for DNS names only, so it is left out when the host
      // is an address.
      if (named != 1 ||
          (!url.host_is_ip && SSL_set_tlsext_host_name(handle, url.host.c_str()) != 1))
        return AttemptFailure{"TLS setup failed", std::nullopt};
      ec = wait_for([&](auto handler) {
        ws.next_layer().async_handshake(ssl::stream_base::client, handler);
      });
      if (ec) return AttemptFailure{ec.message(), std::nullopt};
    }

    // Set before the upgrade so that the limit already holds for the first message.
    ws.read_message_max(events::max_message_bytes);
    ws.write_buffer_bytes(write_buffer_bytes);
    // The decorator is kept in the stream and called when the upgrade request is built, so it
    // captures its own copy of the header value.
    ws.set_option(websocket::stream_base::decorator(
        [auth = authorization_](websocket::request_type &request) {
          request.set(http::field::authorization, auth);
        }));
    auto response = std::make_unique<websocket::response_type>();
    ec = wait_for(
        [&](auto handler) { ws.async_handshake(*response, url.host_header, url.target, handler); });
    // The one failure that carries a response, which `connect` needs for redirects and
    // "retry-after". Braced initializers are evaluated left to right, so the status is read before
    // the response is moved from.
    if (ec == websocket::error::upgrade_declined)
      return AttemptFailure{"HTTP error: " +
                                protocol::http_client::status_text(response->result_int()),
                            std::move(*response)};
    if (ec) return AttemptFailure{ec.message(), std::nullopt};
    // Without this the attempt's deadline would stay armed and cut the open connection once
    // `connect_timeout` had passed since the attempt began.
    lowest.expires_never();
    // Bounds the closing handshake; an open connection may stay quiet for as long as it likes.
    ws.set_option(websocket::stream_base::timeout{settings_.connect_timeout,
                                                  websocket::stream_base::none(), false});
    return std::nullopt;
  }

  // Drops the connection at once (no close frame) and lets its pending operations finish.
  void shut_down() {
    std::visit(
        [&](auto &ws) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
            error_code ignored;
            beast::get_lowest_layer(*ws).socket().close(ignored);
          }
        },
        socket_);
    timer_.cancel();
    // A stopped context would make `run_for` return at once and leave the aborted handlers unrun.
    io_.restart();
    // Returns as soon as no work is left; the second is only an upper limit.
    io_.run_for(std::chrono::seconds(1));
    // Comes after the handlers have had their chance to run, since destroying the stream earlier
    // would pull it from under its own pending operations.
    socket_ = std::monostate{};
  }

  // ---- the open session ----

  template <class Ws> std::expected<void, std::string> open_loop(Ws &ws) {
    // Goes out before the first read starts, so no event of this session can precede `Connected`.
    // It waits for room in the channel.
    if (auto sent = send_signal(signals_, {generation_, RealtimeSignal::Connected{}}); !sent)
      return sent;
    opened_ = true;
    // The ping timer starts as the presence frame goes out.
    auto ping_started = settings_.now();
    (void)write(ws, std::string(events::presence_frame)); // a failure shows at the next read
    // The session ends as the close frame arrives: the client's own closing handshake would
    // wait (and hold every write) until the server drops the connection.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view reason) {
      if (kind != websocket::frame_type::close) return;
      // The reason is a view that is valid only during the callback, so it is copied.
      close_reason_.assign(reason.data(), reason.size());
      close_received_ = true;
    });
    start_read(ws);
    for (;;) {
      for (;;) {
        // Looked at before each command, because a write inside this loop also turns `io_` and may
        // take in the close frame.
        if (close_received_) return closed_by_server();
        auto command = commands_.try_recv();
        if (!command) {
          if (command.error() == common::channel::TryRecvError::disconnected)
            return std::unexpected(std::string(receiver_dropped));
          break;
        }
        if (auto sent = send_command(ws, *command); !sent) return sent;
      }
      // Tested once per pass, and a quiet pass lasts up to one read timeout. With the defaults, a
      // quiet connection is pinged 30 to about 30.25 seconds after the last ping.
      if (settings_.now() - ping_started >= settings_.ping_interval) {
        if (auto sent = write(ws, std::string(events::ping_frame)); !sent) return sent;
        ping_started = settings_.now();
      }
      // The read may already have completed while a write was turning `io_`, in which case there
      // is nothing to wait for.
      if (!read_done_ && !close_received_) wait_for_read();
      if (close_received_) return closed_by_server();
      // Only the timeout passed. The read is still outstanding and must not be started again, as a
      // websocket stream allows one read at a time.
      if (!read_done_) continue;

      read_done_ = false;
      if (read_error_) return std::unexpected(read_error_.message());
      // Binary messages are skipped without ending the session, and so is text for which
      // `read_event` gives no signal.
      if (ws.got_text()) {
        const auto data = read_buffer_.cdata();
        const std::string_view text(static_cast<const char *>(data.data()), data.size());
        if (auto signal = events::read_event(text, session_number_))
          if (auto sent = pass_on_event(signals_, {generation_, std::move(*signal)}); !sent)
            return sent;
      }
      // Clears the buffer that `text` points into, so it must follow the handling of the event.
      start_read(ws);
    }
  }

  std::unexpected<std::string> closed_by_server() const {
    // A reason that is empty after trimming counts as none and gets the general text.
    std::string reason = common::utf8::trimmed(close_reason_);
    return std::unexpected(reason.empty() ? std::string("server closed websocket")
                                          : std::move(reason));
  }

  // Only one read may be outstanding: `open_loop` calls this before its loop and then after each
  // completed read. The handler keeps the result in `read_error_` and `read_done_` for the loop to
  // pick up.
  template <class Ws> void start_read(Ws &ws) {
    read_buffer_.clear();
    ws.async_read(read_buffer_, [this](error_code ec, size_t) {
      read_error_ = ec;
      read_done_ = true;
    });
  }

  // Waits for the read to complete, at most one read timeout. The timer is armed only when no
  // wait on it is pending: re-arming it per frame would cost a system call per event, and a
  // wait that ends early only means one more look at the commands and the ping timer.
  void wait_for_read() {
    if (!timer_pending_) {
      timer_pending_ = true;
      timer_fired_ = false;
      timer_.expires_after(settings_.read_timeout);
      // The error code is ignored, so a cancelled wait counts as fired as well.
      timer_.async_wait([this](error_code) {
        timer_pending_ = false;
        timer_fired_ = true;
      });
    }
    // A timer armed for an earlier frame may fire here. If it was armed 200 ms ago with a 250 ms
    // timeout, this wait lasts about 50 ms at most.
    run_until([&] { return read_done_ || timer_fired_ || close_received_; });
    if (timer_fired_) timer_fired_ = false;
  }

  template <class Ws>
  std::expected<void, std::string> send_command(Ws &ws, const RealtimeCommand &command) {
    if (const auto *typing = std::get_if<RealtimeCommand::Typing>(&command.value))
      return write(ws, events::typing_frame(*typing));
    const auto &game = std::get<RealtimeCommand::GameActivity>(command.value);
    // Reported as success, so a stale activity is dropped and the session goes on.
    if (game.session_number != session_number_) return {}; // meant for an earlier session
    return write(ws, events::game_activity_frame(game.activity));
  }

  // Bounded: a peer that stops reading (or a write parked behind a closing handshake that
  // never ends) must end the session, not hold it open with the link dead. The state is shared
  // with the handler, which may still run while the stream is torn down.
  template <class Ws> std::expected<void, std::string> write(Ws &ws, std::string frame) {
    struct Pending {
      std::string frame;
      bool done = false;
      error_code ec;
    };
    // `async_write` does not copy the buffer, so the frame lives with the result in state that the
    // handler keeps alive even after this function has given up on the write.
    auto pending = std::make_shared<Pending>();
    pending->frame = std::move(frame);
    ws.text(true);
    ws.async_write(net::buffer(pending->frame), [pending](error_code ec, size_t) {
      pending->ec = ec;
      pending->done = true;
    });
    // Measured on the steady clock itself, not on `settings_.now`, which serves the ping timer
    // alone. `run_until` looks at it between handlers, so the wait can overrun by up to about one
    // read timeout.
    const auto deadline = std::chrono::steady_clock::now() + settings_.connect_timeout;
    // A close frame read meanwhile ends the wait: the write may sit behind the closing handshake.
    run_until([&] {
      return pending->done || close_received_ || (read_done_ && read_error_) ||
             std::chrono::steady_clock::now() >= deadline;
    });
    // If the write did not finish, the most telling cause is reported first: the server's close
    // reason, then the read error, then the timeout. A write that did finish reports its own
    // result even if a close frame came in meanwhile.
    if (!pending->done && close_received_) return closed_by_server();
    if (!pending->done && read_done_ && read_error_) return std::unexpected(read_error_.message());
    if (!pending->done) {
      // Makes the abandoned write complete with an error instead of staying queued on a dead link.
      drop_connection();
      return std::unexpected(std::string(write_timed_out));
    }
    if (pending->ec) return std::unexpected(pending->ec.message());
    return {};
  }

  const SessionSettings &settings_;
  const uint64_t generation_;
  const uint64_t session_number_;
  const SignalSender &signals_;
  bool commands_gone_ = false;
  CommandReceiver &commands_;
  std::string authorization_;

  // Declared before every object whose operations it holds, so it is destroyed after them.
  net::io_context io_;
  std::unique_ptr<ssl::context> tls_context_;
  // Empty before the first attempt and after `shut_down`, which is why the visitors skip
  // `std::monostate`.
  std::variant<std::monostate, std::unique_ptr<PlainSocket>, std::unique_ptr<TlsSocket>> socket_;
  net::steady_timer timer_;
  bool timer_pending_ = false;
  bool timer_fired_ = false;
  beast::flat_buffer read_buffer_;
  bool read_done_ = false;
  error_code read_error_;
  bool close_received_ = false;
  std::string close_reason_;
  bool opened_ = false;
  bool receive_shut_ = false;
};

} // namespace

std::chrono::milliseconds steady_now() {
  // Counted from the clock's own epoch, so only differences between two values mean anything.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

std::expected<void, std::string>
run_realtime_session(const protocol::server_endpoint::ServerEndpoint &endpoint,
                     std::string_view token, uint64_t generation, uint64_t session_number,
                     const SignalSender &signals, CommandReceiver &commands,
                     std::chrono::seconds &retry_after, const SessionSettings &settings) {
  // Libraries used below can throw, for instance when memory runs out. The session is destroyed
  // during unwinding, which closes its connection, and the exception text becomes the session's
  // error.
  try {
    Session session(settings, generation, session_number, signals, commands);
    return session.run(endpoint.ws_url, token, retry_after);
  } catch (const std::exception &ex) {
    return std::unexpected(std::string(ex.what()));
  }
}

std::pair<SignalSender, SignalReceiver> signal_channel() {
  return common::channel::Channel<RealtimeSignal>::bounded(signal_queue_capacity);
}

std::expected<void, std::string> send_signal(const SignalSender &signals, RealtimeSignal signal) {
  // A failed send is taken to mean that the receiver is gone, since a full channel makes the call
  // wait.
  if (!signals.send(std::move(signal))) return std::unexpected(std::string(receiver_dropped));
  return {};
}

std::expected<void, std::string> pass_on_event(const SignalSender &signals, RealtimeSignal signal) {
  // Decided before the send, because the signal is moved into `try_send` and must not be inspected
  // afterwards.
  const bool droppable = std::holds_alternative<RealtimeSignal::Typing>(signal.value) ||
                         std::holds_alternative<RealtimeSignal::Presence>(signal.value) ||
                         std::holds_alternative<RealtimeSignal::GameActivity>(signal.value);
  auto sent = signals.try_send(std::move(signal));
  if (sent) return {};
  // Tested before `droppable`, so a typing signal also ends the session when the receiver is gone,
  // rather than being dropped quietly.
  if (sent.error() == common::channel::TrySendError::disconnected)
    return std::unexpected(std::string(receiver_dropped));
  if (droppable) return {};
  return std::unexpected(std::string(signals_backed_up));
}

} // namespace client_core::realtime
