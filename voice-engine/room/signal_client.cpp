/*
 * Checks a media server URL, then opens a websocket to it and carries signal messages over it. The
 * resolve, TCP, TLS and upgrade steps run as a chain of handlers on one io thread, and each step
 * reports its failure, or the last its success, into an `Outcome` the connecting caller waits on.
 * After that, reads, queued writes and ping ticks run on that same thread, so their shared state
 * needs no lock. The public methods reach that state by posting to the thread, and closing posts
 * the teardown before it joins the thread.
 */
#include "room/signal_client.hpp"

#include "room/room.hpp"

#include <utility> // before asio: its awaitable header needs std::exchange

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

namespace room {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

bool loopback_host(const std::string &host) {
  if (host == "localhost") {
    return true;
  }
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

std::string percent_encoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // `isalnum` is undefined for a negative value, which a plain `char` above 0x7F may be. Bytes
    // outside the kept set become two hex digits, high half first: "/" is 0x2F and gives "%2F".
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 15]);
    }
  }
  return out;
}

// How the connection attempt ended: the first text set wins (empty for success); a cancel and a
// handler may both try.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> text;

  void set(std::string value) {
    std::lock_guard lock(mutex);
    // A later text is dropped, so the socket error that follows a cancel can't replace the
    // cancel's text.
    if (!text) {
      text = std::move(value);
      changed.notify_all();
    }
  }
  // Returns at once when a text was set before the wait began. None means the time ran out, which
  // differs from an empty text, the mark of success.
  std::optional<std::string> wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] { return text.has_value(); });
    return text;
  }
};

} // namespace

std::expected<SignalUrl, std::string> parse_signal_url(std::string_view text) {
  SignalUrl url;
  if (text.starts_with("wss://")) {
    url.tls = true;
    text.remove_prefix(6);
  } else if (text.starts_with("ws://")) {
    text.remove_prefix(5);
  } else {
    return std::unexpected("the media server URL must start with ws:// or wss://");
  }
  // Refused before any splitting, so the path can be put into the request target as it stands and
  // the only query there is the one `join_target` adds.
  if (text.find_first_of("?#@ \t\r\n") != std::string_view::npos) {
    return std::unexpected("the media server URL has a part it may not have");
  }
  const std::size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  url.path = slash == std::string_view::npos ? "" : std::string(text.substr(slash));
  // `join_target` appends "/rtc", so every trailing slash goes: "/a//" becomes "/a", and a lone
  // "/" becomes empty.
  while (!url.path.empty() && url.path.back() == '/') {
    url.path.pop_back();
  }
  std::string_view port;
  // An IPv6 literal has colons of its own, so the port is looked for only behind the "]":
  // "[::1]:7880" gives host "::1" and port "7880". Anything but a colon after the bracket is
  // refused.
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected("the media server URL has a bad host");
    }
    url.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (authority.starts_with(":")) {
      port = authority.substr(1);
    } else if (!authority.empty()) {
      return std::unexpected("the media server URL has a bad host");
    }
  } else {
    // The first colon splits, so an IPv6 address without brackets such as "::1" leaves an empty
    // host and is refused below.
    const std::size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
    }
  }
  if (url.host.empty()) {
    return std::unexpected("the media server URL has no host");
  }
  if (!port.empty()) {
    // The length and digit checks must come before `stoi`: with at most five digits the value is
    // at most 99999, so the conversion can't throw. "host:" with nothing after the colon takes the
    // default port instead.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) == 0 || std::stoi(std::string(port)) > 65535) {
      return std::unexpected("the media server URL has a bad port");
    }
    url.port = std::string(port);
  } else {
    url.port = url.tls ? "443" : "80";
  }
  if (!url.tls && !loopback_host(url.host)) {
    return std::unexpected("plain ws:// is refused for a media server that is not on this machine");
  }
  return url;
}

