/*
 * Runs the server side of a websocket on the connection's own thread while tests drive it from
 * theirs through Socket. A test's send becomes an Outgoing item, which is posted to the
 * io_context, queued in the Session and written one at a time, and its result returns through a
 * promise. Incoming messages, pongs and the end of the connection go the other way, as frames in a
 * queue the tests wait on. Socket::Impl is the meeting point and its lock guards what both sides
 * touch; the Session's own members belong to the connection's thread alone.
 */
#include "support/fake_api/websocket_endpoint.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include <unistd.h>

namespace velmora::testing::fake_api {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

// Bounds how long a test's call blocks for its item to finish, so a peer that stops reading cannot
// hang the test forever.
constexpr auto call_limit = std::chrono::seconds(30);

} // namespace

// Not one of the file's private types: the socket's state, which other files name, holds them.
struct Outgoing {
  enum class Kind { text, binary, ping, close, drop, each };
  Kind kind = Kind::text;
  std::string data;
  size_t count = 0;
  std::function<std::string(size_t)> make;
  std::function<void(bool)> done;
};

// Shared between the connection's thread (which runs its io_context) and the tests' threads.
struct Socket::Impl {
  Request upgrade;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<SocketFrame> frames;
  // Set under the lock when the session ends. From then on submit must not be called, since it
  // refers to a Session that is about to be destroyed.
  bool finished = false;
  // Hands an item to the connection's thread; set once the upgrade is accepted.
  std::function<void(Outgoing)> submit;

  void push(SocketFrame frame) {
    {
      std::lock_guard guard(lock);
      frames.push_back(std::move(frame));
    }
    changed.notify_all();
  }

  // Runs one item on the connection's thread and waits for its end.
  bool perform(Outgoing item) {
    // Shared, because std::function needs a copyable callable and because the item may complete
    // after the waiting caller has given up.
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    item.done = [promise](bool ok) { promise->set_value(ok); };
    {
      // The check and the hand-over happen under one lock, so the session cannot end between them:
      // an item is either refused here or posted in time for finish() to settle it.
      std::lock_guard guard(lock);
      if (finished || !submit) return false;
      submit(std::move(item));
    }
    // A timeout does not cancel the item; it stays queued and may still be sent later.
    if (future.wait_for(call_limit) != std::future_status::ready) return false;
    return future.get();
  }
};

namespace {

template <class Next> class Session {
public:
  template <class Arg>
  Session(Arg &&next, std::shared_ptr<Socket::Impl> socket)
      : ws_(std::forward<Arg>(next)), socket_(std::move(socket)) {}

  // Blocks the connection's thread for the whole life of the websocket. The handshake is
  // synchronous; after it, reads and writes are handlers run by io.run(), which returns once none
  // is outstanding.
  void run(net::io_context &io, const detail::UpgradeMessage &message, const Upgrade &upgrade,
           const std::function<void()> &on_open) {
    // 64u << 20 is 67108864 bytes, so incoming messages up to 64 MiB are accepted.
    ws_.read_message_max(64u << 20);
    ws_.auto_fragment(false); // one frame per message: an oversize message is an oversize frame
    // Beast calls this from within a read operation, so pongs are noticed only while read() keeps
    // one pending. Pings and close frames arrive here too and are passed over.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong)
        socket_->push({SocketFrame::Kind::pong, std::string(payload)});
    });
    error_code ec;
    ws_.accept(message, ec);
    // With submit still unset, later sends on this socket return false, and finish() queues the
    // closed frame so that a waiting reader wakes up.
    if (ec) return finish(io);
    {
      std::lock_guard guard(socket_->lock);
      socket_->submit = [this, &io](Outgoing item) {
        // The post moves the item onto the connection's thread, which lets the queue below do
        // without a lock.
        net::post(io, [this, item = std::move(item)]() mutable { queue(std::move(item)); });
      };
    }
    // The scripted items are queued directly, while a test's items wait for io.run(). The events
    // therefore go out first, followed by the scripted close or drop, even if a test sends as soon
    // as on_open has run.
    for (const auto &event : upgrade.events)
      queue({Outgoing::Kind::text, event, 0, {}, {}});
    if (upgrade.close_reason) queue({Outgoing::Kind::close, *upgrade.close_reason, 0, {}, {}});
    if (upgrade.drop_after) queue({Outgoing::Kind::drop, {}, 0, {}, {}});
    on_open();
    read();
    io.run();
    finish(io);
  }

