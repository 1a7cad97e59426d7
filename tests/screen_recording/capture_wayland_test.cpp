// The screen-cast dialogue against a ScreenCast portal played on a private session bus: the
// options sent, the answers taken, the phase limits and the order in which a capture is closed.
#include "screen_recording/capture_wayland.hpp"

#include "support/fake_portal.hpp"
#include "support/temp_home.hpp"

#include <gio/gio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
using screen_recording::Command;
using screen_recording::capture_wayland::Capture;
using screen_recording::capture_wayland::Elapsed;
using screen_recording::capture_wayland::Timing;
using velmora::testing::FakePortal;
namespace capture_wayland = screen_recording::capture_wayland;
namespace portal = screen_recording::portal;

// Opens a new connection on every call and passes its reference to the caller. g_bus_get_sync
// would return one connection shared by the whole process, which would carry over from one portal
// to the next.
std::expected<GDBusConnection *, std::string> private_connection() {
  GError *error = nullptr;
  gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    // The message is copied first because g_error_free releases it together with the error.
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  // The first flag makes this side authenticate as the client. The second has GDBus send the Hello
  // call that a message bus expects before anything else and that gives the connection its unique
  // name.
  GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // Freed before the result is checked, so the failure path does not leak the address.
  g_free(address);
  if (bus == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  return bus;
}

// Whether a descriptor of this process refers to the socket of `inode`.
bool socket_open(ino_t inode) {
  // Linux shows a socket in /proc/self/fd as a link with this text. Searching by inode works
  // without the descriptor's number, which may be given to another file once it is closed.
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    // Another thread may close a descriptor between the listing and this read; with an error code
    // that gives an empty path instead of an exception.
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored).string() == wanted) return true;
  }
  return false;
}