// An empty path gives "/rtc?...". `participant_sid` is used only when `reconnect` is set. The
// token and the sid are percent-encoded so that a "&" or "=" in them can't start another
// parameter.
std::string join_target(const SignalUrl &url, std::string_view token, bool reconnect,
                        std::string_view participant_sid) {
  std::string target = url.path + "/rtc?access_token=" + percent_encoded(token) +
                       "&auto_subscribe=0&sdk=cpp&version=0.1.0&protocol=9&adaptive_stream=0";
  if (reconnect) {
    target += "&reconnect=1&sid=" + percent_encoded(participant_sid);
  }
  return target;
}

// ---- the connection

struct SignalClient::Impl : std::enable_shared_from_this<SignalClient::Impl> {
  using Plain = websocket::stream<beast::tcp_stream>;
  using Tls = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  // Declared first, so destroyed last: the sockets and the timer below refer to it.
  asio::io_context io;
  ssl::context tls_context{ssl::context::tls_client};
  std::variant<std::monostate, std::unique_ptr<Plain>, std::unique_ptr<Tls>> socket;
  SignalEvents events;
  beast::flat_buffer buffer;
  // The front string is the buffer of the write in flight and must stay until that write
  // completes. `push_back` on a deque leaves references to its elements valid, so queueing
  // meanwhile is fine.
  std::deque<std::string> outbox;
  bool writing = false;
  bool ended = false; // under io's thread only
  asio::steady_timer ping_timer{io};
  std::chrono::milliseconds ping_interval{0};
  std::chrono::milliseconds ping_timeout{0};
  // When the oldest ping still without a pong was sent; later pings don't move it.
  std::optional<std::chrono::steady_clock::time_point> unanswered_since;
  // Keeps `io.run()` from returning while no operation is pending, as between the handshake and
  // the first read.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  // Set on the closing caller's thread and read on io's, hence atomic.
  std::atomic<bool> closing{false};

  template <typename F> void visit(F &&f) {
    if (auto *plain = std::get_if<std::unique_ptr<Plain>>(&socket)) {
      f(**plain);
    } else if (auto *tls = std::get_if<std::unique_ptr<Tls>>(&socket)) {
      f(**tls);
    }
  }

  // Runs on io's thread. Closing the socket aborts a pending read or write, whose handler then
  // calls `end` again; `ended` makes that second call do nothing, so `on_closed` runs at most
  // once.
  void end(std::string reason) {
    if (ended) {
      return;
    }
    ended = true;
    ping_timer.cancel();
    visit([](auto &ws) {
      error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
    if (!closing && events.on_closed) {
      events.on_closed(std::move(reason));
    }
  }

  void read() {
    visit([&](auto &ws) {
      ws.async_read(buffer,
                    [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
    });
  }

  void on_read(error_code ec) {
    if (ec) {
      end(ec == websocket::error::message_too_big ? "a signal message was too long"
          : ec == websocket::error::closed        ? "the media server closed the connection"
                                                  : "signalling failed: " + ec.message());
      return;
    }
    const auto data = buffer.cdata();
    const std::string_view bytes(static_cast<const char *>(data.data()), data.size());
    auto message = proto::decode_response(bytes);
    // `bytes` is a view into the buffer, so this must follow the decoding. Without it the next
    // read would append to the old message.
    buffer.consume(buffer.size());
    // A message that can't be decoded ends the whole connection rather than being skipped.
    if (!message) {
      end(message.error());
      return;
    }
    // Only a pong counts as an answer; other traffic doesn't hold off the ping timeout. The pong
    // still goes on to `on_message`.
    if (std::holds_alternative<proto::Pong>(*message)) {
      unanswered_since.reset();
    }
    if (events.on_message) {
      events.on_message(std::move(*message));
    }
    if (!ended) {
      read();
    }
  }

  void write_next() {
    // A websocket stream allows one write at a time. The completion handler calls this again,
    // which drains the outbox in order.
    if (writing || outbox.empty() || ended) {
      return;
    }
    writing = true;
    visit([&](auto &ws) {
      ws.binary(true);
      ws.async_write(asio::buffer(outbox.front()),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       self->writing = false;
                       self->outbox.pop_front();
                       if (ec) {
                         self->end("signalling failed: " + ec.message());
                         return;
                       }
                       self->write_next();
                     });
    });
  }

  void queue(std::string bytes) {
    outbox.push_back(std::move(bytes));
    write_next();
  }

  void tick() {
    if (ended) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Looked at only when the timer fires, so the end can come later than the timeout. With an
    // interval of 10 s and a timeout of 15 s, a ping unanswered since 0 s passes at 10 s and ends
    // the connection at 20 s.
    if (unanswered_since && now - *unanswered_since > ping_timeout) {
      end("the media server stopped answering pings");
      return;
    }
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    queue(proto::encode_request(proto::Ping{millis, 0}));
    if (!unanswered_since) {
      unanswered_since = now;
    }
    // The smaller of the two is the real period, so a timeout shorter than the interval is still
    // noticed in time, at the price of more frequent pings. Both must be above zero, or the ticks
    // would follow one another without a pause.
    ping_timer.expires_after(std::min(ping_interval, ping_timeout));
    ping_timer.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) {
        self->tick();
      }
    });
  }

