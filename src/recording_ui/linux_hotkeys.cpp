/*
 * Runs a conversation with the desktop's shortcuts portal on a thread of its own and passes key
 * presses and trigger changes to the app through a channel. listen() goes through fixed steps:
 * check that the portal answers, register the app, create a session, bind the shortcuts, then wait
 * for signals until the stop flag is set or the bus closes. Each step needs the one before it, and
 * the session is closed on the way out. Signals holds back what arrives before the bind answer, so
 * the app hears of the bindings first.
 */
#include "recording_ui/linux_hotkeys.hpp"

#include <gio/gio.h>

#include <deque>
#include <thread>

#include "recording_ui/recording_ui.hpp"
#include "screen_recording/portal.hpp"

namespace recording_ui::linux_hotkeys {

namespace portal = screen_recording::portal;
using portal::Variant;

namespace {

constexpr const char *shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr std::chrono::milliseconds stop_poll{100};
constexpr std::chrono::milliseconds close_limit{2000};
// The D-Bus client's usual bound on one call while the session is being set up.
constexpr int setup_call_ms = 25000;

// Runs the runtime until `done`; `start` first. Steps before the session is watched for the stop
// flag run to their end.
void run_to_end(portal::Runtime &runtime, const std::function<bool()> &done,
                const std::function<void()> &start) {
  // `start` goes in only with the first round; later rounds just keep waiting. A step that takes
  // 2.5 seconds needs three rounds but sends its request once.
  bool first = true;
  while (!runtime.run_until(done, std::chrono::seconds(1), first ? start : std::function<void()>()))
    first = false;
}

// The result is a floating reference, which the "@a{sv}" slot of the g_variant_new call in
// listen() takes over, so it is not unreferenced here.
GVariant *options_with_token(const std::string &token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&options);
}

// The desktop's signals of one session, queued until the bind answer is in.
struct Signals {
  std::string session;
  std::function<void(Event)> deliver;
  bool bound = false;
  std::deque<std::pair<std::string, Variant>> queued;

  // Types are checked before children are read, because GVariant needs the format to match the
  // value. Signals of another session and presses with an unknown id are dropped.
  void handle(const std::string &name, GVariant *parameters) {
    if (name == "Activated" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
      const char *handle = nullptr;
      const char *id = nullptr;
      // The "&" formats lend pointers into `parameters` without copying, so they must not be kept
      // after it is gone.
      g_variant_get_child(parameters, 0, "&o", &handle);
      g_variant_get_child(parameters, 1, "&s", &id);
      if (session != handle) return;
      if (const auto index = shortcut_index(id)) deliver(Triggered{*index});
    } else if (name == "ShortcutsChanged" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) {
      const char *handle = nullptr;
      g_variant_get_child(parameters, 0, "&o", &handle);
      if (session != handle) return;
      const Variant list(g_variant_get_child_value(parameters, 1));
      // Carries the whole new list rather than a difference, so a shortcut missing from it has no
      // trigger now.
      deliver(Bindings{read_bindings(list.get())});
    }
  }

  static void on_signal(GDBusConnection *, const char *, const char *, const char *,
                        const char *signal, GVariant *parameters, void *self) {
    // GDBus lends `parameters` for the length of the callback, so a queued signal needs a
    // reference of its own.
    auto &me = *static_cast<Signals *>(self);
    if (me.bound)
      me.handle(signal, parameters);
    else
      me.queued.emplace_back(signal, Variant(g_variant_ref(parameters)));
  }
};

} // namespace

