/*
 * Drives run_realtime_session against servers on the loopback interface and checks the frames it
 * sends, the signals it emits and the text it ends with. SessionRun runs one session on its own
 * thread and leaves the test the signal receiver and the command sender, so dropping either one is
 * itself a test input. FakeApi plays a cooperative server, while DeafServer writes chosen bytes
 * after the upgrade and then goes quiet. The usual path is to wait for Connected, take the
 * server's side of the socket, exchange frames, bring about an end and compare result(), which
 * joins the thread and so comes last.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "client_core/realtime/events.hpp"
#include "client_core/realtime/session.hpp"
#include "support/fake_api/fake_api.hpp"

namespace client_core::realtime {
namespace {

using namespace std::chrono_literals;
using protocol::server_endpoint::ServerEndpoint;
using velmora::testing::fake_api::FakeApi;
using velmora::testing::fake_api::Options;
using velmora::testing::fake_api::Reply;
using velmora::testing::fake_api::Socket;
using velmora::testing::fake_api::SocketFrame;
using velmora::testing::fake_api::Upgrade;

// Upper bound for one wait in next_signal(): it keeps a missing signal from hanging the test.
constexpr auto wait_limit = 10s;

std::string ws_url(const FakeApi &api, std::string_view path = "/messenger-ws") {
  std::string base = api.base_url();
  // The first colon ends the scheme, so just the scheme is swapped: a base starting with "http:"
  // has the colon at 4 and then starts with "ws:", one with "https:" has it at 5 and becomes
  // "wss:". Both arguments are computed before replace() changes the string.
  base.replace(0, base.find(':'), base.starts_with("https") ? "wss" : "ws");
  return base + std::string(path);
}

// One session on its own thread against the fake, with both channel ends held by the test.
class SessionRun {
public:
  // settings_ is filled before the body starts the thread, which then uses this object's members
  // directly, so the object must stay where it is until the join. The default session number 2
  // leaves 1 free to stand for an earlier session in the game activity test.
  SessionRun(std::string url, std::string token, SessionSettings settings = {},
             uint64_t session_number = 2)
      : settings_(std::move(settings)) {
    auto [signal_sender, signal_receiver] = signal_channel();
    auto [command_sender, command_receiver] =
        common::channel::Channel<RealtimeCommand>::unbounded();
    signals = std::move(signal_receiver);
    commands = std::move(command_sender);
    // The signal sender and the command receiver move into the closure, so the session's ends of
    // both channels go away with the thread.
    thread_ = std::thread([this, url = std::move(url), token = std::move(token), session_number,
                           sender = std::move(signal_sender),
                           receiver = std::move(command_receiver)]() mutable {
      ServerEndpoint endpoint{"http://127.0.0.1:1", url};
      // 17 is the generation that next_signal() expects on the signals. retry_after_ is an output
      // of the session, to be read after the join.
      auto ended = run_realtime_session(endpoint, token, 17, session_number, sender, receiver,
                                        retry_after_, settings_);
      // An end without an error is stored as a marker text, so a test compares one string and an
      // unexpected success shows up as a mismatch.
      result_ = ended ? std::string("<success>") : ended.error();
    });
  }
  // Joins when result() or retry_after() has not done so, because destroying a joinable
  // std::thread terminates the program. Nothing here tells the session to stop, so it must have a
  // reason to end by now or this blocks.
  ~SessionRun() {
    if (thread_.joinable()) thread_.join();
  }

  // The session's end text, once it has ended.
  std::string result() {
    // The join makes the thread's write to result_ visible here. It is not guarded, so call this
    // at most once and before retry_after(): joining a thread that was already joined throws.
    thread_.join();
    return result_;
  }
  // Works after result() as well as on its own, since it joins just when that is still to be done.
  std::chrono::seconds retry_after() {
    if (thread_.joinable()) thread_.join();
    return retry_after_;
  }

  RealtimeSignal::Value next_signal() {
    // A timeout and a closed channel both come back as a Disconnected with a marker text, so the
    // caller's comparison fails with a readable value instead of reading an absent signal.
    auto signal = signals->recv_for(wait_limit);
    if (!signal) return RealtimeSignal::Disconnected{"<no signal>"};
    EXPECT_EQ(signal->generation, 17u);
    return signal->value;
  }

  std::optional<SignalReceiver> signals;
  std::optional<CommandSender> commands;

private:
  SessionSettings settings_;
  std::chrono::seconds retry_after_{0};
  std::string result_;
  std::thread thread_;
};

bool is_connected(const RealtimeSignal::Value &value) {
  return std::holds_alternative<RealtimeSignal::Connected>(value);
}

void accept_every_upgrade(FakeApi &api) {
  api.websocket("/messenger-ws", [](const auto &) { return Upgrade::accept(); });
}

// The fake's side of the open session, its presence frame read; none when it did not open so.
std::optional<Socket> open_socket(FakeApi &api, SessionRun &run) {
  // The steps follow the session's opening: signal, connection, first frame. Taking Connected here
  // leaves the signal queue empty for the test, and reading the presence frame means that the next
  // frame read is the test's own traffic. Callers stop on nullopt with ASSERT_TRUE.
  if (!is_connected(run.next_signal())) return std::nullopt;
  auto socket = api.next_socket();
  if (!socket || socket->next_text() != events::presence_frame) return std::nullopt;
  return socket;
}

TEST(RealtimeSession, OpensWithTheTokenThenSendsPresence) {
  FakeApi api;
  accept_every_upgrade(api);
  // The blanks and the line break around the token are trimmed before it goes into the header, as
  // the check below shows.
  SessionRun run(ws_url(api), "  secret-token \n");
  EXPECT_TRUE(is_connected(run.next_signal()));
  auto socket = api.next_socket();
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->upgrade().header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(socket->upgrade().path, "/messenger-ws");
  // The text is spelled out here, while open_socket() compares with the constant, so a change to
  // the constant is noticed by this test.
  EXPECT_EQ(socket->next_text(), R"({"type":"presence","status":"online"})");
  // The close reason is trimmed too: "bye " ends the session with "bye".
  socket->close("bye ");
  EXPECT_EQ(run.result(), "bye");
}

TEST(RealtimeSession, CommandsBecomeFramesAndOldGameActivityIsDropped) {
  FakeApi api;
  accept_every_upgrade(api);
  SessionRun run(ws_url(api), "t");
  auto socket = open_socket(api, run);
  ASSERT_TRUE(socket);

  // Commands go out in the order sent. The first game activity carries session number 1 while the
  // run has 2, so four commands give three frames. Reading the last typing frame right after a
  // single game activity is what proves the drop.
  run.commands->send({RealtimeCommand::Typing{"chat-1", true}});
  run.commands->send({RealtimeCommand::GameActivity{std::nullopt, 1}}); // an earlier session's
  run.commands->send({RealtimeCommand::GameActivity{std::nullopt, 2}});
  run.commands->send({RealtimeCommand::Typing{"chat-1", false}});
  EXPECT_EQ(socket->next_text(), R"({"chat_id":"chat-1","is_typing":true,"type":"typing"})");
  EXPECT_EQ(socket->next_text(), R"({"activity":null,"public":false,"type":"game_activity"})");
  EXPECT_EQ(socket->next_text(), R"({"chat_id":"chat-1","is_typing":false,"type":"typing"})");

  ASSERT_TRUE(socket->ping("payload-1"));
  // next_frame() is used because the kind of frame matters here, not just its data, which has to
  // repeat the ping's payload.
  const auto pong = socket->next_frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->kind, SocketFrame::Kind::pong);
  EXPECT_EQ(pong->data, "payload-1");
  socket->close("");
  EXPECT_EQ(run.result(), "server closed websocket");
}

TEST(RealtimeSession, EventsBecomeSignalsInOrder) {
  FakeApi api;
  api.websocket("/messenger-ws", [](const auto &) {
    // Two of these four texts, the one that is not JSON and the one of unknown type, give no
    // signal and do not end the session. The signals after Connected are therefore Typing and then
    // GameActivityReady.
    return Upgrade::accept({"not json", R"({"type":"typing","chat_id":"c1"})",
                            R"({"type":"unknown"})", R"({"type":"game_activity_ready"})"});
  });
  SessionRun run(ws_url(api), "t", {}, 5);
  ASSERT_TRUE(is_connected(run.next_signal()));
  // The event names just the chat; the other values, 0, "user" and true, are defaults for what it
  // leaves out.
  EXPECT_EQ(run.next_signal(),
            (RealtimeSignal::Value{RealtimeSignal::Typing{"c1", 0, "user", true}}));
  // The event carries no number: the 5 is the session number given to the run.
  EXPECT_EQ(run.next_signal(), (RealtimeSignal::Value{RealtimeSignal::GameActivityReady{5}}));
  auto socket = api.next_socket();
  ASSERT_TRUE(socket);
  ASSERT_TRUE(socket->send_binary(R"({"type":"call_changed"})")); // binary frames are not events
  ASSERT_TRUE(socket->send_text(R"({"type":"presence","public_user_id":4})"));
  // That this is the next signal shows the binary frame gave none, although the same text in a
  // text frame is an event. The missing status is read as "offline".
  EXPECT_EQ(run.next_signal(), (RealtimeSignal::Value{RealtimeSignal::Presence{4, "offline"}}));
  // Nothing is left of a reason made of blanks once it is trimmed, so the fixed text takes its
  // place.
  socket->close("   ");
  EXPECT_EQ(run.result(), "server closed websocket");
}

TEST(RealtimeSession, MessageOverTheLimitEndsTheSession) {
  FakeApi api;
  accept_every_upgrade(api);
  SessionRun run(ws_url(api), "t");
  auto socket = open_socket(api, run);
  ASSERT_TRUE(socket);
  // Exactly at the limit is still read (and ignored: not JSON); one byte more is refused.
  ASSERT_TRUE(socket->send_text(std::string(events::max_message_bytes, ' ')));
  // A small event after the big one shows that the session survived it, so the limit is inclusive.
  ASSERT_TRUE(socket->send_text(R"({"type":"call_changed"})"));
  EXPECT_EQ(run.next_signal(), (RealtimeSignal::Value{RealtimeSignal::CallChanged{}}));
  // The return value is left unchecked because the session may end the connection while this is
  // still being written. The exact end text is not pinned either; the checks below rule out an
  // ordinary close and a lost channel end.
  socket->send_text(std::string(events::max_message_bytes + 1, ' '));
  const std::string ended = run.result();
  EXPECT_FALSE(ended.empty());
  EXPECT_NE(ended, "server closed websocket");
  EXPECT_NE(ended, std::string(receiver_dropped));
  EXPECT_FALSE(run.signals->try_recv()); // nothing from the oversize message
}

// An interface that stops reading holds at most a full channel of events: typing and presence
// beyond it are dropped, and the first event that must not be lost ends the session.
TEST(RealtimeSession, AFullSignalChannelDropsTypingAndEndsAtAnEventItMustKeep) {
  FakeApi api;
  accept_every_upgrade(api);
  SessionRun run(ws_url(api), "t");
  auto socket = open_socket(api, run);
  ASSERT_TRUE(socket);
  const std::string name(1'900'000, 'n'); // 1.9 MiB per event
  const auto message = [&](int i) {
    return R"({"type":"message","chat_id":"c1","server_message_id":"m)" + std::to_string(i) +
           R"(","from_username":")" + name + R"("})";
  };
  // Fills the queue to its last place. open_socket() has already taken Connected, so the whole
  // capacity is free, and nothing is read before the session has ended, so each later event meets
  // a full queue.
  for (size_t i = 0; i < signal_queue_capacity; ++i)
    ASSERT_TRUE(socket->send_text(message(static_cast<int>(i))));
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(
        socket->send_text(R"({"type":"typing","chat_id":"c1","from_username":")" + name + R"("})"));
  ASSERT_TRUE(socket->send_text(R"({"type":"presence","public_user_id":4})"));
  for (int i = 0; i < 300; ++i)
    (void)socket->send_text(message(1000 + i)); // the session ends on the first of these
  EXPECT_EQ(run.result(), signals_backed_up);

  // The session has ended, so the queue cannot grow during the drain. Ids that run from m0 without
  // a gap and a count equal to the capacity show that no queued message was lost, reordered or
  // pushed out.
  size_t queued = 0;
  while (auto signal = run.signals->try_recv()) {
    const auto *got = std::get_if<RealtimeSignal::Message>(&signal->value);
    ASSERT_NE(got, nullptr) << "only the messages were kept";
    EXPECT_EQ(got->server_message_id, "m" + std::to_string(queued));
    ++queued;
  }
  EXPECT_EQ(queued, signal_queue_capacity);
}

TEST(RealtimeSession, DroppedCommandSenderEndsTheOpenSession) {
  FakeApi api;
  accept_every_upgrade(api);
  SessionRun run(ws_url(api), "t");
  ASSERT_TRUE(is_connected(run.next_signal()));
  // The server keeps the connection open, so the end comes from the closed command channel.
  run.commands.reset();
  EXPECT_EQ(run.result(), receiver_dropped);
}

// Accepts one upgrade, writes `raw` bytes as they are, then reads nothing more until it is
// destroyed.
class DeafServer {
public:
  // Port 0 lets the system pick a free port. The acceptor is listening once it is constructed, so
  // a client may connect to url() before the thread reaches accept().
  explicit DeafServer(std::string raw = {})
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, raw = std::move(raw)] {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
      ws.accept(ec);
      // Writes to the TCP socket below the WebSocket stream, so no framing is added and raw must
      // already look as it should on the wire.
      if (!ec && !raw.empty()) boost::asio::write(ws.next_layer(), boost::asio::buffer(raw), ec);
      // The stream is a local of this thread, so this wait is what keeps the connection open. A
      // failed handshake waits here as well, until the destructor ends it.
      std::unique_lock guard(lock_);
      wake_.wait(guard, [&] { return ending_; });
    });
  }
  ~DeafServer() {
    {
      // Setting the flag under the lock keeps the notification from falling between the thread's
      // check of the flag and its wait.
      std::lock_guard guard(lock_);
      ending_ = true;
    }
    wake_.notify_all();
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR); // wakes an accept still waiting
    // Has to finish before the members go, since the thread uses the acceptor, the lock and the
    // condition variable.
    thread_.join();
  }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws";
  }

private:
  // Declared before the acceptor that is built on it, and so destroyed after it.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool ending_ = false;
  std::thread thread_;
};

TEST(RealtimeSession, APeerThatStopsReadingEndsTheSessionAtTheWriteBound) {
  DeafServer server;
  SessionSettings settings;
  settings.connect_timeout = 1s;
  SessionRun run(server.url(), "t", settings);
  ASSERT_TRUE(is_connected(run.next_signal()));
  // Far more than the kernel buffers of a loopback connection hold.
  const std::string chat(1 << 20, 'c');
  // 64 commands of 1 MiB each make 64 MiB. The command channel is unbounded, so these sends do not
  // wait for a session that is stuck writing.
  for (int i = 0; i < 64; ++i)
    run.commands->send({RealtimeCommand::Typing{chat, true}});
  EXPECT_EQ(run.result(), write_timed_out);
}

// The session ends at the server's close frame, not when the server gets round to closing
// the connection after it.
TEST(RealtimeSession, ACloseFrameEndsTheSessionAtOnce) {
  const std::string reason = "going away";
  // The second byte is the payload length: 2 for the close code plus 10 for this reason makes 12.
  // WebSocket allows this one-byte form up to 125, so a longer reason would need another header.
  std::string frame{'\x88', static_cast<char>(2 + reason.size()), '\x03', '\xe8'};
  for (const size_t commands : {0, 3}) { // with commands, the close frame meets their writes
    SCOPED_TRACE(commands);
    DeafServer server(frame + reason);
    const auto started = std::chrono::steady_clock::now();
    // Declared after the server, so it is joined first, while the connection is still held open.
    SessionRun run(server.url(), "t");
    for (size_t i = 0; i < commands; ++i)
      run.commands->send({RealtimeCommand::Typing{"c" + std::to_string(i), true}});
    ASSERT_TRUE(is_connected(run.next_signal()));
    EXPECT_EQ(run.result(), reason);
    // DeafServer does not close the connection until it is destroyed, so an end this early has to
    // come from the frame.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

// A frame that breaks the protocol ends the session at once with the client's error text, also
// when the server then keeps the connection open.
TEST(RealtimeSession, ABrokenFrameEndsTheSessionAtOnce) {
  // Built from character lists because the last frame contains zero bytes, at which a string made
  // from a plain literal would be cut off.
  const std::vector<std::string> frames{
      std::string{'\x83', '\x01', 'x'},            // a reserved opcode
      std::string{'\x88', '\x02', '\x03', '\xed'}, // close code 1005, never sent
      std::string{'\x81', '\x02', '\xc3', '\x28'}, // a text frame that is not UTF-8
      std::string{'\x81', '\x81', '\x00', '\x00', '\x00', '\x00', 'x'}, // masked by a server
  };
  for (const auto &frame : frames) {
    SCOPED_TRACE(testing::PrintToString(frame));
    DeafServer server(frame);
    const auto started = std::chrono::steady_clock::now();
    SessionRun run(server.url(), "t");
    ASSERT_TRUE(is_connected(run.next_signal()));
    const std::string ended = run.result();
    // The text is the client's own error description, so the checks exclude the session's fixed
    // endings instead of naming one text.
    EXPECT_FALSE(ended.empty());
    EXPECT_NE(ended, "server closed websocket");
    EXPECT_NE(ended, std::string(receiver_dropped));
    EXPECT_NE(ended, std::string(write_timed_out));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // Connected was taken above, so a signal found here would have come from the broken frame.
    EXPECT_FALSE(run.signals->try_recv());
  }
}

TEST(RealtimeSession, DroppedSignalReceiverEndsAtTheNextSignal) {
  FakeApi api;
  accept_every_upgrade(api);
  SessionRun run(ws_url(api), "t");
  auto socket = open_socket(api, run);
  ASSERT_TRUE(socket);
  run.signals.reset();
  // The session finds out that the receiver is gone when it has something to deliver, so an event
  // is needed to bring about the end.
  socket->send_text(R"({"type":"call_changed"})");
  EXPECT_EQ(run.result(), receiver_dropped);
}

TEST(RealtimeSession, PingEveryThirtySecondsOfTheSessionClock) {
  FakeApi api;
  accept_every_upgrade(api);
  // Atomic because the test advances it while the session thread reads it, and shared so that the
  // lambda in the copied settings owns it too.
  auto clock = std::make_shared<std::atomic<int64_t>>(1'000'000);
  SessionSettings settings;
  settings.now = [clock] { return std::chrono::milliseconds(clock->load()); };
  SessionRun run(ws_url(api), "t", settings);
  auto socket = open_socket(api, run);
  ASSERT_TRUE(socket);

  *clock += 29'999;
  // At 29,999 ms no ping is due. The typing frame coming next shows that the session was at work
  // at that time and sent none.
  run.commands->send({RealtimeCommand::Typing{"a", true}});
  EXPECT_EQ(socket->next_text(), R"({"chat_id":"a","is_typing":true,"type":"typing"})");
  *clock += 1;
  // Now 30,000 ms have passed, and the ping comes without a command to prompt it.
  EXPECT_EQ(socket->next_text(), R"({"type":"ping"})");
  // The typing frame follows directly, so one elapsed interval gives one ping; the next is due
  // 30,000 ms later.
  run.commands->send({RealtimeCommand::Typing{"b", true}});
  EXPECT_EQ(socket->next_text(), R"({"chat_id":"b","is_typing":true,"type":"typing"})");
  *clock += 30'000;
  EXPECT_EQ(socket->next_text(), R"({"type":"ping"})");
  socket->drop();
  const std::string ended = run.result();
  EXPECT_FALSE(ended.empty());
  EXPECT_NE(ended, std::string(receiver_dropped));
}

TEST(RealtimeSession, RefusedUpgradeSetsRetryAfter) {
  // Header value and the wait read from it: "900" is cut to 300 s, a leading plus is accepted, and
  // a value that is not a single number, such as "5 6" or a date, counts as no wait.
  const std::vector<std::pair<std::string, std::chrono::seconds>> cases{
      // (HTTP drops white space at the end of a value, so "5 " arrives as "5"; the reader
      // itself refuses "5 ".)
      {"120", 120s},
      {"900", 300s},
      {"+5", 5s},
      {"5 6", 0s},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 0s}};
  for (const auto &[value, expected] : cases) {
    SCOPED_TRACE(value);
    FakeApi api;
    api.websocket("/messenger-ws", [value](const auto &) {
      Reply reply = Reply::text(503, "busy");
      reply.headers.emplace_back("Retry-After", value);
      return Upgrade::refuse(reply);
    });
    SessionRun run(ws_url(api), "t");
    const std::string ended = run.result();
    EXPECT_TRUE(ended.starts_with("connect failed: ")) << ended;
    EXPECT_NE(ended.find("503"), std::string::npos) << ended;
    EXPECT_EQ(run.retry_after(), expected);
    EXPECT_FALSE(run.signals->try_recv()); // no signal before the connection is open
  }
}

TEST(RealtimeSession, BadTokenOrUrlFailsBeforeAnyTraffic) {
  FakeApi api;
  accept_every_upgrade(api);
  {
    // This line break is inside the token, so trimming the ends does not remove it as it does in
    // the first test.
    SessionRun run(ws_url(api), "line\nbreak");
    EXPECT_EQ(run.result(), "authorization token contains invalid characters");
  }
  // A wrong scheme, no URL at all, and a well-formed ws URL to a remote host: unencrypted ws is
  // refused there, while other tests use it on the loopback address.
  for (const std::string &url : {std::string("http://127.0.0.1:1/ws"), std::string("not a url"),
                                 std::string("ws://example.com/messenger-ws")}) {
    SCOPED_TRACE(url);
    SessionRun run(url, "t");
    EXPECT_TRUE(run.result().starts_with("websocket URL is invalid: "));
  }
  EXPECT_EQ(api.connection_count(), 0u);
}

TEST(RealtimeSession, RefusedConnectionFails) {
  velmora::testing::fake_api::RefusedPort refused;
  SessionRun run("ws://127.0.0.1:" + std::to_string(refused.port()) + "/messenger-ws", "t");
  EXPECT_TRUE(run.result().starts_with("connect failed: "));
}

TEST(RealtimeSession, FollowsAtMostThreeRedirectsWithinTheOrigin) {
  FakeApi api;
  for (int i = 0; i < 4; ++i)
    api.websocket("/hop" + std::to_string(i), [i](const auto &) {
      // Hop i points to hop i + 1 by path alone, which stays within the origin. Even hops answer
      // 302 and odd ones 307, so both codes are covered.
      return Upgrade::refuse(Reply::redirect(i % 2 ? 307 : 302, "/hop" + std::to_string(i + 1)));
    });
  api.websocket("/hop4", [](const auto &) { return Upgrade::accept(); });
  {
    SessionRun run(ws_url(api, "/hop1"), "t"); // three redirects
    EXPECT_TRUE(is_connected(run.next_signal()));
    auto socket = api.next_socket();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->upgrade().header("Authorization"), "Bearer t");
    EXPECT_TRUE(socket->next_text()); // the presence frame, so the close does not cross it
    socket->close("done");
    EXPECT_EQ(run.result(), "done");
  }
  {
    // Starting one hop earlier makes the step from hop3 to hop4 the fourth redirect, which fails
    // although hop4 would accept.
    SessionRun run(ws_url(api, "/hop0"), "t"); // four
    EXPECT_EQ(run.result(), "connect failed: too many redirects");
  }
}

TEST(RealtimeSession, RedirectToAnotherOriginIsRefused) {
  FakeApi other;
  other.websocket("/messenger-ws", [](const auto &) { return Upgrade::accept(); });
  FakeApi api;
  // The second target keeps the port and changes the host name alone, so it is refused for its
  // name, wherever that name leads.
  const std::vector<std::string> targets{
      ws_url(other),                                                    // another port
      "ws://localhost:" + std::to_string(api.port()) + "/messenger-ws", // another host name
  };
  for (const auto &target : targets) {
    SCOPED_TRACE(target);
    api.websocket("/start",
                  [target](const auto &) { return Upgrade::refuse(Reply::redirect(302, target)); });
    SessionRun run(ws_url(api, "/start"), "t");
    EXPECT_EQ(run.result(), "connect failed: redirect to another origin refused");
  }
  // No request at all means that the bearer token did not reach the other server either.
  EXPECT_EQ(other.request_count(), 0u);
}

TEST(RealtimeSession, TlsIsVerifiedAndNeverFallsBackToPlain) {
  FakeApi plain;
  plain.websocket("/messenger-ws", [](const auto &) { return Upgrade::accept(); });
  FakeApi api(Options::https());
  api.websocket("/messenger-ws", [](const auto &) { return Upgrade::accept(); });
  // The handler refers to plain, which is declared before api and so outlives it.
  api.websocket("/to-plain",
                [&](const auto &) { return Upgrade::refuse(Reply::redirect(302, ws_url(plain))); });
  SessionSettings trusted;
  trusted.extra_ca_file = api.ca_file();
  {
    SessionRun run(ws_url(api), "t", trusted);
    EXPECT_TRUE(is_connected(run.next_signal()));
    auto socket = api.next_socket();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->next_text(), R"({"type":"presence","status":"online"})");
    socket->close("tls done");
    EXPECT_EQ(run.result(), "tls done");
  }
  {
    SessionRun run(ws_url(api), "t"); // the system's roots do not know the fake's CA
    const std::string ended = run.result();
    EXPECT_TRUE(ended.starts_with("connect failed: ")) << ended;
  }
  {
    SessionRun run(ws_url(api, "/to-plain"), "t", trusted);
    EXPECT_EQ(run.result(), "connect failed: redirect to another origin refused");
  }
  // Covers all three runs: neither the rejected certificate nor the redirect led to a plain
  // connection.
  EXPECT_EQ(plain.request_count(), 0u);
}

} // namespace
} // namespace client_core::realtime
