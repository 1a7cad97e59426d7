#include "support/fake_api/fake_api.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/fake_api/websocket_endpoint.hpp"
#include "support/temp_home.hpp"

namespace velmora::testing::fake_api {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char may hold.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// ---- a throw-away certificate for 127.0.0.1 and localhost -----------------------------------

struct Pem {
  std::string certificate;
  std::string private_key;
};

// The pointer belongs to the BIO, so the text is copied out before the caller frees it.
std::string bio_text(BIO *bio) {
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension is freed here whether or not adding it worked.
bool add_extension(X509 *cert, int nid, const char *value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Makes a self-signed P-256 certificate and its key, both as PEM text. The same certificate is
// what the server presents and what a client loads as its trusted CA.
Pem make_certificate() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) throw std::runtime_error("fake api: key generation failed");
  X509 *x = cert.get();
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from an hour ago until a day ahead, so it already holds when the first client connects.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key.get());
  X509_NAME *name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("fake api"), -1, -1, 0);
  // Issuer equals subject, as a self-signed certificate needs.
  X509_set_issuer_name(x, name);
  if (!add_extension(x, NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(x, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      X509_sign(x, key.get(), EVP_sha256()) == 0)
    throw std::runtime_error("fake api: certificate signing failed");

  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new(BIO_s_mem()), &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(cert_bio.get(), x);
  // No cipher is given, so the key is written unencrypted and loads without a password.
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return Pem{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

// ---- raw responses --------------------------------------------------------------------------

std::string head_of(const Reply &reply, size_t content_length) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) +
                     "\r\n";
  for (const auto &[name, value] : reply.headers)
    head += name + ": " + value + "\r\n";
  // Exactly one way of marking the body's end is written: chunks, closing the connection, or a
  // length. A Reply's own content_length wins over the real size, which lets a test announce a
  // wrong one.
  if (reply.behaviour == Behaviour::endless)
    head += "Transfer-Encoding: chunked\r\n";
  else if (reply.close_delimited)
    head += "Connection: close\r\n";
  else
    head += "Content-Length: " + std::to_string(reply.content_length.value_or(content_length)) +
            "\r\n";
  return head + "\r\n";
}

// "/a/b" gives "a" and "b", "/a/" gives "a" and an empty segment, and "/" gives one empty segment.
// A trailing slash therefore changes the count and with it which patterns match.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

} // namespace

// Names compare without regard to case; with repeated headers the first one wins.
std::optional<std::string> Request::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto &[key, value] : headers)
    if (lower(key) == wanted) return value;
  return std::nullopt;
}

Reply Reply::json(int status, std::string body) {
  return Reply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  return Reply{status, {{"Content-Type", std::move(content_type)}}, std::move(body)};
}

Reply Reply::ranged(const Request &request, std::string body, std::string content_type) {
  Reply reply = text(200, std::move(body), std::move(content_type));
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  const auto range = request.header("Range");
  if (!range || !range->starts_with("bytes=")) return reply;
  const std::string_view spec = std::string_view(*range).substr(6);
  const auto dash = spec.find('-');
  // The whole text must be digits and fit 64 bits. In "0-1,4-5" the part after the first dash is
  // "1,4-5", which fails, so a list of ranges is answered in full.
  const auto number = [](std::string_view text) -> std::optional<uint64_t> {
    uint64_t value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failure != std::errc() || end != text.data() + text.size())
      return std::nullopt;
    return value;
  };
  const uint64_t size = reply.body.size();
  const auto first = dash == std::string_view::npos ? std::nullopt : number(spec.substr(0, dash));
  if (!first) return reply; // a suffix or a list of ranges: the whole
  // The last valid index; an empty body has none, which also keeps size - 1 from wrapping around.
  std::optional<uint64_t> last = size == 0 ? std::nullopt : std::optional<uint64_t>(size - 1);
  // `dash` is a real position here, since `first` would be empty otherwise. An end past the body
  // is cut back to the last byte.
  if (dash + 1 < spec.size()) {
    const auto asked = number(spec.substr(dash + 1));
    if (!asked || *asked < *first) return reply;
    if (last) last = std::min(*last, *asked);
  }
  if (!last || *first > *last) {
    Reply refused = status_only(416);
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  reply.status = 206;
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(*first) + "-" +
                                                  std::to_string(*last) + "/" +
                                                  std::to_string(size));
  // Both ends are inclusive, hence the + 1.
  reply.body = reply.body.substr(*first, *last - *first + 1);
  return reply;
}