std::expected<void, std::string> listen(const RecordingShortcuts &shortcuts,
                                        const ShortcutLabels &descriptions, const StopFlag &stop,
                                        const std::function<void(Event)> &deliver) {
  auto bus = portal::connection();
  if (!bus) return std::unexpected(std::move(bus.error()));
  // Held for the whole conversation: the process may replace its portal connection meanwhile.
  const std::unique_ptr<GDBusConnection, void (*)(void *)> held(
      static_cast<GDBusConnection *>(g_object_ref(*bus)), g_object_unref);
  GDBusConnection *connection = held.get();
  portal::Runtime runtime;

  // Reading the version fails when no portal, or no shortcuts portal, answers.
  std::optional<std::expected<portal::Reply, std::string>> version;
  std::unique_ptr<portal::Call> call;
  run_to_end(
      runtime, [&] { return version.has_value(); },
      [&] {
        call = std::make_unique<portal::Call>(
            runtime, connection, portal::desktop_path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", shortcuts_interface, "version"), setup_call_ms,
            [&](std::expected<portal::Reply, std::string> reply) { version = std::move(reply); });
      });
  // Only the success of the read counts; the version number is not looked at.
  if (!*version) return std::unexpected(std::move(version->error()));

  // The callback brings no result, so once it has run the setup goes on whatever the registration
  // came to.
  bool registered = false;
  run_to_end(
      runtime, [&] { return registered; },
      [&] { call = portal::register_portal_app(runtime, connection, [&] { registered = true; }); });
  call.reset();

  // Separate from the request token that the lambda below receives: this one names the session,
  // and the expected session path is built from it.
  const std::string session_token = portal::handle_token();
  std::optional<std::expected<Variant, std::string>> created;
  std::unique_ptr<portal::Request> request;
  run_to_end(
      runtime, [&] { return created.has_value(); },
      [&] {
        request = std::make_unique<portal::Request>(
            runtime, connection, shortcuts_interface, "CreateSession",
            [&](const std::string &token) {
              return portal::create_session_arguments(token, session_token);
            },
            [&](std::expected<Variant, std::string> results) { created = std::move(results); });
      });
  request.reset();
  if (!*created) return std::unexpected(std::move(created->error()));

  // Starts with the path worked out from the token, which stays in use if the answer names no
  // valid one.
  Signals signals{portal::session_path(connection, session_token), deliver, false, {}};
  // The portal's own name for the session wins, as it is the one its signals carry.
  const gchar *named = nullptr;
  // The handle is accepted as a string or as an object path. The path check matters because the
  // value later fills an "o" slot, which takes only valid paths. `named` points into `created`, so
  // it is copied.
  if ((g_variant_lookup((*created)->get(), "session_handle", "&s", &named) ||
       g_variant_lookup((*created)->get(), "session_handle", "&o", &named)) &&
      named != nullptr && g_variant_is_object_path(named))
    signals.session = named;
  std::optional<std::string> failure;
  bool ended = false;
  // Zero means not subscribed. Both stay zero if the stop flag is already set before the loop,
  // since start_binding then does not run.
  unsigned subscriptions[2] = {0, 0};
  const auto bound = [&](std::expected<Variant, std::string> results) {
    if (!results) {
      failure = std::move(results.error());
      return;
    }
    // Gives a new reference, or null when the key is absent. read_bindings turns null or a wrong
    // type into an empty map, so Bindings is delivered either way.
    GVariant *list = g_variant_lookup_value(results->get(), "shortcuts", nullptr);
    deliver(Bindings{read_bindings(list)});
    if (list) g_variant_unref(list);
    signals.bound = true;
    // Replayed after the answer's bindings and in order of arrival, so a queued change replaces
    // the older list.
    for (auto &[name, parameters] : signals.queued)
      signals.handle(name, parameters.get());
    signals.queued.clear();
  };
  // Subscribes before sending BindShortcuts; a signal that comes ahead of the answer would
  // otherwise be lost.
  const auto start_binding = [&] {
    int index = 0;
    for (const char *name : {"Activated", "ShortcutsChanged"})
      subscriptions[index++] = g_dbus_connection_signal_subscribe(
          connection, portal::desktop_name, shortcuts_interface, name, portal::desktop_path,
          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Signals::on_signal, &signals, nullptr);
    request = std::make_unique<portal::Request>(
        runtime, connection, shortcuts_interface, "BindShortcuts",
        [&](const std::string &token) {
          GVariantBuilder list;
          g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
          // Ids, descriptions and shortcuts are matched by index, so the three arrays must keep
          // the same order.
          for (std::size_t i = 0; i < shortcut_ids.size(); ++i) {
            GVariantBuilder entry;
            g_variant_builder_init(&entry, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&entry, "{sv}", "description",
                                  g_variant_new_string(descriptions[i].c_str()));
            g_variant_builder_add(&entry, "{sv}", "preferred_trigger",
                                  g_variant_new_string(trigger(shortcuts[i]).c_str()));
            g_variant_builder_add(&list, "(sa{sv})", std::string(shortcut_ids[i]).c_str(), &entry);
          }
          return g_variant_new("(oa(sa{sv})s@a{sv})", signals.session.c_str(), &list, "",
                               options_with_token(token));
        },
        bound);
  };
  // The binding step and the stop watcher side by side: the flag is read every 100 ms.
  bool first = true;
  while (!failure && !ended && !stop->load()) {
    // Success does not end the wait: the same loop binds first and then serves signals. Each round
    // lasts at most 100 ms, after which the closed bus is checked as well.
    runtime.run_until([&] { return failure.has_value() || stop->load(); }, stop_poll,
                      first ? std::function<void()>(start_binding) : std::function<void()>());
    first = false;
    if (g_dbus_connection_is_closed(connection)) {
      // A bus gone before the bind answer came leaves the shortcuts unbound: that is a failure.
      if (!signals.bound && !failure) failure = "The connection is closed";
      ended = true;
    }
  }
  // Dropped before the unsubscribing and closing below, while the variables its callback refers to
  // still exist.
  request.reset();
  // The subscriptions hold a bare pointer to `signals`, a local, so they must be gone before this
  // function returns.
  for (const unsigned id : subscriptions)
    if (id != 0) g_dbus_connection_signal_unsubscribe(connection, id);

  // Closing is tried after a failure too. Its outcome is ignored and the wait ends after two
  // seconds, so a silent portal cannot hold the thread.
  bool closed = false;
  runtime.run_until(
      [&] { return closed; }, close_limit,
      [&] {
        call = std::make_unique<portal::Call>(
            runtime, connection, signals.session.c_str(), portal::session_interface, "Close",
            nullptr, static_cast<int>(close_limit.count()),
            [&](const std::expected<portal::Reply, std::string> &) { closed = true; });
      });
  call.reset();
  // A stop, or a bus that closes after the bind, counts as a normal end; only a recorded failure
  // is returned.
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

} // namespace recording_ui::linux_hotkeys

