// The global recording shortcuts against a GlobalShortcuts portal played on a private session
// bus: what is bound, what the desktop's reports become, and how a listener ends.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "recording_ui/recording_ui.hpp"
#include "screen_recording/portal.hpp"
#include "support/fake_portal.hpp"

namespace global_shortcuts_test {
namespace {

using namespace std::chrono_literals;
using recording_ui::Listener;
using recording_ui::Shortcut;
using velmora::testing::FakePortal;
namespace hk = recording_ui::linux_hotkeys;
namespace portal = screen_recording::portal;
using Map = std::map<std::size_t, std::string>;

// Opens a separate connection instead of the shared one g_bus_get_sync would return, so a test can
// close it without disturbing other users of the session bus. Unlike the shared one, a connection
// made from an address does not end the process by default when it closes. The caller owns the
// returned reference.
std::expected<GDBusConnection *, std::string> private_connection() {
  gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return std::unexpected(std::string("no session bus"));
  GError *error = nullptr;
  GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (bus == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  return bus;
}

const recording_ui::RecordingShortcuts shortcuts = recording_ui::default_recording_shortcuts();
const recording_ui::ShortcutLabels descriptions = {"Start or resume recording", "Pause recording",
                                                   "Stop recording"};

class GlobalShortcuts : public ::testing::Test {
protected:
  void SetUp() override {
    portal::set_connection_provider(private_connection);
    // Counts repaints instead of setting a flag: two events arriving before the test looks must
    // still give two successful calls of next().
    waker_.set_target([this] {
      const std::lock_guard guard(lock_);
      ++repaints_;
      changed_.notify_all();
    });
  }
  void TearDown() override {
    // The listener goes first, while the portal, the lock and the counters its waker's target uses
    // still exist. The empty provider then keeps this test's connection function out of later
    // tests.
    listener_.reset();
    portal::set_connection_provider({});
  }
  void start_portal(FakePortal::Script script = {}) {
    portal_ = std::make_unique<FakePortal>(std::move(script));
    ASSERT_TRUE(portal_->start());
  }
  void start_listener() { listener_.emplace(Listener::start(shortcuts, descriptions, waker_)); }
  // The next event, waiting for the repaint that comes with it.
  std::optional<hk::Event> next(std::chrono::milliseconds limit = 10s) {
    std::unique_lock guard(lock_);
    // Compares the two counters, so a repaint that came before the call is not missed: with
    // repaints_ at 2 and taken_ at 0, two calls return without waiting and a third waits.
    changed_.wait_for(guard, limit, [&] { return repaints_ > taken_; });
    if (repaints_ == taken_) return std::nullopt;
    ++taken_;
    // The lock is released before poll() so the waker's target can go on counting meanwhile.
    guard.unlock();
    return listener_->poll();
  }
  int repaints() {
    const std::lock_guard guard(lock_);
    return repaints_;
  }

  std::unique_ptr<FakePortal> portal_;
  app::Waker waker_;
  std::optional<Listener> listener_;
  std::mutex lock_;
  std::condition_variable changed_;
  int repaints_ = 0;
  int taken_ = 0;
};

Map bindings_of(const std::optional<hk::Event> &event) {
  // Index 99 belongs to no shortcut, so a missing or different event fails the comparison with a
  // readable map instead of throwing from std::get.
  if (!event || !std::holds_alternative<hk::Bindings>(*event)) return {{99, "not bindings"}};
  return std::get<hk::Bindings>(*event).bindings;
}

TEST_F(GlobalShortcuts, BindsTheThreeShortcutsAndFollowsTheDesktopsReports) {
  start_portal();
  start_listener();
  EXPECT_EQ(bindings_of(next()),
            (Map{{0, "CTRL+SHIFT+F9"}, {1, "CTRL+SHIFT+F10"}, {2, "CTRL+SHIFT+F11"}}));
  EXPECT_EQ(listener_->bindings().size(), 3u);
  std::string bind;
  for (const auto &call : portal_->calls())
    if (call.method == "BindShortcuts") bind = call.printed;
  EXPECT_NE(bind.find("'recording_start_or_resume', {'description': <'Start or resume "
                      "recording'>, 'preferred_trigger': <'CTRL+SHIFT+F9'>}"),
            std::string::npos)
      << bind;
  EXPECT_NE(bind.find("'recording_stop'"), std::string::npos) << bind;

  const std::string session = portal_->last_session();
  // None of these three may become an event: two name another session and the third spells the
  // shortcut's id in the wrong case. Events are taken in order, so one that slipped through would
  // come out of the next call in place of the real change.
  portal_->change_shortcuts("/org/freedesktop/portal/desktop/session/other/x",
                            {{"recording_pause", "F1"}});
  portal_->activate("/org/freedesktop/portal/desktop/session/other/x", "recording_stop");
  portal_->activate(session, "Recording_Stop");
  // A report replaces the whole map. Start is not in it and drops out, the empty trigger leaves
  // stop out, and of the two entries for pause the last wins, so three bindings shrink to one.
  portal_->change_shortcuts(
      session,
      {{"recording_pause", "Alt+P"}, {"recording_stop", ""}, {"recording_pause", "Super+P"}});
  EXPECT_EQ(bindings_of(next()), (Map{{1, "Super+P"}})) << "the other session's change ignored";
  EXPECT_EQ(listener_->bindings(), (Map{{1, "Super+P"}}));
  portal_->activate(session, "recording_pause");
  const auto triggered = next();
  ASSERT_TRUE(triggered && std::holds_alternative<hk::Triggered>(*triggered));
  EXPECT_EQ(std::get<hk::Triggered>(*triggered).index, 1u);
  EXPECT_EQ(repaints(), 3) << "one repaint an event";
  EXPECT_FALSE(listener_->poll());
}

TEST_F(GlobalShortcuts, NoPortalOnTheBusIsUnavailableOnce) {
  start_listener();
  const auto event = next();
  ASSERT_TRUE(event && std::holds_alternative<hk::Unavailable>(*event));
  EXPECT_NE(std::get<hk::Unavailable>(*event).text.find("org.freedesktop.portal.Desktop"),
            std::string::npos)
      << std::get<hk::Unavailable>(*event).text;
  EXPECT_FALSE(next(300ms)) << "no second event";
}

TEST_F(GlobalShortcuts, ARefusedBindIsUnavailable) {
  FakePortal::Script script;
  script.bind_shortcuts.code = 1;
  start_portal(script);
  start_listener();
  const auto event = next();
  ASSERT_TRUE(event && std::holds_alternative<hk::Unavailable>(*event));
  EXPECT_EQ(std::get<hk::Unavailable>(*event).text, "Portal request didn't succeed: Cancelled");
  ASSERT_TRUE(portal_->service().wait_for("Close", 5s)) << "the session is closed";
}

TEST_F(GlobalShortcuts, StoppingDuringTheBindDialogClosesTheSessionWithoutAnEvent) {
  FakePortal::Script script;
  // The request gets no answer, as with a dialog left open, so listen() has to end through the
  // stop flag.
  script.bind_shortcuts.never = true;
  start_portal(script);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<hk::Event> events;
  std::optional<std::expected<void, std::string>> outcome;
  // Calls listen() directly to see its return value. The thread writes outcome and events, and the
  // test reads them only after join(), so they need no lock.
  std::thread thread([&] {
    outcome = hk::listen(shortcuts, descriptions, stop,
                         [&](hk::Event event) { events.push_back(std::move(event)); });
  });
  ASSERT_TRUE(portal_->service().wait_for("BindShortcuts", 10s));
  stop->store(true);
  thread.join();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->has_value());
  EXPECT_TRUE(events.empty());
  // A zero wait: listen() has returned, so the session's Close must already have reached the
  // portal.
  EXPECT_TRUE(portal_->service().wait_for("Close", 0ms));
}

TEST_F(GlobalShortcuts, RegistersAsAHostWhereTheRegistryIsAndBindsEitherWay) {
  for (const bool registry : {true, false}) {
    FakePortal::Script script;
    script.registry = registry;
    start_portal(script);
    start_listener();
    EXPECT_EQ(bindings_of(next()).size(), 3u) << registry;
    const std::vector<std::string> expected =
        registry ? std::vector<std::string>{"Register", "CreateSession", "BindShortcuts"}
                 : std::vector<std::string>{"CreateSession", "BindShortcuts"};
    EXPECT_EQ(portal_->methods(), expected);
    // The portal has to outlive the listener here, or nobody would receive the Close. The repaint
    // counters carry over into the second round, which works because each round takes the one
    // event it causes.
    listener_.reset();
    ASSERT_TRUE(portal_->service().wait_for("Close", 5s)) << registry;
    portal_.reset();
  }
}

TEST_F(GlobalShortcuts, BindingsWithoutTheStartShortcutAreReportedAsTheyAre) {
  FakePortal::Script script;
  // An id that is not one of the three is dropped, and a missing start shortcut does not turn the
  // answer into a failure.
  script.bound = {{"recording_pause", "Ctrl+F10"}, {"elsewhere", "F1"}};
  start_portal(script);
  start_listener();
  EXPECT_EQ(bindings_of(next()), (Map{{1, "Ctrl+F10"}}));
}

TEST_F(GlobalShortcuts, ABusClosedBeforeTheBindAnswerIsUnavailable) {
  // Static so that the lambda can reach it without a capture; cleared by hand because it keeps its
  // value when the test is repeated in one process. The pointer is borrowed: the reference belongs
  // to whoever asked the provider for the connection.
  static GDBusConnection *made = nullptr;
  made = nullptr;
  portal::set_connection_provider([] {
    auto bus = private_connection();
    if (bus) made = *bus;
    return bus;
  });
  FakePortal::Script script;
  script.bind_shortcuts.never = true;
  start_portal(script);
  start_listener();
  ASSERT_TRUE(portal_->service().wait_for("BindShortcuts", 10s));
  ASSERT_NE(made, nullptr);
  // A call of our own to the portal on the same connection: its answer comes after the bind's
  // reply, so only the response is still awaited when the bus goes.
  GVariant *version = g_dbus_connection_call_sync(
      made, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.portal.GlobalShortcuts", "version"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(version, nullptr);
  g_variant_unref(version);
  g_dbus_connection_close_sync(made, nullptr, nullptr);
  const auto event = next();
  ASSERT_TRUE(event && std::holds_alternative<hk::Unavailable>(*event));
  EXPECT_FALSE(std::get<hk::Unavailable>(*event).text.empty());
}

} // namespace
} // namespace global_shortcuts_test