  template <typename Ws>
  void handshake(Ws &ws, const SignalUrl &url, const std::string &target,
                 std::shared_ptr<Outcome> done) {
    ws.read_message_max(proto::max_signal_message);
    // One frame per message: some servers' websocket readers take a frame for a message.
    ws.auto_fragment(false);
    // Five seconds for the upgrade, no idle limit and no websocket-level pings; `tick` watches
    // over the open connection instead.
    ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(5),
                                                  websocket::stream_base::none(), false});
    const std::string host =
        url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    ws.async_handshake(host + ":" + url.port, target, [&ws, done](error_code ec) {
      if (ec) {
        // The target holds the token: only the error's own text goes out.
        done->set(ec == websocket::error::upgrade_declined
                      ? "the media server refused the connection"
                      : "could not reach the media server: " + ec.message());
        return;
      }
      // The deadline set before the TCP connect also covers TLS and the upgrade. Left in place, it
      // would cut the joined connection when it passed.
      beast::get_lowest_layer(ws).expires_never();
      done->set({});
    });
  }
};

std::expected<std::unique_ptr<SignalClient>, std::string>
SignalClient::connect(const SignalUrl &url, std::string_view token, bool reconnect,
                      std::string_view participant_sid, std::chrono::milliseconds timeout,
                      SignalEvents events, const std::shared_ptr<JoinCancel> &cancel) {
  auto impl = std::make_shared<Impl>();
  impl->events = std::move(events);
  const std::string target = join_target(url, token, reconnect, participant_sid);
  auto done = std::make_shared<Outcome>();
  if (url.tls) {
    error_code ec;
    impl->tls_context.set_default_verify_paths(ec);
    impl->tls_context.set_verify_mode(ssl::verify_peer, ec);
    if (ec) {
      return std::unexpected("TLS setup failed: " + ec.message());
    }
    auto ws = std::make_unique<Impl::Tls>(impl->io, impl->tls_context);
    SSL *handle = ws->next_layer().native_handle();
    X509_VERIFY_PARAM *param = SSL_get0_param(handle);
    error_code ip_error;
    asio::ip::make_address(url.host, ip_error);
    const bool host_is_ip = !ip_error;
    // A certificate lists addresses and host names as different kinds of entry, so each kind of
    // host needs its own check. The server name extension is sent for names only, as it doesn't
    // allow address literals.
    const int named = host_is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str())
                                 : X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), 0);
    if (named != 1 || (!host_is_ip && SSL_set_tlsext_host_name(handle, url.host.c_str()) != 1)) {
      return std::unexpected(std::string("TLS setup failed"));
    }
    impl->socket = std::move(ws);
  } else {
    impl->socket = std::make_unique<Impl::Plain>(impl->io);
  }
  // A raw pointer is enough in the handlers below, because the thread's lambda holds the `Impl`
  // for as long as `io.run()` can call them.
  Impl *raw = impl.get();
  asio::post(impl->io, [raw, url, target, done, timeout] {
    error_code ec;
    tcp::resolver resolver(raw->io);
    const auto endpoints = resolver.resolve(url.host, url.port, ec);
    if (ec) {
      done->set("could not find the media server: " + ec.message());
      return;
    }
    raw->visit([&](auto &ws) {
      auto &lowest = beast::get_lowest_layer(ws);
      lowest.expires_after(timeout);
      lowest.async_connect(
          endpoints, [raw, &ws, url, target, done](error_code ec, const tcp::endpoint &) {
            if (ec) {
              done->set("could not reach the media server: " + ec.message());
              return;
            }
            // The generic lambda is compiled for both stream types, and only the TLS one has a
            // layer with a handshake of its own.
            if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, Impl::Tls>) {
              ws.next_layer().async_handshake(ssl::stream_base::client,
                                              [raw, &ws, url, target, done](error_code ec) {
                                                if (ec) {
                                                  done->set("TLS failed: " + ec.message());
                                                  return;
                                                }
                                                raw->handshake(ws, url, target, done);
                                              });
            } else {
              raw->handshake(ws, url, target, done);
            }
          });
    });
  });
  impl->work.emplace(asio::make_work_guard(impl->io));
  impl->thread = std::thread([impl] { impl->io.run(); });
  const JoinCancel::Registration watching =
      JoinCancel::watch(cancel, [done] { done->set(std::string(join_cancelled_text)); });
  // The extra second lets the stream's own deadline report its more exact error first: with a
  // timeout of 10 s the caller gives up after 11 s.
  std::string failure = done->wait(timeout + std::chrono::seconds(1))
                            .value_or("the media server did not answer in time");
  // Made before the result is looked at, so that `close` also tears down a failed attempt.
  // Destroying the `Impl` with its thread still joinable would end the process.
  std::unique_ptr<SignalClient> client(new SignalClient(impl));
  if (!failure.empty()) {
    client->close();
    return std::unexpected(failure);
  }
  // Reading starts only after success, so a failed attempt calls neither callback. `on_message`
  // may run before the caller has the returned client.
  asio::post(impl->io, [raw] { raw->read(); });
  return client;
}