namespace recording_ui {

// Returns at once, before the portal has answered; a setup error arrives later as an Unavailable
// event. The thread is detached and owns copies of its inputs, and the stop flag is shared, so
// neither side has to outlive the other.
Listener Listener::start(const std::array<Shortcut, 3> &shortcuts,
                         const std::array<std::string, 3> &descriptions, const app::Waker &waker) {
  auto [sender, receiver] = common::channel::Channel<linux_hotkeys::Event>::unbounded();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread([shortcuts, descriptions, waker, stop, sender = std::move(sender)]() mutable {
    const auto deliver = [&](linux_hotkeys::Event event) {
      // The app is woken only when the event was accepted by the channel.
      if (sender.send(std::move(event))) waker.request();
    };
    auto outcome = linux_hotkeys::listen(shortcuts, descriptions, stop, deliver);
    // An error after a requested stop is dropped, as the listener is no longer wanted.
    if (!outcome && !stop->load()) deliver(linux_hotkeys::Unavailable{std::move(outcome.error())});
  }).detach();
  return Listener(std::move(receiver), std::move(stop));
}

} // namespace recording_ui

namespace recording_ui::linux_hotkeys {

std::optional<std::size_t> shortcut_index(std::string_view id) {
  for (std::size_t i = 0; i < shortcut_ids.size(); ++i)
    if (shortcut_ids[i] == id) return i;
  return std::nullopt;
}

// Modifiers come in a fixed order, so equal shortcuts give equal texts.
std::string trigger(const Shortcut &shortcut) {
  std::string out;
  if (shortcut.ctrl) out += "CTRL+";
  if (shortcut.shift) out += "SHIFT+";
  if (shortcut.alt) out += "ALT+";
  if (shortcut.super_key) out += "LOGO+";
  // Only a single letter A to Z changes: "M" is 12 past "A" and becomes "m". "F9" has two
  // characters and passes as it is, as does a digit.
  if (shortcut.key.size() == 1 && shortcut.key[0] >= 'A' && shortcut.key[0] <= 'Z')
    out += static_cast<char>(shortcut.key[0] - 'A' + 'a');
  else
    out += shortcut.key;
  return out;
}

std::map<std::size_t, std::string> read_bindings(GVariant *shortcuts) {
  std::map<std::size_t, std::string> out;
  if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char *id = nullptr;
  GVariant *properties = nullptr;
  // g_variant_iter_next hands over a new reference to `properties` each round, hence the unref at
  // the end of the body. `id` is only borrowed from the list.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    const char *text = nullptr;
    const auto index = shortcut_index(id);
    // The text belongs to `properties`, so the map has to copy it before the unref.
    if (index && g_variant_lookup(properties, "trigger_description", "&s", &text) && *text)
      out.insert_or_assign(*index, text);
    g_variant_unref(properties);
  }
  return out;
}

} // namespace recording_ui::linux_hotkeys