private:
  void finish(net::io_context &io) {
    {
      std::lock_guard guard(socket_->lock);
      socket_->finished = true;
    }
    // Items handed over before the flag was set fail their callers now.
    dead_ = true;
    // An io_context that has run out of work stays stopped until restarted, and poll() would then
    // run nothing. Polling executes the posted items, which next() now fails because dead_ is set.
    io.restart();
    io.poll();
    // Checked after the poll, which may itself have completed the read. Either way the tests get
    // one closed frame.
    if (!read_ended_) socket_->push({SocketFrame::Kind::closed, {}});
  }

  void queue(Outgoing item) {
    // A websocket stream allows one write at a time, so a new item starts only when none is in
    // progress; otherwise complete() gets to it.
    outgoing_.push_back(std::move(item));
    if (!writing_) next();
  }

  void read() {
    ws_.async_read(buffer_, [this](error_code ec, size_t) {
      if (ec) {
        read_ended_ = true;
        // Holds the peer's close reason after a closing handshake and is empty when the connection
        // simply broke.
        const auto &reason = ws_.reason().reason;
        socket_->push({SocketFrame::Kind::closed, std::string(reason.data(), reason.size())});
        return;
      }
      socket_->push({ws_.got_text() ? SocketFrame::Kind::text : SocketFrame::Kind::binary,
                     beast::buffers_to_string(buffer_.data())});
      // Without this the next message would be appended to the one already delivered.
      buffer_.consume(buffer_.size());
      read();
    });
  }

  // Ends the item at the front and starts the next one. A failed write does not stop the queue:
  // each later item is still tried and reports its own result.
  void complete(bool ok) {
    Outgoing item = std::move(outgoing_.front());
    outgoing_.pop_front();
    writing_ = false;
    if (item.done) item.done(ok);
    if (!outgoing_.empty()) next();
  }

  void next() {
    if (dead_) {
      while (!outgoing_.empty()) {
        if (outgoing_.front().done) outgoing_.front().done(false);
        outgoing_.pop_front();
      }
      return;
    }
    writing_ = true;
    // The item stays at the front until complete() removes it, because the asynchronous write
    // reads its data in place. Appending to a deque leaves this reference valid.
    Outgoing &item = outgoing_.front();
    // Takes extra arguments because a message write also reports a byte count, while ping and
    // close report only the error.
    const auto written = [this](error_code ec, auto &&...) { complete(!ec); };
    switch (item.kind) {
    case Outgoing::Kind::text:
    case Outgoing::Kind::binary:
      // The text or binary mode sticks to the stream, so it is set anew for each message.
      ws_.text(item.kind == Outgoing::Kind::text);
      ws_.async_write(net::buffer(item.data), written);
      return;
    case Outgoing::Kind::ping:
      ws_.async_ping(websocket::ping_data(item.data), written);
      return;
    case Outgoing::Kind::close:
      ws_.async_close(websocket::close_reason(websocket::close_code::normal, item.data), written);
      return;
    case Outgoing::Kind::drop: {
      error_code ignored;
      // Shut down, not closed: the descriptor stays the connection's until the server ends.
      beast::get_lowest_layer(ws_).shutdown(net::socket_base::shutdown_both, ignored);
      complete(true);
      return;
    }
    case Outgoing::Kind::each:
      write_each(0);
      return;
    }
  }

  // Sends message i and goes on from its completion, so only one message is held at a time and
  // make runs on the connection's thread. With count 0 it succeeds without sending anything.
  void write_each(size_t i) {
    Outgoing &item = outgoing_.front();
    if (i == item.count) return complete(true);
    item.data = item.make(i);
    ws_.text(true);
    ws_.async_write(net::buffer(item.data), [this, i](error_code ec, size_t) {
      if (ec) return complete(false);
      write_each(i + 1);
    });
  }

  websocket::stream<Next> ws_;
  std::shared_ptr<Socket::Impl> socket_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> outgoing_;
  bool writing_ = false;
  bool read_ended_ = false;
  bool dead_ = false;
};