SignalClient::~SignalClient() { close(); }

void SignalClient::send(const proto::SignalRequest &request, bool answer) {
  // Encoded on the caller's thread; only the finished bytes cross over to io's thread.
  std::string bytes = proto::encode_request(request, answer);
  asio::post(impl_->io,
             [impl = impl_, bytes = std::move(bytes)]() mutable { impl->queue(std::move(bytes)); });
}

void SignalClient::start_pings(std::chrono::milliseconds interval,
                               std::chrono::milliseconds timeout) {
  asio::post(impl_->io, [impl = impl_, interval, timeout] {
    impl->ping_interval = interval;
    impl->ping_timeout = timeout;
    impl->tick();
  });
}

void SignalClient::close() {
  // Only the first call does the work; a later or concurrent one returns at once, perhaps before
  // the thread has stopped. Setting `closing` before `end` is posted is what keeps `on_closed`
  // silent.
  if (!impl_ || impl_->closing.exchange(true)) {
    return;
  }
  // Every pending operation ends aborted and the thread runs out of work.
  asio::post(impl_->io, [impl = impl_] {
    impl->end({});
    impl->work.reset();
  });
  if (impl_->thread.joinable()) {
    // A callback may close the client, and a thread can't join itself. It is detached then, and
    // its lambda keeps the `Impl` until `io.run()` returns. In the other case no callback runs
    // once `close` has joined.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();
    } else {
      impl_->thread.join();
    }
  }
}

} // namespace room
