// The tray on the test's own X server and session bus: a StatusNotifierWatcher played by the test
// receives the real indicator's item, whose properties and menu are read and clicked over D-Bus.
#include "app/system_tray.hpp"

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <thread>

#include "app/single_instance.hpp"
#include "client_core/child_process.hpp"
#include "support/comma_locale.hpp"
#include "support/fake_bus_service.hpp"
#include "support/gui/gui_harness.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace system_tray;
using velmora::testing::FakeBusService;
using namespace std::chrono_literals;

constexpr const char *watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

std::unique_ptr<FakeBusService> start_watcher() {
  auto watcher = std::make_unique<FakeBusService>(
      "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcher_xml,
      [](const FakeBusService::Call &) { return g_variant_new("()"); },
      std::map<std::string, GVariant *>{
          {"RegisteredStatusNotifierItems", g_variant_new_strv(nullptr, 0)},
          {"IsStatusNotifierHostRegistered", g_variant_new_boolean(TRUE)},
          {"ProtocolVersion", g_variant_new_int32(0)}});
  if (!watcher->start()) return nullptr;
  return watcher;
}

// A client connection of the test's own.
class Client {
public:
  // A connection apart from the process's shared one, which the indicator uses.
  Client() {
    gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  ~Client() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }
  GVariant *call(const std::string &dest, const std::string &path, const char *interface,
                 const char *method, GVariant *args, const char *reply_type) {
    return g_dbus_connection_call_sync(connection_, dest.c_str(), path.c_str(), interface, method,
                                       args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                       5000, nullptr, nullptr);
  }

private:
  GDBusConnection *connection_ = nullptr;
};

struct Item {
  int id = 0;
  std::string label;
  bool enabled = true;
};

// The menu's top-level items as the desktop's tray reads them.
std::vector<Item> menu_items(Client &client, const std::string &dest, const std::string &menu) {
  std::vector<Item> items;
  GVariant *reply =
      client.call(dest, menu, "com.canonical.dbusmenu", "GetLayout",
                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (reply == nullptr) return items;
  GVariant *layout = g_variant_get_child_value(reply, 1);
  GVariant *children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant *boxed = g_variant_get_child_value(children, i);
    GVariant *child = g_variant_get_variant(boxed);
    Item item;
    GVariant *props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &item.id, &props, nullptr);
    const gchar *label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) item.label = label;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) item.enabled = enabled;
    g_variant_unref(props);
    items.push_back(item);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return items;
}

std::vector<std::string> labels(const std::vector<Item> &items) {
  std::vector<std::string> out;
  for (const Item &i : items)
    out.push_back(i.label);
  return out;
}

struct Published {
  std::string dest;
  std::string path;
  std::string menu;
};