Reply Reply::status_only(int status) { return Reply{status, {}, {}}; }

Reply Reply::redirect(int status, std::string location) {
  return Reply{status, {{"Location", std::move(location)}}, {}};
}

// The 200 is never sent: serve() hangs up on this behaviour before writing anything.
Reply Reply::dropped() {
  Reply reply = status_only(200);
  reply.behaviour = Behaviour::drop;
  return reply;
}

// This and the modifiers below work on a temporary, so they chain onto a factory, as in
// Reply::json(200, body).after(wait), and move the Reply on instead of copying its body.
Reply Reply::after(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}

// The head still announces the full length, but half of the body follows before the connection
// ends.
Reply Reply::cut_short() && {
  behaviour = Behaviour::short_body;
  return std::move(*this);
}

// Counts body bytes after a complete head; a number beyond the body's size sends all of it.
Reply Reply::dropped_after(size_t bytes) && {
  behaviour = Behaviour::drop_after;
  drop_after = bytes;
  return std::move(*this);
}

// Sends the head and half of the body, then keeps the connection open in silence.
Reply Reply::stalled() && {
  behaviour = Behaviour::stall_after_headers;
  return std::move(*this);
}

struct FakeApi::Impl {
  // A member type, not one of the file's private ones: the server, which other files name, holds
  // them.
  struct Connection {
    // Declared before the sockets so that it is destroyed after them, as they refer to it.
    net::io_context io; // this connection's own: a websocket runs on it, on its thread
    std::optional<tcp::socket> plain;
    std::optional<net::ssl::stream<tcp::socket>> tls;
    // Kept apart from the stream so that the server's destructor can shut the socket down while
    // the connection's thread is blocked on it.
    int fd = -1;
    std::thread thread;
  };

  // The fields from here to `port` are set before the accept thread starts and the options, TLS
  // context and port are then just read, so they need no lock.
  Options options;
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<net::ssl::context> tls;
  std::string ca_file;
  uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex lock;
  // Signals two things, the server's end and a newly accepted websocket, so waiters test their own
  // condition.
  std::condition_variable wake;
  bool stopping = false;
  // Keyed by method and path, the path without options.prefix.
  std::map<std::pair<std::string, std::string>, Handler> routes;
  struct Pattern {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Pattern> patterns;
  Reply unmatched{404, {}, {}};
  Wrapper wrapper;
  std::vector<Request> log;
  // Entries stay until the server is destroyed, even when their connection has ended, so the size
  // counts connections accepted so far.
  std::vector<std::unique_ptr<Connection>> connections;
  std::map<std::string, UpgradeHandler> websockets;
  // Open websockets that next_socket() has not yet handed out, oldest first.
  std::deque<Socket> accepted;

  // Waits for `delay` or the server's end; false when the server is stopping.
  bool wait(std::chrono::milliseconds delay) {
    std::unique_lock guard(lock);
    // wait_for returns whether `stopping` was set. With a delay of zero this is a plain check of
    // that flag.
    return !wake.wait_for(guard, delay, [this] { return stopping; });
  }

  // `request` takes the route's wildcards on the way.
  Reply dispatch(Request &request) {
    std::unique_lock guard(lock);
    // Logged before the wrapper runs, so requests that the wrapper answers itself are recorded
    // too. The logged copy has no wildcards, as no route has been chosen yet.
    if (options.keep_log) log.push_back(request);
    const Wrapper around = wrapper;
    guard.unlock();
    if (!around) return route(request);
    // The wrapper sees a const request, while route() writes the wildcards into its argument, so
    // it gets a copy.
    return around(request, [this](const Request &r) {
      Request passed = r;
      return route(passed);
    });
  }

