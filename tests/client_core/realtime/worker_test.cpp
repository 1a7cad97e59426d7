/*
 * Checks what keeps realtime sessions going: the pause computation, the reconnect loop and the
 * queue that merges chats waiting for a sync. ScriptedWorker calls run_realtime_worker directly
 * with the clock, sleep, random draw and sessions replaced, so long waits take no time and pauses
 * can be compared exactly. Other worker tests go through spawn_realtime_worker and watch the
 * signals. Two outcomes recur: a lost session gives a Disconnected and a pause, while a dropped
 * channel end stops the worker with no further signal.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "client_core/realtime/pending_chat_syncs.hpp"
#include "client_core/realtime/worker.hpp"
#include "support/fake_api/fake_api.hpp"

namespace client_core::realtime {
namespace {

using namespace std::chrono_literals;
using protocol::server_endpoint::ServerEndpoint;
using std::chrono::milliseconds;
using velmora::testing::fake_api::FakeApi;
using velmora::testing::fake_api::Upgrade;

constexpr uint64_t max_random = std::numeric_limits<uint64_t>::max();

TEST(RealtimeBackoff, PauseBoundsPerBase) {
  struct Case {
    uint64_t base;
    milliseconds low, high;
  };
  for (const Case c :
       {Case{1, 500ms, 1000ms}, Case{2, 1000ms, 2000ms}, Case{4, 2000ms, 4000ms},
        Case{8, 4000ms, 8000ms}, Case{16, 8000ms, 16000ms}, Case{30, 15000ms, 30000ms}}) {
    SCOPED_TRACE(c.base);
    // The pause is half the base, plus the draw modulo spread + 1, plus the retry-after. For base
    // 1 the spread is 500: draw 0 gives 500 ms, draw 500 gives 1000 ms, and draw 501 wraps round
    // to 500 ms.
    EXPECT_EQ(reconnect_pause(c.base, 0s, 0), c.low);
    const uint64_t spread = static_cast<uint64_t>((c.high - c.low).count());
    EXPECT_EQ(reconnect_pause(c.base, 0s, spread), c.high);
    EXPECT_EQ(reconnect_pause(c.base, 0s, spread + 1), c.low);
    EXPECT_LE(reconnect_pause(c.base, 0s, max_random), c.high);
    // The retry-after comes on top and is not limited by the upper end of the range.
    EXPECT_EQ(reconnect_pause(c.base, 300s, 0), c.low + 300s);
  }
  // The floor of 250 ms holds for a base below one second.
  EXPECT_EQ(reconnect_pause(0, 0s, 0), 250ms);
  // The base doubles up to a cap of 30: after 16 comes 30 instead of 32, and it stays there.
  std::vector<uint64_t> bases{1};
  for (int i = 0; i < 7; ++i)
    bases.push_back(next_backoff_base(bases.back()));
  EXPECT_EQ(bases, (std::vector<uint64_t>{1, 2, 4, 8, 16, 30, 30, 30}));
}

// A worker whose sessions are scripted: each takes its time on the fake clock, may set a
// retry-after and ends with a text.
struct ScriptedSession {
  milliseconds lasts{0};
  std::chrono::seconds retry_after{0};
  std::string ends_with = "connect failed: refused";
};

struct ScriptedWorker {
  // Session number n plays entry n - 1; the session after the last entry stops the worker.
  std::vector<ScriptedSession> script;
  uint64_t random = 0;

  std::vector<milliseconds> pauses;
  std::vector<uint64_t> session_numbers;
  std::vector<RealtimeSignal> signals;

  // Runs the worker to its end on the calling thread, so the lambdas may refer to locals and
  // nothing needs a lock. Signals pile up unread until it returns, which the unbounded channel
  // allows.
  void run(bool keep_receiver = true) {
    auto [sender, receiver] = common::channel::Channel<RealtimeSignal>::unbounded();
    // The command sender lives until run() returns, so a closed command channel is not what ends a
    // scripted worker.
    auto [command_sender, command_receiver] =
        common::channel::Channel<RealtimeCommand>::unbounded();
    std::optional<SignalReceiver> held(std::move(receiver));
    // The receiver goes before the worker starts, so already its first send fails.
    if (!keep_receiver) held.reset();
    milliseconds clock{5'000'000};
    WorkerEnvironment environment;
    environment.now = [&] { return clock; };
    environment.sleep = [&](milliseconds pause) {
      // Records the pause and moves the clock by it instead of waiting.
      pauses.push_back(pause);
      clock += pause;
    };
    environment.random = [&] { return random; };
    environment.run_session =
        [&](uint64_t number,
            std::chrono::seconds &retry_after) -> std::expected<void, std::string> {
      session_numbers.push_back(number);
      const size_t index = session_numbers.size() - 1;
      // Past the script the session reports a dropped receiver, the ending on which the worker
      // stops. A script of n failures that are all played therefore gives n pauses and n + 1
      // session numbers.
      if (index >= script.size()) return std::unexpected(std::string(receiver_dropped));
      // The worker can tell how long a session lasted from the clock alone, so the clock has to
      // move before the session returns.
      clock += script[index].lasts;
      retry_after = script[index].retry_after;
      return std::unexpected(script[index].ends_with);
    };
    run_realtime_worker(ServerEndpoint{}, "t", 9, std::move(sender), std::move(command_receiver),
                        environment);
    if (held)
      while (auto signal = held->try_recv())
        signals.push_back(std::move(*signal));
  }
};

TEST(RealtimeWorker, ImmediateFailuresBackOffUpToHalfAMinute) {
  ScriptedWorker worker;
  worker.script.resize(7);
  worker.run();
  // With the draw at 0 each pause is the lower half of its base: 1, 2, 4, 8, 16, 30 and 30 s.
  EXPECT_EQ(worker.pauses,
            (std::vector<milliseconds>{500ms, 1000ms, 2000ms, 4000ms, 8000ms, 15000ms, 15000ms}));
  EXPECT_EQ(worker.session_numbers, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // One Disconnected per lost session with its text and the generation; none for the last.
  ASSERT_EQ(worker.signals.size(), 7u);
  for (const auto &signal : worker.signals) {
    EXPECT_EQ(signal.generation, 9u);
    EXPECT_EQ(signal.value,
              (RealtimeSignal::Value{RealtimeSignal::Disconnected{"connect failed: refused"}}));
  }
}

TEST(RealtimeWorker, JitterReachesTheTopOfEachRange) {
  ScriptedWorker worker;
  worker.script.resize(6);
  worker.random = max_random; // any draw stays inside the range
  worker.run();
  for (size_t i = 0; i < worker.pauses.size(); ++i) {
    // 1000 << i gives 1000 to 16000 ms for i from 0 to 4. The sixth base would be 32000 ms and is
    // capped at 30000.
    const auto base = i < 5 ? milliseconds(1000 << i) : 30000ms;
    EXPECT_GE(worker.pauses[i], base / 2);
    EXPECT_LE(worker.pauses[i], base);
  }
}

TEST(RealtimeWorker, LongSessionResetsTheBackoff) {
  ScriptedWorker worker;
  worker.script.resize(5);
  worker.script[3].lasts = 90s;      // a session that stayed open for a minute and a half
  worker.script[4].lasts = 59'999ms; // just short of a minute: no reset
  worker.run();
  // Sessions 1 to 3 fail at once and give 500, 1000 and 2000 ms. Session 4 lasted 90 s, so the
  // pause after it starts again at 500, and session 5, one millisecond short of a minute, goes on
  // to 1000. Session numbers keep counting across the reset.
  EXPECT_EQ(worker.pauses, (std::vector<milliseconds>{500ms, 1000ms, 2000ms, 500ms, 1000ms}));
  EXPECT_EQ(worker.session_numbers, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(RealtimeWorker, RetryAfterAddsToThePause) {
  ScriptedWorker worker;
  worker.script.resize(2);
  worker.script[0].retry_after = 300s;
  worker.run();
  // 300 s plus the first pause of 500 ms. The second session sets no retry-after, so the wait is
  // not carried over, while the backoff has doubled as usual.
  EXPECT_EQ(worker.pauses, (std::vector<milliseconds>{300'500ms, 1000ms}));
}

TEST(RealtimeWorker, EndsSilentlyWhenTheApplicationIsGone) {
  ScriptedWorker worker; // the first session reports the dropped receiver
  worker.run();
  EXPECT_TRUE(worker.pauses.empty());
  EXPECT_TRUE(worker.signals.empty());
  EXPECT_EQ(worker.session_numbers, (std::vector<uint64_t>{1}));
}

TEST(RealtimeWorker, EndsWhenDisconnectedCannotBeSent) {
  ScriptedWorker worker;
  worker.script.resize(3);
  worker.run(false);
  // Three sessions are scripted but one runs: its loss cannot be reported, and the worker ends
  // there without a pause.
  EXPECT_EQ(worker.session_numbers, (std::vector<uint64_t>{1}));
  EXPECT_TRUE(worker.pauses.empty());
}

// The real worker thread against the fake: it reports each lost connection, reconnects with a
// growing session number and ends without a word once its command sender is dropped.
TEST(RealtimeWorker, ReconnectsAndEndsWhenTheCommandSenderIsDropped) {
  FakeApi api;
  std::atomic<int> upgrades{0};
  api.websocket("/messenger-ws", [&](const auto &) {
    auto upgrade = Upgrade::accept({R"({"type":"game_activity_ready"})"});
    // The first connection is closed after its event and later ones are left open, so the worker
    // has one connection to lose.
    if (++upgrades == 1) upgrade.close_reason = "maintenance";
    return upgrade;
  });
  std::string url = api.base_url();
  // Replaces the four letters of "http", so it relies on the fake serving plain http here.
  url.replace(0, 4, "ws");
  auto [sender, signals] = common::channel::Channel<RealtimeSignal>::unbounded();
  std::vector<milliseconds> pauses;
  WorkerEnvironment environment;
  environment.sleep = [](milliseconds) {}; // no waiting in tests
  std::optional<CommandSender> commands =
      spawn_realtime_worker(ServerEndpoint{"http://127.0.0.1:1", url + "/messenger-ws"}, "tok", 4,
                            std::move(sender), environment);

  const auto next = [&] {
    // Without a signal in time this records a failure and returns a default value instead of
    // reading an absent signal.
    auto signal = signals.recv_for(10s);
    EXPECT_TRUE(signal);
    if (!signal) return RealtimeSignal::Value{};
    EXPECT_EQ(signal->generation, 4u);
    return signal->value;
  };
  EXPECT_EQ(next(), RealtimeSignal::Value{RealtimeSignal::Connected{}});
  // The number is the session's, 1 here and 2 after the reconnect, while the generation stays at 4
  // throughout.
  EXPECT_EQ(next(), RealtimeSignal::Value{RealtimeSignal::GameActivityReady{1}});
  EXPECT_EQ(next(), RealtimeSignal::Value{RealtimeSignal::Disconnected{"maintenance"}});
  EXPECT_EQ(next(), RealtimeSignal::Value{RealtimeSignal::Connected{}});
  EXPECT_EQ(next(), RealtimeSignal::Value{RealtimeSignal::GameActivityReady{2}});

  commands.reset();
  // The thread's end drops its signal sender: the channel closes with no Disconnected first.
  const auto last = signals.recv_for(10s);
  ASSERT_FALSE(last);
  // Tells a closed channel from a mere timeout, which would also leave last without a signal.
  EXPECT_EQ(last.error(), common::channel::TryRecvError::disconnected);
}

TEST(PendingChatSyncs, RepeatedChatsMergeInPlace) {
  PendingChatSyncs queue;
  // A repeated chat keeps its place in the queue. The later "unchanged" for A leaves the X set
  // before it alone, whereas a set or a clear replaces what was there, as the second round shows.
  queue.push("A", PinnedMessageChange::set("X"));
  queue.push("B", PinnedMessageChange::unchanged());
  queue.push("A", PinnedMessageChange::unchanged());
  using Entry = PendingChatSyncs::Entry;
  EXPECT_EQ(queue.entries(), (std::deque<Entry>{{"A", PinnedMessageChange::set("X")},
                                                {"B", PinnedMessageChange::unchanged()}}));
  queue.push("A", PinnedMessageChange::clear());
  queue.push("B", PinnedMessageChange::set("Y"));
  queue.push("C", PinnedMessageChange::clear());
  EXPECT_EQ(queue.entries(), (std::deque<Entry>{{"A", PinnedMessageChange::clear()},
                                                {"B", PinnedMessageChange::set("Y")},
                                                {"C", PinnedMessageChange::clear()}}));
  // Popping A leaves B and C, so the next push of A finds nothing to merge with and brings the
  // size back to 3.
  EXPECT_EQ(queue.pop_front(), (Entry{"A", PinnedMessageChange::clear()}));
  queue.push("A", PinnedMessageChange::unchanged()); // taken already: queued again at the back
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue.entries().back(), (Entry{"A", PinnedMessageChange::unchanged()}));
  // Chat ids compare byte-wise.
  queue.push("a", PinnedMessageChange::unchanged());
  EXPECT_EQ(queue.size(), 4u);
}

// The server names the chats: a flood of distinct ids, each pushed twice, stays linear.
TEST(PendingChatSyncs, ManyChatsArePushedAndMergedInLinearTime) {
  constexpr size_t chats = 200'000;
  PendingChatSyncs queue;
  // Scanning the queue on each of the 400,000 pushes would take tens of billions of comparisons,
  // so a loose bound is enough to tell linear from quadratic work.
  const auto started = std::chrono::steady_clock::now();
  for (size_t i = 0; i < chats; ++i)
    queue.push("chat-" + std::to_string(i), PinnedMessageChange::unchanged());
  for (size_t i = 0; i < chats; ++i)
    queue.push("chat-" + std::to_string(i), PinnedMessageChange::set(std::to_string(i)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_EQ(queue.size(), chats);
  EXPECT_EQ(queue.entries()[chats - 1],
            (PendingChatSyncs::Entry{"chat-199999", PinnedMessageChange::set("199999")}));
  // Takes out chat-0 to chat-99999, so the entries left have moved up by 100,000 places before the
  // next merge has to find one of them.
  for (size_t i = 0; i < chats / 2; ++i)
    ASSERT_EQ(queue.pop_front()->first, "chat-" + std::to_string(i));
  // A chat taken from the front is queued again at the back; one still queued merges in place.
  queue.push("chat-0", PinnedMessageChange::clear());
  queue.push("chat-100000", PinnedMessageChange::clear());
  // 100,000 chats are left, chat-0 adds one and chat-100000 merges, which makes 100,001.
  ASSERT_EQ(queue.size(), chats / 2 + 1);
  EXPECT_EQ(queue.entries().front(),
            (PendingChatSyncs::Entry{"chat-100000", PinnedMessageChange::clear()}));
  EXPECT_EQ(queue.entries().back(),
            (PendingChatSyncs::Entry{"chat-0", PinnedMessageChange::clear()}));
}

} // namespace
} // namespace client_core::realtime

namespace client_core::realtime {
namespace {

using namespace std::chrono_literals;
using protocol::server_endpoint::ServerEndpoint;

// Out of threads, the start reports why and closes the signals, as a worker that ended would.
TEST(RealtimeWorker, AThreadThatCannotStartIsReportedAndEnds) {
  auto [sender, signals] = signal_channel();
  WorkerEnvironment environment;
  // Throws the kind of error std::thread gives when no thread can be created. The function passed
  // in is not run, so no session is tried and the URL "x" goes unused.
  environment.start_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread");
  };
  const CommandSender commands = spawn_realtime_worker(ServerEndpoint{"http://127.0.0.1:1", "x"},
                                                       "tok", 6, std::move(sender), environment);
  // No wait is needed: no worker thread exists, so the report has to be in the channel by the time
  // spawn_realtime_worker returns.
  auto first = signals.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->generation, 6u);
  const auto *ended = std::get_if<RealtimeSignal::Disconnected>(&first->value);
  ASSERT_NE(ended, nullptr);
  // The text after the prefix depends on the exception, so the prefix alone is checked.
  EXPECT_TRUE(ended->error.starts_with("realtime worker could not start: ")) << ended->error;
  const auto last = signals.try_recv();
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), common::channel::TryRecvError::disconnected);
  EXPECT_FALSE(commands.send({RealtimeCommand::Typing{"c", true}})); // nobody reads them
}

// A worker stuck connecting (the server takes the connection and never answers the upgrade)
// ends as soon as its command sender is dropped, without reporting or reconnecting.
TEST(RealtimeWorker, EndsWhileConnectingOnceItsCommandsEnd) {
  // Nothing calls accept() on this socket. The kernel completes the TCP connection from the
  // backlog, so the client connects and then waits for an upgrade answer that does not come.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t length = sizeof address;
  // The port was left at 0 for bind(), so the one the system chose has to be read back before the
  // URL can be built.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ws";

  auto [sender, signals] = signal_channel();
  std::optional<CommandSender> commands = spawn_realtime_worker(
      ServerEndpoint{"http://127.0.0.1:1", url}, "tok", 4, std::move(sender), {});
  std::this_thread::sleep_for(500ms); // connected, waiting for the upgrade's answer
  const auto dropped = std::chrono::steady_clock::now();
  commands.reset();
  // The 10 s here merely limit the wait; the requirement is the 3 s below, measured from the drop.
  const auto last = signals.recv_for(10s);
  ASSERT_FALSE(last) << "a signal came after the commands ended";
  EXPECT_EQ(last.error(), common::channel::TryRecvError::disconnected);
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 3s);
  ::close(listener);
}

} // namespace
} // namespace client_core::realtime