// `Next` is a plain socket of its own (a duplicate of the connection's descriptor, since the
// closing handshake closes it) or a reference to the connection's TLS stream (whose closing
// handshake leaves the descriptor open): the connection's descriptor stays valid until the
// server ends, so shutting it down can never hit a descriptor reused elsewhere.
template <class Next, class Arg>
void serve(net::io_context &io, Arg &&next, const detail::UpgradeMessage &message,
           const Upgrade &upgrade, std::shared_ptr<Socket::Impl> socket,
           const std::function<void()> &on_open) {
  Session<Next> session(std::forward<Arg>(next), std::move(socket));
  session.run(io, message, upgrade, on_open);
}

} // namespace

const Request &Socket::upgrade() const { return impl_->upgrade; }

bool Socket::send_text(std::string text) {
  return impl_->perform({Outgoing::Kind::text, std::move(text), 0, {}, {}});
}
bool Socket::send_binary(std::string data) {
  return impl_->perform({Outgoing::Kind::binary, std::move(data), 0, {}, {}});
}
bool Socket::ping(std::string payload) {
  return impl_->perform({Outgoing::Kind::ping, std::move(payload), 0, {}, {}});
}
bool Socket::close(std::string reason) {
  return impl_->perform({Outgoing::Kind::close, std::move(reason), 0, {}, {}});
}
bool Socket::drop() { return impl_->perform({Outgoing::Kind::drop, {}, 0, {}, {}}); }
bool Socket::send_each(size_t count, std::function<std::string(size_t)> make) {
  return impl_->perform({Outgoing::Kind::each, {}, count, std::move(make), {}});
}

std::optional<SocketFrame> Socket::next_frame(std::chrono::milliseconds timeout) {
  std::unique_lock guard(impl_->lock);
  // Frames that arrived earlier are returned at once; the timeout matters only while the queue is
  // empty.
  if (!impl_->changed.wait_for(guard, timeout, [&] { return !impl_->frames.empty(); }))
    return std::nullopt;
  SocketFrame frame = std::move(impl_->frames.front());
  // The end stays visible to later calls.
  if (frame.kind != SocketFrame::Kind::closed) impl_->frames.pop_front();
  return frame;
}

// Skips binary and pong frames, which are lost to later calls. The deadline covers the whole
// search, so skipped frames do not extend the wait.
std::optional<std::string> Socket::next_text(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the time is up a zero wait still takes frames already queued, so a text waiting behind
    // others is found.
    auto frame = next_frame(std::max(left, std::chrono::milliseconds(0)));
    if (!frame || frame->kind == SocketFrame::Kind::closed) return std::nullopt;
    if (frame->kind == SocketFrame::Kind::text) return std::move(frame->data);
  }
}

namespace detail {

std::shared_ptr<Socket::Impl> new_socket(Request upgrade) {
  auto socket = std::make_shared<Socket::Impl>();
  socket->upgrade = std::move(upgrade);
  return socket;
}

void serve_websocket(boost::asio::io_context &io, boost::asio::ip::tcp::socket &stream,
                     const UpgradeMessage &message, const Upgrade &upgrade,
                     std::shared_ptr<Socket::Impl> socket, const std::function<void()> &on_open) {
  boost::asio::ip::tcp::socket own(io);
  error_code ec;
  // Both descriptors refer to the same connection, so a shutdown through the copy ends it for the
  // original as well.
  const int copy = ::dup(stream.native_handle());
  if (copy < 0) return;
  // On success the socket owns the copy and closes it; only the failure path has to close it by
  // hand.
  own.assign(stream.local_endpoint(ec).protocol(), copy, ec);
  if (ec) {
    ::close(copy);
    return;
  }
  serve<boost::asio::ip::tcp::socket>(io, std::move(own), message, upgrade, std::move(socket),
                                      on_open);
}

void serve_websocket(boost::asio::io_context &io,
                     boost::asio::ssl::stream<boost::asio::ip::tcp::socket> &stream,
                     const UpgradeMessage &message, const Upgrade &upgrade,
                     std::shared_ptr<Socket::Impl> socket, const std::function<void()> &on_open) {
  serve<boost::asio::ssl::stream<boost::asio::ip::tcp::socket> &>(io, stream, message, upgrade,
                                                                  std::move(socket), on_open);
}

} // namespace detail
} // namespace velmora::testing::fake_api