  // Exact routes come first, then patterns in the order they were added, then the unmatched reply.
  Reply route(Request &request) {
    std::unique_lock guard(lock);
    std::string path = request.path;
    // With the prefix "/v1", "/v1/users/me" is looked up as "/users/me" and "/v1" alone as "/". A
    // path that does not start with the prefix is unmatched.
    if (!options.prefix.empty()) {
      if (!path.starts_with(options.prefix)) return unmatched;
      path.erase(0, options.prefix.size());
      if (path.empty()) path = "/";
    }
    const auto found = routes.find({request.method, path});
    if (found != routes.end()) {
      // Copied so that the lock can be released first: the handler may add routes or read the log,
      // which would deadlock otherwise.
      Handler handler = found->second;
      guard.unlock();
      return handler(request);
    }
    const std::vector<std::string> segments = split_path(path);
    for (const Pattern &pattern : patterns) {
      if (pattern.method != request.method || pattern.segments.size() != segments.size()) continue;
      std::vector<std::string> wildcards;
      bool match = true;
      for (size_t i = 0; i < segments.size() && match; ++i) {
        if (pattern.segments[i] != "*") {
          match = pattern.segments[i] == segments[i];
        } else {
          match = !segments[i].empty();
          wildcards.push_back(segments[i]);
        }
      }
      if (!match) continue;
      Handler handler = pattern.handler;
      guard.unlock();
      request.wildcards = std::move(wildcards);
      return handler(request);
    }
    return unmatched;
  }

  // Returns nothing for an ordinary request or an unknown path, which then goes through
  // dispatch(). A known upgrade bypasses dispatch(), so it is logged here. The path is looked up
  // whole, with the prefix still on it.
  std::optional<UpgradeHandler> websocket_for(const http::request<http::string_body> &message,
                                              const Request &request) {
    if (!boost::beast::websocket::is_upgrade(message)) return std::nullopt;
    std::unique_lock guard(lock);
    const auto found = websockets.find(request.path);
    if (found == websockets.end()) return std::nullopt;
    if (options.keep_log) log.push_back(request);
    return found->second;
  }

  template <class Stream> void serve(Connection &connection, Stream &stream) {
    // Lives across requests because a read may already have taken in the start of the next one.
    boost::beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      // A parser handles one message, so each round makes a new one.
      http::request_parser<http::string_body> parser;
      parser.body_limit(64u << 20);
      http::read(stream, buffer, parser, ec);
      // Also the normal way out, when the client closes or the destructor shuts the socket down.
      if (ec) return;
      const auto &message = parser.get();

      Request request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      const auto question = request.target.find('?');
      // Without a question mark the position is npos, and substr then takes the whole target.
      request.path = request.target.substr(0, question);
      if (question != std::string::npos) request.query = request.target.substr(question + 1);
      for (const auto &field : message)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      request.body = message.body();
      request.port = port;

      std::optional<Reply> refusal;
      if (auto websocket = websocket_for(message, request)) {
        const Upgrade upgrade = (*websocket)(request);
        if (!upgrade.refusal) {
          auto socket = detail::new_socket(request);
          // The callback queues the socket for next_socket() and wakes its waiter, releasing the
          // lock before the notification.
          detail::serve_websocket(connection.io, stream, message, upgrade, socket, [&] {
            {
              std::unique_lock guard(lock);
              accepted.emplace_back(socket);
            }
            wake.notify_all();
          });
          return;
        }
        // A refused upgrade is answered like a normal reply, but the connection is closed after it
        // and dispatch() is skipped.
        refusal = *upgrade.refusal;
        refusal->headers.emplace_back("Connection", "close");
      }
      const Reply reply = refusal ? *refusal : dispatch(request);
      // When the server stops during the delay, nothing is sent.
      if (reply.delay.count() > 0 && !wait(reply.delay)) return;

      switch (reply.behaviour) {
      case Behaviour::drop:
        return;
      case Behaviour::answer: {
        const std::string head = head_of(reply, reply.body.size());
        const std::array<net::const_buffer, 2> parts{net::buffer(head), net::buffer(reply.body)};
        net::write(stream, parts, ec);
        // Whether the client can tell where this answer ends. Announcing 100 bytes and sending 10
        // would make it read the next answer as the missing body, so the connection is closed
        // instead. A HEAD answer may announce a length it does not send.
        const bool framed = !reply.close_delimited &&
                            (!reply.content_length || *reply.content_length == reply.body.size() ||
                             message.method() == http::verb::head);
        if (ec || !message.keep_alive() || refusal || !framed) return;
        break;
      }
      case Behaviour::drop_after:
        net::write(stream,
                   net::buffer(head_of(reply, reply.body.size()) +
                               reply.body.substr(0, std::min(reply.drop_after, reply.body.size()))),
                   ec);
        return;
      case Behaviour::endless: {
        net::write(stream, net::buffer(head_of(reply, 0)), ec);
        // The chunk size is written in hexadecimal: 10000 is 65536, the number of x's that follow.
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        // Runs until the client goes away and the write fails, or the server stops.
        while (!ec && wait(std::chrono::milliseconds(0)))
          net::write(stream, net::buffer(chunk), ec);
        return;
      }
      case Behaviour::short_body:
        // A 9-byte body announces 9 and sends 4; returning then ends the connection in mid-body.
        net::write(stream,
                   net::buffer(head_of(reply, reply.body.size()) +
                               reply.body.substr(0, reply.body.size() / 2)),
                   ec);
        return;
      case Behaviour::stall_after_headers:
        net::write(stream,
                   net::buffer(head_of(reply, reply.body.size()) +
                               reply.body.substr(0, reply.body.size() / 2)),
                   ec);
        // Ends early when the server stops, so the destructor does not sit out the hour.
        wait(std::chrono::hours(1));
        return;
      }
    }
  }