// The registered item and its menu path.
std::optional<Published> published(FakeBusService &watcher, Client &client,
                                   std::chrono::milliseconds limit = 30s) {
  const auto call = watcher.wait_for("RegisterStatusNotifierItem", limit);
  if (!call) return std::nullopt;
  const gchar *service = nullptr;
  g_variant_get(call->arguments, "(&s)", &service);
  Published p{call->sender, service, {}};
  if (!p.path.starts_with("/")) {
    p.dest = p.path;
    p.path = "/StatusNotifierItem";
  }
  GVariant *menu = client.call(p.dest, p.path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
  if (menu == nullptr) return std::nullopt;
  GVariant *value = nullptr;
  g_variant_get(menu, "(v)", &value);
  p.menu = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(menu);
  return p;
}

std::string property(Client &client, const Published &p, const char *name) {
  GVariant *reply = client.call(p.dest, p.path, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  if (reply == nullptr) return "";
  GVariant *value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                             g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                         ? g_variant_get_string(value, nullptr)
                         : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

void click(Client &client, const Published &p, int id) {
  GVariant *reply =
      client.call(p.dest, p.menu, "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u), "()");
  if (reply != nullptr) g_variant_unref(reply);
}

TEST(SystemTray, PublishesTheItemWithItsMenu) {
  auto watcher = start_watcher();
  ASSERT_NE(watcher, nullptr);
  auto wakes = std::make_shared<std::atomic<int>>(0);
  app::Waker waker;
  waker.set_target([wakes] { ++*wakes; });
  auto tray = SystemTray::create(false, waker);
  ASSERT_TRUE(tray) << tray.error();
  // The start is answered on the tray thread, and wakes the window.
  std::optional<std::expected<void, std::string>> started;
  for (int i = 0; i < 3000 && !(started = tray->started()); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(started && *started) << (started ? started->error() : "no answer");
  EXPECT_GE(wakes->load(), 1);

  Client client;
  const auto item = published(*watcher, client);
  ASSERT_TRUE(item);
  EXPECT_EQ(property(client, *item, "Title"), "Velmora");
  EXPECT_EQ(property(client, *item, "IconName"), "velmora-tray");
  const auto runtime = app::single_instance::runtime_directory();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(property(client, *item, "IconThemePath"), runtime->string());
  EXPECT_TRUE(std::filesystem::is_regular_file(*runtime / "velmora-tray.png"));

  auto items = menu_items(client, item->dest, item->menu);
  ASSERT_EQ(labels(items), (std::vector<std::string>{"Открыть Velmora", "Включить уведомления",
                                                     "Закрыть Velmora"}));
  for (const Item &i : items)
    EXPECT_TRUE(i.enabled);

  // Relabelled by the interface's command within a few ticks.
  tray->set_notifications(true);
  for (int i = 0; i < 100 && labels(items)[1] != "Отключить уведомления"; ++i) {
    std::this_thread::sleep_for(20ms);
    items = menu_items(client, item->dest, item->menu);
  }
  EXPECT_EQ(labels(items)[1], "Отключить уведомления");
  tray->set_notifications(false);
  for (int i = 0; i < 100 && labels(items)[1] != "Включить уведомления"; ++i) {
    std::this_thread::sleep_for(20ms);
    items = menu_items(client, item->dest, item->menu);
  }
  EXPECT_EQ(labels(items)[1], "Включить уведомления");

  // Menu choices reach the interface in order; quit sets the flag before it arrives.
  click(client, *item, items[0].id);
  auto action = tray->actions.recv_for(5s);
  ASSERT_TRUE(action);
  EXPECT_EQ(*action, TrayAction::open);
  click(client, *item, items[1].id);
  action = tray->actions.recv_for(5s);
  ASSERT_TRUE(action);
  EXPECT_EQ(*action, TrayAction::toggle_notifications);
  EXPECT_FALSE(tray->quit_requested->load());
  click(client, *item, items[2].id);
  action = tray->actions.recv_for(5s);
  ASSERT_TRUE(action);
  EXPECT_EQ(*action, TrayAction::quit);
  EXPECT_TRUE(tray->quit_requested->load());
  // Each choice wakes the window just after it is sent.
  for (int i = 0; i < 250 && wakes->load() < 4; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_GE(wakes->load(), 4);

  // Dropping the handle ends the tray thread: the drop waits for it.
  tray->thread.reset();
  EXPECT_EQ(tray->actions.try_recv().error(), common::channel::TryRecvError::disconnected);
}

// The start's error, once the tray thread gave up; its wake-up came with it.
std::string start_error(SystemTray &tray, const std::shared_ptr<std::atomic<int>> &wakes) {
  std::optional<std::expected<void, std::string>> started;
  for (int i = 0; i < 3000 && !(started = tray.started()); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(started);
  // The answer is stored before the window is woken for it.
  for (int i = 0; i < 3000 && wakes->load() < 1; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_GE(wakes->load(), 1);
  if (!started || *started) return "started";
  return started->error();
}

struct Wakes {
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  app::Waker waker;
  Wakes() {
    waker.set_target([count = count] { ++*count; });
  }
};

// Whether `flag` reads `expected` within five seconds.
bool becomes(const std::atomic<bool> &flag, bool expected) {
  for (int i = 0; i < 250 && flag.load() != expected; ++i)
    std::this_thread::sleep_for(20ms);
  return flag.load() == expected;
}

// The window may only hide to the tray while a host is there to show the icon: the flag follows
// the watcher's name as it comes and goes.
TEST(SystemTray, TheHostFlagFollowsTheWatcher) {
  Wakes wakes;
  auto tray = SystemTray::create(false, wakes.waker);
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_EQ(start_error(*tray, wakes.count), "started");
  EXPECT_FALSE(tray->host_present->load());
  auto watcher = start_watcher();
  ASSERT_NE(watcher, nullptr);
  EXPECT_TRUE(becomes(*tray->host_present, true));
  watcher.reset();
  EXPECT_TRUE(becomes(*tray->host_present, false));
}

// GTK's start would set the whole process to the user's locale: with one whose decimal point is a
// comma, every number the other threads write or read would change under them.
TEST(SystemTray, TheStartLeavesTheProcesssLocaleAlone) {
  bool available = false;
  {
    velmora::testing::CommaDecimalPoint comma;
    available = comma.active();
  }
  if (!available) GTEST_SKIP() << "localedef could not build a locale here";
  velmora::testing::ScopedEnv path("LOCPATH", (velmora::testing::test_folder() / "locales").string());
  velmora::testing::ScopedEnv all("LC_ALL", "comma");
  Wakes wakes;
  auto tray = SystemTray::create(false, wakes.waker);
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_EQ(start_error(*tray, wakes.count), "started");
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 37.5);
  EXPECT_STREQ(text, "37.5");
  std::setlocale(LC_ALL, "C");
}

// GTK runs on one tray thread at a time: a second tray meanwhile says why it has none, and once
// the first has ended a new one starts.
TEST(SystemTray, OneTrayPerProcessOwnsGtk) {
  Wakes first_wakes;
  auto first = SystemTray::create(false, first_wakes.waker);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(start_error(*first, first_wakes.count), "started");
  Wakes second_wakes;
  auto second = SystemTray::create(false, second_wakes.waker);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(start_error(*second, second_wakes.count),
            "could not initialize the Linux system tray: another tray already runs in this "
            "process");
  first->thread.reset();
  Wakes third_wakes;
  auto third = SystemTray::create(false, third_wakes.waker);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(start_error(*third, third_wakes.count), "started");
}

TEST(SystemTray, WithoutTheLibraryTheProgramRunsWithoutATray) {
  Wakes wakes;
  auto tray = SystemTray::create(true, wakes.waker,
                                 {.library_names = {"libvelmora-none.so.9"}, .icon_folder = {}});
  ASSERT_TRUE(tray) << tray.error();
  const std::string error = start_error(*tray, wakes.count);
  EXPECT_TRUE(error.starts_with("Linux tray startup: ")) << error;
}

TEST(SystemTray, WithoutADisplayGtkDoesNotStart) {
  velmora::testing::ScopedEnv display("DISPLAY", std::nullopt);
  velmora::testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  Wakes wakes;
  auto tray = SystemTray::create(true, wakes.waker);
  ASSERT_TRUE(tray) << tray.error();
  const std::string error = start_error(*tray, wakes.count);
  EXPECT_TRUE(error.starts_with("could not initialize the Linux system tray: ")) << error;
}

TEST(SystemTray, WithoutASessionBusThereIsNoTray) {
  velmora::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bus");
  Wakes wakes;
  auto tray = SystemTray::create(true, wakes.waker);
  ASSERT_TRUE(tray) << tray.error();
  const std::string error = start_error(*tray, wakes.count);
  EXPECT_TRUE(error.starts_with("could not create system tray icon: ")) << error;
}

// With no tray host on the bus the library would make an old-style status icon, whose code
// crashed the tray thread now and then; it is asked for one and refused, and the tray runs on.
TEST(SystemTray, WithoutATrayHostNoStatusIconIsMade) {
  const int before = refused_status_icon_fallbacks();
  auto tray = SystemTray::create(true, std::nullopt);
  ASSERT_TRUE(tray) << tray.error();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (refused_status_icon_fallbacks() == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_GT(refused_status_icon_fallbacks(), before);
  tray->set_notifications(false);
  tray->thread.reset();
  EXPECT_EQ(tray->actions.try_recv().error(), common::channel::TryRecvError::disconnected);
}

TEST(SystemTray, ItemIdsAndLabels) {
  EXPECT_EQ(action_for_item("velmora-tray-open"), TrayAction::open);
  EXPECT_EQ(action_for_item("velmora-tray-notifications"), TrayAction::toggle_notifications);
  EXPECT_EQ(action_for_item("velmora-tray-quit"), TrayAction::quit);
  EXPECT_FALSE(action_for_item("velmora-tray-other"));
  EXPECT_EQ(notifications_label(true), "Отключить уведомления");
  EXPECT_EQ(notifications_label(false), "Включить уведомления");
}

TEST(SystemTray, IconFileIsA64PixelPng) {
  const auto folder = app::single_instance::runtime_directory();
  ASSERT_TRUE(folder);
  const auto path = write_tray_icon(*folder);
  ASSERT_TRUE(path) << path.error();
  GdkPixbuf *icon = gdk_pixbuf_new_from_file(path->c_str(), nullptr);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 64);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 64);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  g_object_unref(icon);
  EXPECT_EQ(std::filesystem::status(*path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The real program started hidden: its tray item is up while its window stays unmapped, the
// tray's open shows the window and the tray's quit ends the program.
TEST(SystemTray, ABackgroundStartWaitsInTheTrayUntilOpened) {
  namespace child_process = client_core::child_process;
  namespace gui = velmora::testing::gui;
  auto watcher = start_watcher();
  ASSERT_NE(watcher, nullptr);
  // A keyring that answers every call with an error: the store fails at once instead of waiting
  // for a prompt, and the window shows the error screen.
  FakeBusService keyring("org.freedesktop.secrets", "/org/velmora/None",
                         R"(<node><interface name="org.velmora.None"/></node>)",
                         [](const FakeBusService::Call &) { return nullptr; });
  ASSERT_TRUE(keyring.start());

  auto program = child_process::spawn_at(VELMORA_PATH, {"--background"},
                                         {child_process::Stream::null, child_process::Stream::null,
                                          -1, child_process::Stream::inherit});
  ASSERT_TRUE(program) << program.error();
  Client client;
  const auto item = published(*watcher, client, 60s);
  ASSERT_TRUE(item) << "the program published no tray item";
  const auto window = gui::find_window("org.orvane.Velmora");
  ASSERT_TRUE(window);
  EXPECT_FALSE(gui::window_mapped(*window));

  const auto items = menu_items(client, item->dest, item->menu);
  ASSERT_EQ(items.size(), 3u);
  click(client, *item, items[0].id);
  bool mapped = false;
  for (int i = 0; i < 1500 && !mapped; ++i) {
    mapped = gui::window_mapped(*window);
    if (!mapped) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(mapped) << "the tray's open did not show the window";

  click(client, *item, items[2].id);
  std::optional<child_process::Exit> exit;
  for (int i = 0; i < 3000 && !exit; ++i) {
    auto state = program->try_wait();
    ASSERT_TRUE(state);
    exit = *state;
    if (!exit) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(exit) << "the tray's quit did not end the program";
  EXPECT_TRUE(exit->success());
}

} // namespace
