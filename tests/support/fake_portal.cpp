/*
 * Serves a client's portal calls from a fixed Script. The handler set in the constructor passes
 * each call to answer(), which replies to a request method with a request path and leaves the
 * outcome to respond(), which schedules it as a later Response signal. Both derive that path with
 * object_path(), so a client can compute it too and subscribe before it calls. The position of the
 * options among the arguments differs by method and has to agree with the signatures in the served
 * XML.
 */
#include "support/fake_portal.hpp"

#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::testing {
namespace {

constexpr const char *desktop_name = "org.freedesktop.portal.Desktop";
constexpr const char *desktop_path = "/org/freedesktop/portal/desktop";

std::string interfaces_xml(bool registry, bool global_shortcuts) {
  std::string xml = R"(<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>)";
  // This literal needs the xml delimiter because its signatures contain a parenthesis followed by
  // a quote, which would end a plain raw string early.
  if (global_shortcuts)
    xml += R"xml(
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o"/><arg type="a(sa{sv})"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>)xml";
  if (registry)
    xml += R"(
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
  </interface>)";
  xml += "\n</node>";
  return xml;
}

constexpr const char *session_xml = R"(<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)";

// The path the portal protocol gives an object of the caller's `token`.
std::string object_path(const std::string &kind, const std::string &sender,
                        const std::string &token) {
  // Sender ":1.42" with kind "request" and token "t1" gives
  // "/org/freedesktop/portal/desktop/request/1_42/t1": the colon is dropped and dots become
  // underscores.
  std::string name;
  for (const char c : sender)
    if (c != ':') name += c == '.' ? '_' : c;
  return std::string(desktop_path) + "/" + kind + "/" + name + "/" + token;
}

std::string option(GVariant *options, const char *key) {
  // A missing key and a value that is no string both give "". The lookup only borrows the text
  // from `options`, so the returned string is a copy that outlives it.
  const gchar *value = nullptr;
  if (!g_variant_lookup(options, key, "&s", &value)) return "";
  return value;
}

GVariant *bound_list(const std::vector<std::pair<std::string, std::string>> &bound) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto &[id, text] : bound) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(id.c_str()));
    g_variant_builder_add(&properties, "{sv}", "trigger_description",
                          g_variant_new_string(text.c_str()));
    // The a{sv} in the format takes the builder itself and ends it, so `properties` needs no end
    // or clear of its own.
    g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &properties);
  }
  // The result is a floating reference, which the g_variant_new or builder call it is passed to
  // takes over.
  return g_variant_builder_end(&list);
}

// Start takes (o, s, a{sv}), so its options are argument 2; the fallback 1 fits SelectSources with
// (o, a{sv}). A new request method needs its index here, or respond() reads the wrong argument.
std::size_t options_index(const std::string &method) {
  if (method == "CreateSession") return 0;
  if (method == "Start") return 2;
  if (method == "BindShortcuts") return 3;
  return 1;
}

} // namespace

std::string FakePortal::last_session() const {
  const std::lock_guard guard(lock_);
  return last_session_;
}