  // A failed handshake just ends this connection. The socket is shut down here but not closed,
  // leaving the descriptor to the Connection.
  void run(Connection &connection) {
    if (connection.tls) {
      boost::system::error_code ec;
      connection.tls->handshake(net::ssl::stream_base::server, ec);
      if (!ec) serve(connection, *connection.tls);
    } else {
      serve(connection, *connection.plain);
    }
    ::shutdown(connection.fd, SHUT_RDWR);
  }

  void accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      auto connection = std::make_unique<Connection>();
      tcp::socket socket(connection->io);
      acceptor.accept(socket, ec);
      // Held from the stopping check until the connection is listed, so nothing is added once the
      // destructor has set the flag.
      std::unique_lock guard(lock);
      if (stopping) return;
      if (ec) continue;
      connection->fd = socket.native_handle();
      if (tls)
        connection->tls.emplace(std::move(socket), *tls);
      else
        connection->plain.emplace(std::move(socket));
      // The reference stays valid after the move below, because that moves the pointer and not the
      // Connection.
      Connection &ref = *connection;
      connection->thread = std::thread([this, &ref] { run(ref); });
      connections.push_back(std::move(connection));
    }
  }
};

// The port is already listening when this returns, so a client may connect at once.
FakeApi::FakeApi(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    const Pem pem = make_certificate();
    impl_->tls.emplace(net::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(net::buffer(pem.certificate));
    impl_->tls->use_private_key(net::buffer(pem.private_key), net::ssl::context::pem);
    std::filesystem::path folder = velmora::testing::test_folder();
    if (folder.empty()) folder = std::filesystem::temp_directory_path();
    // Together with the process id this keeps the file names of several servers apart, in one
    // process or in parallel ones.
    static std::atomic<int> serial{0};
    impl_->ca_file = (folder / ("fake-api-ca-" + std::to_string(::getpid()) + "-" +
                                std::to_string(++serial) + ".pem"))
                         .string();
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anyone reads it.
    std::ofstream(impl_->ca_file) << pem.certificate;
  }
  // Port 0 lets the kernel pick a free one, which is read back after listen().
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started last, when everything the thread reads is in place.
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// Sets the flag before waking anyone, so threads that wake see it. The accept thread is joined
// before the connections are touched, after which the list cannot grow and is read without the
// lock. All sockets are shut down before the first join, so the connections wind down together.
FakeApi::~FakeApi() {
  {
    std::unique_lock guard(impl_->lock);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  // Wakes the blocked accept; the connections' blocked reads are woken the same way.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->accept_thread.join();
  for (auto &connection : impl_->connections)
    ::shutdown(connection->fd, SHUT_RDWR);
  for (auto &connection : impl_->connections)
    connection->thread.join();
}

uint16_t FakeApi::port() const { return impl_->port; }

std::string FakeApi::base_url(std::string_view host) const {
  return std::string(impl_->options.tls ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(impl_->port);
}

// Empty when the server runs without TLS.
const std::string &FakeApi::ca_file() const { return impl_->ca_file; }

// The handler keeps its own copy of the reply and answers each request with a fresh one.
void FakeApi::route(std::string method, std::string path, Reply reply) {
  route(std::move(method), std::move(path), [reply](const Request &) { return reply; });
}

// Adding the same method and path again replaces the earlier handler.
void FakeApi::route(std::string method, std::string path, Handler handler) {
  std::unique_lock guard(impl_->lock);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

// Patterns are appended, not replaced: of two that match, the one added first answers.
void FakeApi::route_matching(std::string method, std::string pattern, Handler handler) {
  std::unique_lock guard(impl_->lock);
  impl_->patterns.push_back({std::move(method), split_path(pattern), std::move(handler)});
}

void FakeApi::set_unmatched(Reply reply) {
  std::unique_lock guard(impl_->lock);
  impl_->unmatched = std::move(reply);
}

// One wrapper at a time; a new one replaces the last, and an empty one leads straight to the
// routes.
void FakeApi::wrap(Wrapper wrapper) {
  std::unique_lock guard(impl_->lock);
  impl_->wrapper = std::move(wrapper);
}

void FakeApi::websocket(std::string path, UpgradeHandler handler) {
  std::unique_lock guard(impl_->lock);
  impl_->websockets[std::move(path)] = std::move(handler);
}

// Hands out each websocket once, oldest first, and returns nothing when the timeout passes without
// one.
std::optional<Socket> FakeApi::next_socket(std::chrono::milliseconds timeout) {
  std::unique_lock guard(impl_->lock);
  if (!impl_->wake.wait_for(guard, timeout, [&] { return !impl_->accepted.empty(); }))
    return std::nullopt;
  Socket socket = std::move(impl_->accepted.front());
  impl_->accepted.pop_front();
  return socket;
}

std::vector<Request> FakeApi::requests() const {
  std::unique_lock guard(impl_->lock);
  return impl_->log;
}

// Counts logged requests, so it stays at 0 when options.keep_log is off.
size_t FakeApi::request_count() const {
  std::unique_lock guard(impl_->lock);
  return impl_->log.size();
}

// Includes connections that have already ended, which shows whether a client reused one.
size_t FakeApi::connection_count() const {
  std::unique_lock guard(impl_->lock);
  return impl_->connections.size();
}

// ---- bare ports -----------------------------------------------------------------------------

namespace {

// Returns a socket that is bound but not listening; the caller owns it and must close it. `port`
// is written on success, in host byte order, and failure throws with the descriptor closed.
int bound_loopback_socket(uint16_t &port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("fake api: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("fake api: bind failed");
  }
  port = ntohs(address.sin_port);
  return fd;
}

} // namespace

// The socket never listens, so connecting to it is refused, and holding it keeps another program
// from getting the port meanwhile.
RefusedPort::RefusedPort() { fd_ = bound_loopback_socket(port_); }
RefusedPort::~RefusedPort() { ::close(fd_); }

// A client's connect succeeds here, but no answer ever comes, so it is left to its own read
// timeout.
SilentPort::SilentPort() {
  fd_ = bound_loopback_socket(port_);
  // The kernel completes handshakes into the backlog; nobody ever accepts or reads.
  if (::listen(fd_, 16) != 0) {
    ::close(fd_);
    throw std::runtime_error("fake api: listen failed");
  }
}
SilentPort::~SilentPort() { ::close(fd_); }

} // namespace velmora::testing::fake_api