// Returns 0 when fstat fails, for instance on a descriptor that is not open.
ino_t inode_of(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// Holds the scripted portal and the channel that carries commands to the capture. A test that
// reads the recorded calls has to run start_portal first, since portal_ is null until then.
class WaylandCapture : public ::testing::Test {
protected:
  // May be called again within a test to change the script. A failed ASSERT leaves only this
  // function, not the test that called it.
  void start_portal(FakePortal::Script script = {}) {
    portal_.reset(); // the name has one owner at a time
    portal_ = std::make_unique<FakePortal>(std::move(script));
    ASSERT_TRUE(portal_->start());
    // Each portal of a test gets a connection of its own, as a process gets one for its life.
    portal::set_connection_provider(private_connection);
  }
  void TearDown() override {
    // The provider is set outside the fixture and would otherwise stay in place for the next test.
    portal::set_connection_provider({});
    portal_.reset();
  }

  // Blocks until the dialogue is over. The result has two levels: an error text if the start
  // failed, an empty optional if it was cancelled, and otherwise a Capture that closes its session
  // when destroyed.
  Capture::Started start(const Timing &timing = {}) { return Capture::start(commands_, timing); }

  // The arguments of the first call of `method`, printed with their types.
  std::string printed(const std::string &method) const {
    for (const auto &call : portal_->calls())
      if (call.method == method) return call.printed;
    return "";
  }

  // Declared before the two references, because members are initialised in the order of their
  // declaration.
  std::pair<common::channel::Sender<Command>, common::channel::Receiver<Command>> channel_ =
      common::channel::Channel<Command>::unbounded();
  common::channel::Sender<Command> &sender_ = channel_.first;
  common::channel::Receiver<Command> &commands_ = channel_.second;
  std::unique_ptr<FakePortal> portal_;
};

// ---- the dialogue's calls ---------------------------------------------------------------------

TEST_F(WaylandCapture, AsksForOneMonitorWithoutPersistenceAndStartsWithoutAParentWindow) {
  start_portal({.cursor_modes = 7, .streams = {57, 91}});
  auto started = start();
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(started->has_value());
  EXPECT_EQ((*started)->node_id(), 57u) << "the first stream counts";
  EXPECT_GE((*started)->fd(), 0);

  EXPECT_EQ(portal_->methods(),
            (std::vector<std::string>{"Register", "CreateSession", "SelectSources", "Start",
                                      "OpenPipeWireRemote"}));
  const std::string select = printed("SelectSources");
  // Exactly these options, in this order, and never a restore token.
  const auto options = select.substr(select.find('{'));
  // The rest of the token differs from request to request, so only its beginning is compared.
  EXPECT_TRUE(options.starts_with("{'handle_token': <'velmora_")) << select;
  // The match runs from the quote that ends the token to the brace that ends the options, so an
  // additional option after the token would break it. The printed types matter too: a signed
  // number would not match uint32.
  EXPECT_NE(options.find("'>, 'types': <uint32 1>, 'multiple': <false>, 'cursor_mode': <uint32 "
                         "2>, 'persist_mode': <uint32 0>})"),
            std::string::npos)
      << select;
  EXPECT_EQ(select.find("restore_token"), std::string::npos);
  const std::string start_args = printed("Start");
  EXPECT_NE(start_args.find(", '', {'handle_token': <'velmora_"), std::string::npos) << start_args;
  // GLib prints an empty dictionary with its type in front, so this means that no options are
  // sent.
  EXPECT_NE(printed("OpenPipeWireRemote").find("@a{sv} {}"), std::string::npos);
}

TEST_F(WaylandCapture, EmbedsThePointerOnlyWhenThePortalCan) {
  // The offer is a bit mask. 7, 2 and 6 contain bit 2, so 2 is sent. The others do not, and 1 is
  // sent even when it was not offered, as with 4 and 0.
  const struct {
    std::uint32_t offered;
    std::uint32_t sent;
  } cases[] = {{7, 2}, {2, 2}, {6, 2}, {5, 1}, {4, 1}, {1, 1}, {0, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.offered);
    start_portal({.cursor_modes = c.offered});
    auto started = start();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_NE(
        printed("SelectSources").find("'cursor_mode': <uint32 " + std::to_string(c.sent) + ">"),
        std::string::npos)
        << printed("SelectSources");
    // The capture goes first, so that its Close still finds the portal on the bus.
    started->reset();
    portal_.reset();
  }
}

TEST_F(WaylandCapture, ARequestIsAnsweredOnlyByThePortalOnItsOwnPath) {
  // A Cancelled from another client on the right path first: ignored.
  start_portal({.start = {.spoofed = true}});
  {
    // The block ends this capture before the portal is replaced below.
    auto started = start();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_TRUE(started->has_value());
  }

  // The portal's answer on another path is not the answer either.
  Timing timing;
  // No answer will count on the expected path, so the limit is the only way out; a short one keeps
  // the test quick.
  timing.phase_limit = 600ms;
  start_portal({.start = {.wrong_path = true}});
  auto started = start(timing);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Screen selection timed out.");
}

TEST_F(WaylandCapture, EachRequestHasATokenOfItsOwn) {
  start_portal();
  ASSERT_TRUE(start().has_value());
  std::vector<std::string> tokens;
  for (const auto &call : portal_->calls()) {
    const auto at = call.printed.find("'handle_token': <'");
    // Calls without a token, such as Register and OpenPipeWireRemote, are passed over.
    if (at == std::string::npos) continue;
    // The searched text is 18 characters long, so the copy begins at the token itself. It takes 18
    // characters: 8 for the common velmora_ and 10 that have to tell the tokens apart.
    tokens.push_back(call.printed.substr(at + 18, 18));
  }
  // One each for CreateSession, SelectSources and Start.
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_NE(tokens[1], tokens[2]);
  EXPECT_NE(tokens[0], tokens[2]);
}

// ---- host registration ------------------------------------------------------------------------

TEST_F(WaylandCapture, RegistersAsAHostApplicationBeforeTheSession) {
  start_portal();
  ASSERT_TRUE(start().has_value());
  const auto calls = portal_->calls();
  ASSERT_GE(calls.size(), 2u);
  // The registration tells the portal which application is calling, and the portal expects it
  // before any other request on the connection.
  EXPECT_EQ(calls[0].method, "Register");
  EXPECT_EQ(calls[0].interface, "org.freedesktop.host.portal.Registry");
  EXPECT_EQ(calls[0].path, "/org/freedesktop/portal/desktop");
  EXPECT_EQ(calls[0].signature, "(sa{sv})");
  EXPECT_EQ(calls[0].printed, "('org.velmora.Velmora', @a{sv} {})");
  EXPECT_EQ(calls[1].method, "CreateSession");
}

TEST_F(WaylandCapture, APortalWithoutTheRegistryStillGetsItsSession) {
  start_portal({.registry = false});
  auto started = start();
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(started->has_value());
  // The failed registration must not end the start; the session request is then the first call
  // recorded.
  EXPECT_EQ(portal_->methods().front(), "CreateSession");
}

TEST_F(WaylandCapture, EveryStartRegistersAgainAndShowsTheDialogAgain) {
  // The portal offers a restore token; it is never used, so the second start asks afresh.
  start_portal({.restore_token = true});
  // The capture is destroyed at the end of each round, which puts its Close before the next
  // Register in the list expected below.
  for (int round = 0; round < 2; ++round) {
    auto started = start();
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(started->has_value());
  }
  EXPECT_EQ(portal_->methods(),
            (std::vector<std::string>{"Register", "CreateSession", "SelectSources", "Start",
                                      "OpenPipeWireRemote", "Close", "Register", "CreateSession",
                                      "SelectSources", "Start", "OpenPipeWireRemote", "Close"}));
  for (const auto &call : portal_->calls())
    EXPECT_EQ(call.printed.find("restore_token"), std::string::npos) << call.method;
}

// ---- failures ---------------------------------------------------------------------------------

TEST_F(WaylandCapture, FailuresOfTheDialogueCloseTheSession) {
  // The methods show how far each dialogue got. Once a session exists, every failure here has to
  // end with Close, or the session would stay open at the portal. The version and the cursor modes
  // are checked before SelectSources is sent. A null text means that some error is required but
  // its wording is not fixed.
  const struct {
    const char *name;
    FakePortal::Script script;
    const char *text;
    std::vector<std::string> methods;
  } cases[] = {
      {"version 1",
       {.version = 1},
       "This interface requires version 2, but 1 is available",
       {"Register", "CreateSession", "Close"}},
      {"cursor modes 8", {.cursor_modes = 8}, nullptr, {"Register", "CreateSession", "Close"}},
      {"cancelled",
       {.start = {.code = 1}},
       "Portal request didn't succeed: Cancelled",
       {"Register", "CreateSession", "SelectSources", "Start", "Close"}},
      {"ended otherwise",
       {.select_sources = {.code = 2}},
       "Portal request didn't succeed: Other",
       {"Register", "CreateSession", "SelectSources", "Close"}},
      {"no stream",
       {.streams = {}},
       "No screen selected",
       {"Register", "CreateSession", "SelectSources", "Start", "Close"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    start_portal(c.script);
    auto started = start();
    // A dialog cancelled at the portal is an error, unlike a Stop command, which gives a
    // successful but empty result.
    ASSERT_FALSE(started.has_value());
    if (c.text != nullptr)
      EXPECT_EQ(started.error(), c.text);
    else
      EXPECT_FALSE(started.error().empty());
    EXPECT_EQ(portal_->methods(), c.methods);
  }
}

TEST_F(WaylandCapture, AFailedSessionRequestNeedsNoClose) {
  start_portal({.create_session = {.code = 2}});
  auto started = start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Portal request didn't succeed: Other");
  // No session came into being, so there is nothing to close.
  EXPECT_EQ(portal_->methods(), (std::vector<std::string>{"Register", "CreateSession"}));
}

TEST_F(WaylandCapture, NoPortalOnTheBusIsAnError) {
  // Set by hand because start_portal, which normally does this, is not called.
  portal::set_connection_provider(private_connection);
  auto started = start();
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().find("org.freedesktop.portal.Desktop"), std::string::npos)
      << started.error();
  portal::set_connection_provider({});
}

TEST_F(WaylandCapture, ABusThatWentAwayFailsTheStartAndLeavesTheProcessRunning) {
  start_portal();
  // The test relies on the start below using this same connection; cutting another one would prove
  // nothing.
  auto bus = portal::connection();
  ASSERT_TRUE(bus.has_value()) << bus.error();
  // The bus's end of the connection goes away, as when the bus daemon dies; by GDBus's default
  // that would end the process.
  GSocket *socket =
      g_socket_connection_get_socket(G_SOCKET_CONNECTION(g_dbus_connection_get_stream(*bus)));
  // shutdown ends the traffic both ways but leaves the descriptor open. GDBus then reads an end of
  // stream, as it would from a dead bus, and still owns a valid descriptor.
  ASSERT_EQ(shutdown(g_socket_get_fd(socket), SHUT_RDWR), 0);
  // GDBus notices the end on its worker thread, so the test has to wait for it; otherwise the
  // start could run while the connection still counts as open. The 20 s only keep a failure from
  // hanging.
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!g_dbus_connection_is_closed(*bus) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(g_dbus_connection_is_closed(*bus));
  auto started = start();
  ASSERT_FALSE(started.has_value());
  EXPECT_FALSE(started.error().empty());
}

// ---- waiting ----------------------------------------------------------------------------------

TEST_F(WaylandCapture, ALateAnswerArrivesInTheStepItCameIn) {
  start_portal({.start = {.delay = 2s}});
  // The steps are driven by hand here, without Capture::start, so that the empty ones can be
  // counted.
  portal::Runtime runtime;
  const auto session_task = capture_wayland::open_session(runtime);
  std::optional<capture_wayland::OpenedSession> opened;
  while (!opened) {
    auto outcome = capture_wayland::wait_for_portal(*session_task);
    // One wait gives either the task's result, at index 0, or Elapsed, which only means that the
    // step ran out and another is needed.
    if (auto *ready = std::get_if<0>(&outcome)) {
      ASSERT_TRUE(ready->has_value()) << ready->error();
      opened = std::move(**ready);
    }
  }
  const auto task = capture_wayland::select_screen(runtime, opened->proxy, *opened->session);
  int elapsed = 0;
  for (;;) {
    auto outcome = capture_wayland::wait_for_portal(*task);
    if (std::holds_alternative<Elapsed>(outcome)) {
      ++elapsed;
      // 100 steps are about 10 s, five times the scripted delay.
      ASSERT_LT(elapsed, 100) << "the answer never came";
      continue;
    }
    auto &ready = std::get<0>(outcome);
    ASSERT_TRUE(ready.has_value()) << ready.error();
    EXPECT_EQ(ready->node_id, 42u);
    break;
  }
  // About 20 steps of 100 ms; fewer only when the machine is slow, never many more.
  EXPECT_GE(elapsed, 5);
  EXPECT_LE(elapsed, 21);
  // There is no Capture here whose destructor would do this.
  capture_wayland::close_session(runtime, *opened->session);
}

TEST_F(WaylandCapture, StopWhileTheDialogIsOpenCancelsAtOnceAndClosesTheSession) {
  start_portal({.start = {.never = true}});
  // Carries the time from the stopper thread to the test as a plain tick count; the later
  // conversion turns it back into a time point.
  std::atomic<std::chrono::steady_clock::rep> stopped_at{0};
  std::thread stopper([this, &stopped_at] {
    // Waiting for the portal to receive Start puts the Stop into the dialog phase; a fixed pause
    // alone could hit an earlier one.
    if (portal_->service().wait_for("Start", 20s)) {
      std::this_thread::sleep_for(300ms); // the dialog stays open a while
      // Taken before the send, so the measured span covers the whole reaction to it.
      stopped_at = std::chrono::steady_clock::now().time_since_epoch().count();
      (void)sender_.send(Command::Stop);
    }
  });
  auto started = start();
  const auto returned = std::chrono::steady_clock::now();
  // Joined before the assertions, because an ASSERT that returns while the thread is still
  // joinable would end the process through std::terminate.
  stopper.join();
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_FALSE(started->has_value()) << "cancelled";
  EXPECT_EQ(portal_->methods().back(), "Close");
  // One step of 100 ms and the Close; the rest is slack for a busy machine.
  const std::chrono::steady_clock::time_point stopped{
      std::chrono::steady_clock::duration(stopped_at.load())};
  EXPECT_LT(returned - stopped, 1500ms);
}

TEST_F(WaylandCapture, StopDuringTheSessionPhaseSendsNoClose) {
  start_portal({.create_session = {.never = true}});
  std::thread stopper([this] {
    // The request has arrived but stays unanswered, so the Stop comes before there is a session to
    // close.
    if (portal_->service().wait_for("CreateSession", 20s)) (void)sender_.send(Command::Stop);
  });
  auto started = start();
  stopper.join();
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_FALSE(started->has_value());
  EXPECT_EQ(portal_->methods(), (std::vector<std::string>{"Register", "CreateSession"}));
}

TEST_F(WaylandCapture, PauseAndResumeDuringTheDialogueAreConsumed) {
  start_portal({.start = {.delay = 500ms}});
  (void)sender_.send(Command::Pause);
  (void)sender_.send(Command::Resume);
  // Both commands are already queued, so the dialogue meets them while it waits and has to carry
  // on.
  auto started = start();
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(started->has_value());
  // A Pause left in the queue would reach whoever reads the channel next.
  EXPECT_EQ(commands_.try_recv().error(), common::channel::TryRecvError::empty);
}

TEST_F(WaylandCapture, ARecorderThatIsGoneCancelsLikeAStop) {
  start_portal();
  // A channel of its own is needed because the fixture's sender lives as long as the test. This
  // sender is moved into a block and destroyed there, which leaves the receiver without a sender.
  auto [sender, receiver] = common::channel::Channel<Command>::unbounded();
  { const auto gone = std::move(sender); }
  auto started = Capture::start(receiver);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_FALSE(started->has_value());
  // Not even Register is sent.
  EXPECT_TRUE(portal_->methods().empty()) << "cancelled before the first step";
}

TEST_F(WaylandCapture, TheSelectionPhaseEndsJustAfterSixtySecondsOfItsOwn) {
  start_portal({.start = {.never = true}});
  portal::Runtime runtime;
  const auto session_task = capture_wayland::open_session(runtime);
  // This phase runs on the real clock; only the selection below gets the fake one.
  auto opened = capture_wayland::run_phase(*session_task, commands_, Timing{});
  ASSERT_TRUE(opened && opened->has_value());
  // Every look at the clock moves it 5 s on: exactly 60 s after the phase's start still steps
  // once more, 65 s ends it.
  std::chrono::steady_clock::time_point fake{};
  int reads = 0;
  Timing timing;
  // The lambda holds references to the two counters, so they are declared before it and outlive
  // its use.
  timing.now = [&] {
    ++reads;
    fake += 5s;
    return fake;
  };
  const auto task = capture_wayland::select_screen(runtime, (*opened)->proxy, *(*opened)->session);
  auto outcome = capture_wayland::run_phase(*task, commands_, timing);
  ASSERT_TRUE(outcome.has_value());
  // The outer level is present although the phase failed; the error sits in the inner one.
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error(), "Screen selection timed out.");
  // The first read sets the phase's start at 5 s, and each later one sees 5 s more. The 12th sees
  // exactly 60 s, which is not yet over the limit, and the 13th sees 65 s and ends the phase.
  EXPECT_EQ(reads, 1 + 13);
  capture_wayland::close_session(runtime, *(*opened)->session);
}

TEST_F(WaylandCapture, ATimedOutDialogClosesTheSession) {
  start_portal({.start = {.never = true}});
  Timing timing;
  // The same end as above, but through Capture::start, which has to close the session itself.
  timing.phase_limit = 500ms;
  auto started = start(timing);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Screen selection timed out.");
  EXPECT_EQ(portal_->methods().back(), "Close");
}

TEST_F(WaylandCapture, ASlowSessionPhaseLeavesTheDialogItsWholeLimit) {
  // Together the two phases take longer than one limit; each alone stays within it.
  start_portal({.create_session = {.delay = 1500ms}, .start = {.delay = 1000ms}});
  Timing timing;
  // 1.5 s and 1 s make 2.5 s, so a single clock running over both phases would time out at 2 s.
  timing.phase_limit = 2s;
  auto started = start(timing);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(started->has_value());
}

// ---- the capture's end ------------------------------------------------------------------------

TEST_F(WaylandCapture, TheDescriptorIsClosedOnlyAfterTheSessionsClose) {
  start_portal({.close_answers = false});
  auto started = start();
  ASSERT_TRUE(started.has_value() && started->has_value());
  // The inode is taken while the descriptor is open, because it still identifies the socket once
  // the number is free again.
  const ino_t remote = inode_of((*started)->fd());
  ASSERT_NE(remote, 0u);
  // Shows that the search does find the socket, so that a later false means it was closed.
  ASSERT_TRUE(socket_open(remote));

  std::atomic<bool> open_at_close{false};
  std::thread watcher([&] {
    // Looks as soon as the Close reaches the portal, while the main thread is still waiting inside
    // reset. The missing answer keeps that moment long enough to observe.
    if (portal_->service().wait_for("Close", 20s)) open_at_close = socket_open(remote);
  });
  const auto before = std::chrono::steady_clock::now();
  started->reset(); // the portal never answers the Close
  const auto took = std::chrono::steady_clock::now() - before;
  watcher.join();
  EXPECT_TRUE(open_at_close.load());
  EXPECT_FALSE(socket_open(remote));
  // A little below 2 s, to allow for the precision of timers.
  EXPECT_GE(took, 1900ms) << "the Close is given 2 s";
  EXPECT_LT(took, 10s);
}

TEST_F(WaylandCapture, AnAnsweredCloseEndsTheCaptureAtOnce) {
  start_portal();
  auto started = start();
  ASSERT_TRUE(started.has_value() && started->has_value());
  const ino_t remote = inode_of((*started)->fd());
  const auto before = std::chrono::steady_clock::now();
  started->reset();
  // 1900 ms is the lower bound for an unanswered Close, so staying below it shows that the answer
  // ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1900ms);
  EXPECT_FALSE(socket_open(remote));
  EXPECT_EQ(portal_->methods().back(), "Close");
}

TEST_F(WaylandCapture, AMovedCaptureIsClosedOnce) {
  start_portal();
  auto started = start();
  ASSERT_TRUE(started.has_value() && started->has_value());
  {
    // The Capture left in the optional is destroyed first, by the reset, and must send nothing.
    // The new owner sends the one Close at the end of the block, so the count is taken after it.
    const Capture moved = std::move(**started);
    started->reset();
  }
  int closes = 0;
  for (const auto &method : portal_->methods())
    closes += method == "Close" ? 1 : 0;
  EXPECT_EQ(closes, 1);
}

// Runs in a process of its own: GStreamer reads its plugins once per process.
TEST_F(WaylandCapture, WithoutThePipeWirePluginNothingIsSent) {
  // GStreamer reads these variables when it initialises, so setting them later would have no
  // effect.
  ASSERT_FALSE(gst_is_initialized()) << "needs a process in which GStreamer has not started";
  const auto plugins = velmora::testing::test_folder() / "no-plugins";
  std::filesystem::create_directories(plugins);
  // Both search paths lead to an empty folder. The registry gets a file of its own as well, so
  // that a plugin list cached by an earlier run is neither used nor overwritten.
  setenv("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.c_str(), 1);
  setenv("GST_PLUGIN_PATH_1_0", plugins.c_str(), 1);
  setenv("GST_REGISTRY_1_0", (velmora::testing::test_folder() / "registry.bin").c_str(), 1);
  start_portal();
  auto started = start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Wayland recording requires the GStreamer PipeWire plugin.");
  // The plugin is checked before the first portal call, so nobody is asked to choose a screen for
  // a recording that cannot run.
  EXPECT_TRUE(portal_->calls().empty());
}

} // namespace