void FakePortal::activate(const std::string &session, const std::string &id) {
  // The "t" argument is read from the variadic list as 64 bits, hence the explicit guint64 rather
  // than a plain int literal.
  service_->emit_signal(desktop_path, "org.freedesktop.portal.GlobalShortcuts", "Activated",
                        g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64{7},
                                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
}

void FakePortal::change_shortcuts(const std::string &session,
                                  const std::vector<std::pair<std::string, std::string>> &bound) {
  service_->emit_signal(desktop_path, "org.freedesktop.portal.GlobalShortcuts", "ShortcutsChanged",
                        g_variant_new("(o@a(sa{sv}))", session.c_str(), bound_list(bound)));
}

// script_ is declared before service_ and so is initialised first; the service's XML and
// properties are read from it.
FakePortal::FakePortal(Script script)
    : script_(std::move(script)),
      service_(std::make_unique<FakeBusService>(
          desktop_name, desktop_path, interfaces_xml(script_.registry, script_.global_shortcuts),
          nullptr,
          std::map<std::string, GVariant *>{
              {"version", g_variant_new_uint32(script_.version)},
              {"AvailableCursorModes", g_variant_new_uint32(script_.cursor_modes)},
              {"AvailableSourceTypes", g_variant_new_uint32(7)}})) {
  service_->set_invocation_handler(
      [this](const FakeBusService::Call &call, GDBusMethodInvocation *invocation) {
        return answer(call, invocation);
      });
}

FakePortal::~FakePortal() {
  // First the service: no answer of it runs after this.
  service_.reset();
  // The connection exists only if a spoofed answer ran. It is private rather than the shared bus
  // connection, so closing it disturbs no other user.
  if (spoofer_ != nullptr) {
    g_dbus_connection_close_sync(spoofer_, nullptr, nullptr);
    g_object_unref(spoofer_);
  }
}

std::vector<std::string> FakePortal::methods() const {
  std::vector<std::string> names;
  for (const auto &call : service_->calls())
    names.push_back(call.method);
  return names;
}

// Returns true once the invocation has been replied to or put on hold, and false for a method it
// does not know.
bool FakePortal::answer(const FakeBusService::Call &call, GDBusMethodInvocation *invocation) {
  GVariant *args = call.arguments;
  if (call.interface == "org.freedesktop.portal.Session") {
    if (script_.close_answers)
      g_dbus_method_invocation_return_value(invocation, nullptr);
    else
      service_->hold(invocation);
    return true;
  }
  if (call.interface == "org.freedesktop.host.portal.Registry") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return true;
  }
  // Matched by method name alone, so this branch serves the CreateSession of both ScreenCast and
  // GlobalShortcuts.
  if (call.method == "CreateSession") {
    GVariant *options = g_variant_get_child_value(args, 0);
    const std::string session =
        object_path("session", call.sender, option(options, "session_handle_token"));
    // The session object is registered before the reply goes out, so a client that calls Close as
    // soon as it has the path finds something there.
    service_->register_object(session, session_xml);
    {
      const std::lock_guard guard(lock_);
      last_session_ = session;
    }
    const std::string request =
        object_path("request", call.sender, option(options, "handle_token"));
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&results, "{sv}", "session_handle",
                          g_variant_new_string(session.c_str()));
    respond(call, script_.create_session, g_variant_builder_end(&results));
    return true;
  }
  if (call.method == "BindShortcuts") {
    GVariant *options = g_variant_get_child_value(args, 3);
    const std::string request =
        object_path("request", call.sender, option(options, "handle_token"));
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    std::vector<std::pair<std::string, std::string>> bound;
    // A list that is present but empty reports that nothing was bound; only an absent one echoes
    // the request.
    if (script_.bound) {
      bound = *script_.bound;
    } else {
      GVariant *asked = g_variant_get_child_value(args, 1);
      GVariantIter iter;
      g_variant_iter_init(&iter, asked);
      const char *id = nullptr;
      GVariant *entry = nullptr;
      // `id` is borrowed from `asked` and copied by emplace_back, while `entry` is a new reference
      // that has to be dropped on each turn. A shortcut without a preferred trigger is reported
      // with an empty one.
      while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &entry)) {
        bound.emplace_back(id, option(entry, "preferred_trigger"));
        g_variant_unref(entry);
      }
      g_variant_unref(asked);
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&results, "{sv}", "shortcuts", bound_list(bound));
    respond(call, script_.bind_shortcuts, g_variant_builder_end(&results));
    return true;
  }
  if (call.method == "SelectSources" || call.method == "Start") {
    GVariant *options = g_variant_get_child_value(args, call.method == "Start" ? 2 : 1);
    const std::string request =
        object_path("request", call.sender, option(options, "handle_token"));
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    if (call.method == "Start") {
      GVariantBuilder streams;
      g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
      // The default script gives one stream, node 42. With no nodes the "streams" key is still
      // sent, holding an empty array.
      for (const std::uint32_t node : script_.streams) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "source_type", g_variant_new_uint32(1));
        g_variant_builder_add(&streams, "(ua{sv})", node, &properties);
      }
      g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
      if (script_.restore_token)
        g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string("kept"));
    }
    respond(call, call.method == "Start" ? script_.start : script_.select_sources,
            g_variant_builder_end(&results));
    return true;
  }
  if (call.method == "OpenPipeWireRemote") {
    int remote = -1;
    if (script_.remote) {
      remote = script_.remote();
    } else {
      int pair[2];
      // The peer end is closed at once: the client gets a valid descriptor, but reading from it
      // meets end of file.
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        ::close(pair[1]);
        remote = pair[0];
      }
    }
    GUnixFDList *list = g_unix_fd_list_new();
    // The list stores a duplicate of the descriptor, so ours is closed right after. The first
    // entry has index 0, which is what the "h" value in the reply refers to.
    const gint index = remote >= 0 ? g_unix_fd_list_append(list, remote, nullptr) : -1;
    if (remote >= 0) ::close(remote);
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index),
                                                            list);
    g_object_unref(list);
    return true;
  }
  return false;
}

void FakePortal::respond(const FakeBusService::Call &call, const Answer &answer,
                         GVariant *results) {
  // Takes over the floating reference, so that `results` can be released on the path that never
  // answers as well as on the scheduled one.
  g_variant_ref_sink(results);
  if (answer.never) {
    g_variant_unref(results);
    return;
  }
  GVariant *options = g_variant_get_child_value(call.arguments, options_index(call.method));
  const std::string path = object_path("request", call.sender, option(options, "handle_token"));
  g_variant_unref(options);
  // The scheduled callback runs after this call has returned. It therefore holds its own copies of
  // `answer` and `path`, and the last copy of `owned` releases the results.
  const std::shared_ptr<GVariant> owned(results, g_variant_unref);
  service_->schedule(answer.delay, [this, answer, path, owned] {
    if (answer.spoofed) {
      // Opened at the first spoofed answer and reused afterwards. Being a separate connection, it
      // has a unique bus name other than the portal's, which is how a client can tell the two
      // senders apart.
      if (spoofer_ == nullptr) {
        gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        spoofer_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
      }
      if (spoofer_ != nullptr) {
        g_dbus_connection_emit_signal(
            spoofer_, nullptr, path.c_str(), "org.freedesktop.portal.Request", "Response",
            g_variant_new("(u@a{sv})", 1u, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr);
        // Flushed so that the false answer is written out before the real one is emitted below.
        g_dbus_connection_flush_sync(spoofer_, nullptr, nullptr);
      }
    }
    // A request path ending in "/t1" becomes "/t1x", so the path the client expects gets no
    // Response from the portal.
    const std::string target = answer.wrong_path ? path + "x" : path;
    service_->emit_signal(target, "org.freedesktop.portal.Request", "Response",
                          g_variant_new("(u@a{sv})", answer.code, owned.get()));
  });
}

} // namespace velmora::testing
